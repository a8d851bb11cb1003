// The builder's post-processing end to end: boomerang or eased slow motion,
// 24 fps, at most 960 or 1440 px, with the chosen music track.
#include "VideoTestSupport.h"

#include "platform/media/MovieInfo.h"
#include "video/AudioTrackManager.h"
#include "video/MP4Builder.h"

#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <atomic>

using namespace tolva;

namespace {

// Takes a builder from captured frames or a caller's movie through post-processing and probes the
// file that comes out. recorded() starts a builder, feeds it 32 frames while moving the manual
// clock along, and waits until the movie is written; process() then runs the post-processing and
// returns the one state it reports. Tests that hand over their own source movie skip the
// recording. Options such as addAudio and the selected track have to be set before process() is
// called.
class ProcessTest : public videotest::VideoTest {
protected:
    MP4Builder::State process(const std::shared_ptr<MP4Builder>& b, platform::Progress* progress,
                              std::optional<QUrl> source = std::nullopt) {
        // The answers are kept in shared storage with a mutex, as the callback need not run on the
        // test's thread and may outlive a wait that timed out.
        auto told = std::make_shared<std::vector<MP4Builder::State>>();
        auto mutex = std::make_shared<std::mutex>();
        b->process(progress, source, std::nullopt, false, [told, mutex](MP4Builder::State s) {
            std::lock_guard lock(*mutex);
            told->push_back(s);
        });
        EXPECT_TRUE(wait([&] {
            std::lock_guard lock(*mutex);
            return !told->empty();
        }));
        // The lock is not held here, so a second answer could still get in and be caught by the
        // count below.
        EXPECT_TRUE(settled());
        std::lock_guard lock(*mutex);
        EXPECT_EQ(told->size(), 1u);
        return told->front();
    }
    // A builder whose movie came from the live view: 2 s at 16 fps.
    std::shared_ptr<MP4Builder> recorded(bool boomerang, bool slowdown, MP4Builder::Preset preset, QSize size) {
        // The limit of 5.0 s lies above the 2 s fed in, so the recording is ended by write() and
        // not by its length. Loop count and speed are given only for a boomerang.
        auto b = MP4Builder::make(preset, 16, boomerang, 5.0, slowdown, boomerang ? std::optional(2) : std::nullopt,
                                  boomerang ? std::optional(1.0) : std::nullopt);
        b->setState(MP4Builder::State::started);
        for (int i = 0; i < 32; ++i) {
            // Whole-number division gives ticks of 1/600 s: frame 1 lands on 37 (37.5 cut down)
            // and frame 2 on 75.
            SampleBuffer s{testsupport::indexedFrame(i, size), platform::MediaTime::make(i * 600 / 16, 600)};
            b->captureOutput(nullptr, s);
            // The frame rate cap goes by this clock. If it stood still, the frames after the first
            // would count as too early and be dropped.
            platform::Clock::shared().advance(platform::seconds(1.0 / 16));
        }
        auto told = std::make_shared<std::atomic<int>>(0);
        b->writingFinishedBlock = [told](MP4Builder::State) { ++*told; };
        b->write();
        EXPECT_TRUE(wait([&] { return *told > 0; }));
        return b;
    }
    testsupport::TestEnvironment::Time time() const override { return testsupport::TestEnvironment::Time::manual; }
};

TEST_F(ProcessTest, BoomerangWithoutMusic) {
    auto b = recorded(true, false, MP4Builder::Preset::mp4At960, QSize(1280, 720));
    b->addAudio = false;
    platform::Progress progress;
    EXPECT_EQ(process(b, &progress), MP4Builder::State::processed);
    EXPECT_EQ(b->state(), MP4Builder::State::processed);
    auto info = platform::MovieInfo::probe(b->processedUrl().toLocalFile());
    ASSERT_TRUE(info);
    // 1280 x 720 is scaled by 960 / 1280 = 0.75 to 960 x 540, and the builder must report the size
    // the file really has.
    EXPECT_EQ(info->displaySize(), QSize(960, 540));
    EXPECT_EQ(b->pixelSize(), QSizeF(960, 540));
    EXPECT_LE(info->frameRate, 24.5);  // 24 is the cap; the 16 fps capture stays 16
    EXPECT_FALSE(info->hasAudio);
    EXPECT_NEAR(info->videoDuration, 8, 0.3);  // 2 s forward and back, twice
    // Processing writes a second file and leaves the recording in place.
    EXPECT_TRUE(QFile::exists(b->originalUrl().toLocalFile()));
}

TEST_F(ProcessTest, SlowMotionWithTheChosenTrack) {
    DeviceSettings s;
    // This name stands for the built-in track. With it as the only entry, the pick cannot vary
    // between runs.
    s.audioTrackSelectedPathComponents = {"AUDIOTRACKDEFAULT"};
    Current::setDeviceSettings(s);
    auto b = recorded(false, true, MP4Builder::Preset::mp4At1440, QSize(1600, 900));
    platform::Progress progress;
    EXPECT_EQ(process(b, &progress), MP4Builder::State::processed);
    auto info = platform::MovieInfo::probe(b->processedUrl().toLocalFile());
    ASSERT_TRUE(info);
    // 1600 x 900 is scaled by 0.9 to fit 1440 on the longer side.
    EXPECT_EQ(info->displaySize(), QSize(1440, 810));
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioSampleRate, 44100);
    EXPECT_GT(info->videoDuration, 3.0);  // slowed down at the end and held
    EXPECT_EQ(progress.totalUnitCount(), 2);
}

TEST_F(ProcessTest, CallersThirtyFpsMovieIsCappedFirst) {
    auto b = MP4Builder::make(MP4Builder::Preset::mp4At960, 16, false, std::nullopt, false, std::nullopt, std::nullopt);
    b->addAudio = false;
    const QUrl own = clip("camera.mp4", spec(60, 30, QSize(320, 240)));
    EXPECT_EQ(process(b, nullptr, own), MP4Builder::State::processed);
    auto replaced = platform::MovieInfo::probe(own.toLocalFile());
    // The file is probed under the caller's own URL, so the capped version has to replace it in
    // place.
    EXPECT_LE(replaced->frameRate, 16.5);  // the caller's file was re-encoded at the cap
    // 320 x 240 is below the preset's 960, and smaller movies are not scaled up.
    EXPECT_EQ(platform::MovieInfo::probe(b->processedUrl().toLocalFile())->size, QSize(320, 240));

    auto slow = MP4Builder::make(MP4Builder::Preset::mp4At960, 16, false, std::nullopt, false, std::nullopt, std::nullopt);
    slow->addAudio = false;
    const QUrl fifteen = clip("fifteen.mp4", spec(15, 15, QSize(320, 240)));
    // 15 fps is under the cap of 16, so the source must stay untouched. Its byte count serves as
    // the sign of that.
    const auto before = QFileInfo(fifteen.toLocalFile()).size();
    EXPECT_EQ(process(slow, nullptr, fifteen), MP4Builder::State::processed);
    EXPECT_EQ(QFileInfo(fifteen.toLocalFile()).size(), before);  // not re-encoded
}

TEST_F(ProcessTest, FailedStepReportsFailed) {
    // Slow motion is on, so there is a real step to fail when the source does not exist. The
    // failure must show in the answer and in the builder's state, and leave no output file.
    auto b = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, false, std::nullopt, true, std::nullopt, std::nullopt);
    b->addAudio = false;
    EXPECT_EQ(process(b, nullptr, url("nothing.mp4")), MP4Builder::State::failed);
    EXPECT_EQ(b->state(), MP4Builder::State::failed);
    EXPECT_FALSE(QFile::exists(b->processedUrl().toLocalFile()));
}

}  // namespace
