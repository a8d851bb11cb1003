// The frame-to-movie builder, its movie writer and the asset helpers.
#include "VideoTestSupport.h"

#include "platform/foundation/Clock.h"
#include "platform/media/MovieInfo.h"
#include "video/MP4Builder.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/MovieAsset.h"
#include "video/PixelBufferAdaptor.h"
#include "video/VideoUtils.h"
#include "tests/support/AppTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace tolva;
using platform::AffineTransform;
using platform::MediaTime;

namespace {

// Follows a movie from single frames to a finished file: first the writer with its names, bit rate
// and codecs, then the size, orientation and composition helpers, and last the builder that joins
// them. A builder test sets the state to started, feeds live frames through captureOutput() or
// stills through addImage(), and calls write(), or lets the recording length end things. The
// outcome arrives in writingFinishedBlock, which must be set before writing can begin. The builder
// fixture uses a manual clock, since frame dropping and the pause before writing depend on it.
class VideoWriterTest : public videotest::VideoTest {};

TEST_F(VideoWriterTest, TempNamesAreSixteenLettersAndDigitsInTheVideoFolder) {
    // With the folder gone, the exists() check below shows that asking for a name creates it
    // again.
    QDir(MP4BuilderVideoWriter::tempVideoFolder()).removeRecursively();
    const QUrl plain = MP4BuilderVideoWriter::newTempMP4URL();
    const QUrl prefixed = MP4BuilderVideoWriter::newTempMP4URL(QStringLiteral("s2slow-"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{16}\\.mp4$")).match(plain.fileName()).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^s2slow-[A-Za-z0-9]{16}\\.mp4$")).match(prefixed.fileName()).hasMatch());
    EXPECT_TRUE(QDir(MP4BuilderVideoWriter::tempVideoFolder()).exists());
    EXPECT_EQ(QFileInfo(plain.toLocalFile()).dir().dirName(), "VideoWriter");
    // Only a name is handed out; creating the file is left to whoever writes to it.
    EXPECT_FALSE(QFile::exists(plain.toLocalFile()));
}

TEST_F(VideoWriterTest, BitRateComesFromGlobalSettingsElseTheAccount) {
    // The outer optional says whether global settings are loaded, the inner one whether they carry
    // a rate. Both cases without a value fall back to the account, but a loaded 0 does not.
    struct Case {
        std::optional<std::optional<qint64>> global;  // outer: settings loaded
        std::optional<qint64> account;
        std::optional<qint64> expected;
    };
    // Rates are given in units of 1024 bits: 6000 * 1024 = 6,144,000 and 8000 * 1024 = 8,192,000.
    const Case cases[] = {
        {std::optional<qint64>(6000), std::nullopt, 6'144'000},
        {std::optional<qint64>(0), 8000, std::nullopt},  // loaded 0: no rate, account not asked
        {std::nullopt, 8000, 8'192'000},
        {std::optional<qint64>(std::nullopt), 8000, 8'192'000},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.global) {
            DeviceSettingsGlobal g;
            g.videoAverageBitrate = *c.global;
            Current::setDeviceSettingsGlobal(g);
        } else {
            // Both settings are written in each round, with or without a value, so nothing carries
            // over from the case before.
            Current::setDeviceSettingsGlobal(std::nullopt);
        }
        if (c.account)
            Current::setUserAccount(QVariantMap{{"iosConfig", QVariantMap{{"videoAverageBitrate", *c.account}}}});
        else
            Current::setUserAccount(std::nullopt);
        EXPECT_EQ(MP4BuilderVideoWriter::compressionProperties(true).averageBitRate, c.expected);
    }
}

TEST_F(VideoWriterTest, WriterMakesH264High41AtTheRateAndStartsAtTheSession) {
    DeviceSettingsGlobal g;
    g.videoAverageBitrate = 300;
    Current::setDeviceSettingsGlobal(g);
    auto queue = platform::DispatchQueue::serial("writer");
    // A default MediaTime is not a valid session start, so no writer is made.
    EXPECT_FALSE(MP4BuilderVideoWriter::create(url("bad.mp4"), 64, 48, MediaTime{}, true, queue, true));
    auto w = MP4BuilderVideoWriter::create(url("w.mp4"), 320, 240, MediaTime::make(0, 1000), true, queue, true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->codec(), platform::VideoCodec::h264);
    // Noise, so that the encoder has to spend its rate.
    QRandomGenerator rng(3);
    // The seed is fixed, so the noise is the same in each run. It fills only rows 120 to 239 and
    // leaves the upper half as indexedFrame() drew it.
    for (int i = 0; i < 20; ++i) {
        QImage img = testsupport::indexedFrame(i, QSize(320, 240));
        for (int y = 120; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                img.setPixel(x, y, rng.generate() | 0xff000000u);
        ASSERT_TRUE(w->appendImage(img, MediaTime::make(i * 100, 1000)));
    }
    // The last of 20 frames has i = 19, so its time is 19 * 100 = 1900 at a scale of 1000.
    EXPECT_EQ(w->lastPresentationTime(), MediaTime::make(1900, 1000));
    MovieAssetPtr result;
    bool answered = false;
    w->finishWriting([&](MovieAssetPtr a) {
        result = a;
        answered = true;
    });
    ASSERT_TRUE(wait([&] { return answered; }));
    ASSERT_TRUE(result);
    auto info = platform::MovieInfo::probe(url("w.mp4").toLocalFile());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, "h264");
    // In H.264 streams, 100 stands for the High profile and 41 for level 4.1.
    EXPECT_EQ(info->profile, 100);
    EXPECT_EQ(info->level, 41);
    EXPECT_EQ(info->size, QSize(320, 240));
    // 300 * 1024 = 307,200 bits per second. The 40 percent margin is wide because an encoder only
    // comes near its average over so short a clip.
    EXPECT_NEAR(double(info->videoBitRate), 300 * 1024, 300 * 1024 * 0.4);
    EXPECT_EQ(videotest::VideoTest::indices(url("w.mp4")).size(), 20u);
}

TEST_F(VideoWriterTest, TransparentIntermediateMoviesUseTheAlphaCodec) {
    auto queue = platform::DispatchQueue::serial("writer");
    auto w = MP4BuilderVideoWriter::create(url("a.mp4"), 64, 64, MediaTime::make(0, 600), true, queue, false,
                                           nullptr, true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->codec(), platform::VideoCodec::prores4444);
    // Alpha is requested as before, but the seventh argument is now true. That one decides: the
    // writer falls back to H.264.
    auto finished = MP4BuilderVideoWriter::create(url("f.mp4"), 64, 64, MediaTime::make(0, 600), true, queue, true,
                                                  nullptr, true);
    EXPECT_EQ(finished->codec(), platform::VideoCodec::h264);
}

TEST_F(VideoWriterTest, WarmUpLeavesNoMovie) {
    const QString warm = QDir(platform::Folders::temporary()).filePath("videoWriterWarmup.mp4");
    MP4BuilderVideoWriter::warmUp(true);
    MP4BuilderVideoWriter::warmUp(false);
    EXPECT_FALSE(QFile::exists(warm));
}

TEST_F(VideoWriterTest, WrongSizedPictureIsRefusedNotAppendedStale) {
    auto queue = platform::DispatchQueue::serial("writer");
    auto w = MP4BuilderVideoWriter::create(url("s.mp4"), 64, 64, MediaTime::make(0, 600), true, queue, false);
    ASSERT_TRUE(w);
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(Qt::red);
    EXPECT_TRUE(w->appendImage(square, MediaTime::make(0, 600)));  // the adaptor takes this size
    QImage other(64, 32, QImage::Format_ARGB32);
    other.fill(Qt::green);
    // The writer was made for 64 x 64. A picture of another size must fail as a whole, since
    // writing the buffer anyway would repeat the earlier red square under a new time.
    EXPECT_FALSE(w->appendImage(other, MediaTime::make(60, 600)));
    // The refused frame was offered at 60, so a last time still at 0 shows that it left no trace.
    EXPECT_EQ(w->lastPresentationTime(), MediaTime::make(0, 600));

    QImage buffer(4, 4, QImage::Format_ARGB32_Premultiplied);
    // The buffer starts out blue, so colour left over from before would show through the
    // transparent picture if filling did not clear it first.
    buffer.fill(Qt::blue);
    EXPECT_FALSE(fillPixelBufferFromImage(buffer, QImage(3, 3, QImage::Format_ARGB32)));
    QImage pic(4, 4, QImage::Format_ARGB32);
    pic.fill(Qt::transparent);
    EXPECT_TRUE(fillPixelBufferFromImage(buffer, pic));
    EXPECT_EQ(buffer.pixelColor(1, 1).alpha(), 0);  // cleared, transparent stays transparent
}

TEST(VideoHelpers, OrientationTransformTable) {
    const QSizeF size(1920, 1080);
    struct Case {
        AffineTransform in;
        double tx, ty;
    };
    // Each row is a matrix a, b, c, d, tx, ty with the translation expected back. For the eight
    // upright, turned or mirrored cases the old translation is thrown away and worked out from the
    // size, so that the picture lies at the origin again. {0, 1, -1, 0} maps x to -y, which runs
    // from -1080 to 0, so tx becomes 1080.
    const Case cases[] = {
        {{1, 0, 0, 1, 5, 5}, 0, 0},        {{1, 0, 0, -1, 0, 0}, 0, 1080},   {{-1, 0, 0, 1, 0, 0}, 1920, 0},
        {{-1, 0, 0, -1, 0, 0}, 1920, 1080}, {{0, -1, 1, 0, 0, 0}, 0, 1920},  {{0, 1, -1, 0, 0, 0}, 1080, 0},
        {{0, 1, 1, 0, 3, 3}, 0, 0},        {{0, -1, -1, 0, 0, 0}, 1080, 1920},
        {{0.7071, 0.7071, -0.7071, 0.7071, 7, 9}, 7, 9},  // anything else keeps its translation
    };
    for (const auto& c : cases) {
        const auto t = orientationTransform(c.in, size);
        EXPECT_EQ(t.tx, c.tx);
        EXPECT_EQ(t.ty, c.ty);
        EXPECT_EQ(t.a, c.in.a);
    }
    EXPECT_EQ(exportStatusDescription(5), "cancelled");
    EXPECT_EQ(exportStatusDescription(0), "unknown");
    // A number past the known ones gives the same text as 0.
    EXPECT_EQ(exportStatusDescription(6), "unknown");
    EXPECT_EQ(exportStatusDescription(3), "completed");
}

TEST_F(VideoWriterTest, AssetSizeAndCompositionWithMusic) {
    auto s = spec(10, 10, QSize(192, 108));
    // The clip is stored as 192 x 108 and shown turned by 90 degrees, so the two sides swap only
    // when the transform is taken into account.
    s.transform = AffineTransform::rotation(90);
    auto asset = MovieAsset::url(clip("portrait.mp4", s));
    EXPECT_EQ(asset->sizeWithAccountingForTransform(true), QSizeF(108, 192));
    EXPECT_EQ(asset->sizeWithAccountingForTransform(false), QSizeF(192, 108));
    // A missing file gives an empty size instead of an error, so callers have to check for 0 x 0.
    EXPECT_EQ(MovieAsset::url(url("missing.mp4"))->sizeWithAccountingForTransform(true), QSizeF(0, 0));
    EXPECT_FALSE(MovieAsset::url(url("missing.mp4"))->data());
    EXPECT_TRUE(asset->data());

    ASSERT_TRUE(testsupport::makeTone(url("music.mp4").toLocalFile(), 3));
    auto withMusic = asset->createCompositionWithAudio(url("music.mp4"));
    ASSERT_TRUE(withMusic);
    EXPECT_TRUE(withMusic->hasAudio());
    EXPECT_NEAR(withMusic->duration(), 1.0, 0.05);  // music cut to the video
    // A "music" file without sound gives none.
    EXPECT_FALSE(asset->createCompositionWithAudio(clip("silent.mp4", spec(3, 10))));
    // Asking for no music gives a composition without sound, whereas asking for music from a file
    // that has none gives no composition at all.
    auto plain = asset->createCompositionWithAudio(std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasAudio());
}

// The builder, fed stills or live frames.
class BuilderTest : public videotest::VideoTest {
protected:
    // The clock stands still unless a test moves it, so the outcome of the frame rate cap does not
    // depend on how fast the machine is.
    testsupport::TestEnvironment::Time time() const override { return testsupport::TestEnvironment::Time::manual; }
    // The time stamped on the frame is separate from the clock. A test that depends on both has to
    // move the clock by the same amount.
    static SampleBuffer frame(int index, double seconds, QSize size = QSize(320, 180)) {
        return {testsupport::indexedFrame(index, size), MediaTime::make(qint64(seconds * 600), 600)};
    }
    // Runs writing to its end; the states told to writingFinishedBlock.
    std::vector<MP4Builder::State> writeAndWait(const std::shared_ptr<MP4Builder>& b) {
        auto told = std::make_shared<std::vector<MP4Builder::State>>();
        // Set before write(), so that the answer cannot come while no block is there to take it.
        b->writingFinishedBlock = [told](MP4Builder::State s) { told->push_back(s); };
        b->write();
        EXPECT_TRUE(wait([&] { return !told->empty(); }));
        // Waiting on after the first answer lets a repeated one reach the list. Callers compare
        // with a list of one state, so a second answer fails the test.
        EXPECT_TRUE(settled());
        return *told;
    }
};

TEST_F(BuilderTest, FrameRateCapDropsA40msFrameAndKeepsA70msOne) {
    // A cap of 16 fps means at least 62.5 ms between frames. The frame at 40 ms is too early. The
    // one at 70 ms is kept although it comes only 30 ms after the dropped one, because the gap is
    // measured from the last kept frame.
    auto b = MP4Builder::make(MP4Builder::Preset::mp4At960, 16, true, 10.0, false, 4, 1.0);
    b->setState(MP4Builder::State::started);
    b->captureOutput(nullptr, frame(0, 0));
    platform::Clock::shared().advance(platform::seconds(0.04));
    EXPECT_TRUE(b->frameNowWouldDrop());
    b->captureOutput(nullptr, frame(1, 0.04));
    platform::Clock::shared().advance(platform::seconds(0.03));
    EXPECT_FALSE(b->frameNowWouldDrop());
    b->captureOutput(nullptr, frame(2, 0.07));
    EXPECT_EQ(writeAndWait(b), std::vector{MP4Builder::State::written});
    EXPECT_EQ(indices(b->originalUrl()), (std::vector<int>{0, 2}));

    auto zero = MP4Builder::make(MP4Builder::Preset::mp4At960, 0, false, 10.0, false, std::nullopt, std::nullopt);
    zero->setState(MP4Builder::State::started);
    zero->captureOutput(nullptr, frame(0, 0));
    platform::Clock::shared().advance(platform::seconds(5));
    // A cap of 0 lets no further frame through, even after 5 s. It does not mean unlimited; for
    // that the cap is left without a value.
    EXPECT_TRUE(zero->frameNowWouldDrop());
}

TEST_F(BuilderTest, LiveFramesAreScaledToThePreset) {
    struct Case {
        QSize in, out;
        MP4Builder::Preset preset;
    };
    // The longer side is brought down to the preset and the other follows: 4000 x 3000 times 0.36
    // is 1440 x 1080. 1080 x 1920 shows that height can be the longer side, and 800 x 600 that
    // small frames are not enlarged.
    const Case cases[] = {{{1920, 1080}, {960, 540}, MP4Builder::Preset::mp4At960},
                          {{1080, 1920}, {540, 960}, MP4Builder::Preset::mp4At960},
                          {{800, 600}, {800, 600}, MP4Builder::Preset::mp4At960},
                          {{4000, 3000}, {1440, 1080}, MP4Builder::Preset::mp4At1440}};
    for (const auto& c : cases)
        EXPECT_EQ(MP4Builder::targetSize(c.in, c.preset), c.out);
    auto b = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, false, 10.0, false, std::nullopt, std::nullopt);
    b->setState(MP4Builder::State::started);
    b->captureOutput(nullptr, frame(0, 0, QSize(1920, 1080)));
    b->captureOutput(nullptr, frame(1, 0.1, QSize(1920, 1080)));
    // The size is known as soon as frames have come in, before anything is written.
    EXPECT_EQ(b->pixelSize(), QSizeF(960, 540));
    EXPECT_EQ(writeAndWait(b), std::vector{MP4Builder::State::written});
    EXPECT_EQ(platform::MovieInfo::probe(b->originalUrl().toLocalFile())->size, QSize(960, 540));
}

TEST_F(BuilderTest, RecordingLengthEndsTheRecordingOnceAndWritesOnce) {
    auto b = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, true, 0.5, false, std::nullopt, std::nullopt);
    int recordingFinished = 0;
    auto told = std::make_shared<std::vector<MP4Builder::State>>();
    b->recordingFinishedBlock = [&] { ++recordingFinished; };
    b->writingFinishedBlock = [told](MP4Builder::State s) { told->push_back(s); };
    b->setState(MP4Builder::State::started);
    // The frames run from 0 to 0.7 s and pass the limit of 0.5 s. The clock does not move here, so
    // the recorded length has to come from the frame times. The frames after the limit must not
    // end the recording again.
    for (int i = 0; i < 8; ++i)
        b->captureOutput(nullptr, frame(i, i * 0.1));
    EXPECT_EQ(b->state(), MP4Builder::State::recordingLastFrames);
    // Ends a recording that has already ended. The counts below stay at one, so the repeated call
    // must change nothing.
    b->setRecordingLastFrames(nullptr);
    ASSERT_TRUE(wait([&] { return !told->empty(); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(recordingFinished, 1);
    EXPECT_EQ(*told, std::vector{MP4Builder::State::written});
    EXPECT_EQ(b->state(), MP4Builder::State::written);
}

class PausingCamera : public LiveViewCamera {
public:
    std::optional<StabilizationMode> mode;
    int stops = 0, starts = 0;
    std::optional<StabilizationMode> activeVideoStabilizationMode() const override { return mode; }
    void stopRunning() override { ++stops; }
    void startRunning() override { ++starts; }
};

TEST_F(BuilderTest, CinematicStabilisationPausesTheSessionBeforeWriting) {
    for (auto mode : {LiveViewCamera::StabilizationMode::standard, LiveViewCamera::StabilizationMode::cinematic}) {
        PausingCamera camera;
        camera.mode = mode;
        auto b = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, false, 0.2, false, std::nullopt, std::nullopt);
        auto told = std::make_shared<std::vector<MP4Builder::State>>();
        b->writingFinishedBlock = [told](MP4Builder::State s) { told->push_back(s); };
        b->setState(MP4Builder::State::started);
        // The frames at 0 to 0.3 s pass the limit of 0.2 s, so the recording ends by itself and
        // write() is not called here.
        for (int i = 0; i < 4; ++i)
            b->captureOutput(&camera, frame(i, i * 0.1));
        // Runs what is waiting on the main queue, so that a requested stop has been counted before
        // the checks.
        apptest::drainMain();
        if (mode == LiveViewCamera::StabilizationMode::standard) {
            EXPECT_EQ(camera.stops, 0);
            // In standard mode writing starts without the clock being moved and the camera keeps
            // running.
            EXPECT_TRUE(wait([&] { return !told->empty(); }));
            continue;
        }
        EXPECT_EQ(camera.stops, 1);
        EXPECT_EQ(b->state(), MP4Builder::State::recordingLastFrames);
        apptest::advanceAndDrain(1.2, 0.1);
        // After 1.2 s the builder is still holding back, and 0.2 s later it goes on, so the pause
        // lies between 1.2 and 1.4 s of clock time.
        EXPECT_EQ(b->state(), MP4Builder::State::recordingLastFrames);
        apptest::advanceAndDrain(0.2, 0.1);
        EXPECT_TRUE(wait([&] { return !told->empty(); }));
        // The camera is started again exactly once. This has a wait of its own, since it need not
        // have happened when the answer comes.
        EXPECT_TRUE(wait([&] { return camera.starts == 1; }));
        EXPECT_EQ(*told, std::vector{MP4Builder::State::written});
    }
}

TEST_F(BuilderTest, StillsGetStrictlyIncreasingMillisecondTimes) {
    // Montage: durations 2 s and 1 s give 0 and 2000 whatever the clock says.
    auto montage = MP4Builder::make(MP4Builder::Preset::mp4At1440, std::nullopt, false, std::nullopt, false, 4, 1.0);
    montage->setState(MP4Builder::State::started);
    montage->addImage(testsupport::indexedFrame(0, QSize(320, 240)), 2.0);
    // Moves the clock between the stills to show that it plays no part: the second still begins at
    // 2.0 s, the sum of the durations before it, and not at 0.3 s.
    platform::Clock::shared().advance(platform::seconds(0.3));
    montage->addImage(testsupport::indexedFrame(1, QSize(320, 240)), 1.0);
    // Both or neither duration: ignored.
    montage->addImage(testsupport::indexedFrame(9, QSize(320, 240)));
    EXPECT_EQ(writeAndWait(montage), std::vector{MP4Builder::State::written});
    auto frames = testsupport::readFrames(montage->originalUrl().toLocalFile());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(frames[1].time, 2.0, 0.001);

    // Clocked stills in the same millisecond: 0 then 1 ms.
    auto clocked = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, false, 5.0, false, std::nullopt, std::nullopt);
    clocked->setState(MP4Builder::State::started);
    // The clock does not move between these two calls, so both stills would get time 0. The second
    // is pushed to 1 ms, because the times have to keep rising.
    clocked->addImage(testsupport::indexedFrame(0, QSize(4000, 3000)));
    clocked->addImage(testsupport::indexedFrame(1, QSize(4000, 3000)));
    clocked->addImage(testsupport::indexedFrame(2, QSize(4000, 3000)), 1.0);  // both set: ignored
    // 4000 x 3000 is scaled by 0.24 to fit 960 on the longer side.
    EXPECT_EQ(clocked->pixelSize(), QSizeF(960, 720));
    EXPECT_EQ(writeAndWait(clocked), std::vector{MP4Builder::State::written});
    frames = testsupport::readFrames(clocked->originalUrl().toLocalFile());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(frames[1].time, 0.001, 0.0005);
}

TEST_F(BuilderTest, NoFrameTellsFailedOnce) {
    auto b = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, false, 1.0, false, std::nullopt, std::nullopt);
    b->captureOutput(nullptr, frame(0, 0));  // state none: ignored
    b->addImage(testsupport::indexedFrame(0, QSize(64, 64)));
    // Both pictures came before the state was set to started, so there is nothing to write. The
    // builder still has to answer, once, or a caller would wait for ever.
    EXPECT_EQ(writeAndWait(b), std::vector{MP4Builder::State::failed});
    EXPECT_EQ(b->state(), MP4Builder::State::failed);
    EXPECT_FALSE(QFile::exists(b->processedUrl().toLocalFile()));
}

TEST(VideoHelpers, StillsAreDrawnUpright) {
    // A picture stored turned right (EXIF 6): its top row is at the right.
    QImage stored(40, 20, QImage::Format_ARGB32);
    stored.fill(Qt::black);
    QPainter p(&stored);
    p.fillRect(QRect(0, 0, 40, 4), Qt::white);  // top band of the stored picture
    p.end();
    // Orientation 6 means a quarter turn to the right for viewing, so the stored 40 x 20 becomes
    // 20 x 40 and its top band of 4 rows ends up in columns 16 to 19.
    const QImage upright = MP4Builder::prepImageForAdd(stored, QSizeF(20, 40), MP4Builder::Preset::mp4At960, 6);
    ASSERT_EQ(upright.size(), QSize(20, 40));
    EXPECT_GT(upright.pixelColor(18, 20).red(), 200);  // the band runs down the right edge
    EXPECT_LT(upright.pixelColor(2, 20).red(), 50);
    // Without a wanted size the preset alone sets the limit: 4000 x 3000 times 0.36.
    EXPECT_EQ(MP4Builder::prepImageForAdd(QImage(4000, 3000, QImage::Format_ARGB32), std::nullopt,
                                          MP4Builder::Preset::mp4At1440).size(),
              QSize(1440, 1080));
}

TEST(VideoHelpers, PresetAndStateRawValues) {
    EXPECT_EQ(rawValue(MP4Builder::Preset::mp4At960), "mp4At960");
    EXPECT_EQ(platform::fromRawValue<MP4Builder::Preset>(QStringLiteral("mp4At1440")), MP4Builder::Preset::mp4At1440);
    // An unknown text gives no value and does not fall back to one of the presets.
    EXPECT_FALSE(platform::fromRawValue<MP4Builder::Preset>(QStringLiteral("mp4At720")));
    EXPECT_EQ(rawValue(MP4Builder::State::recordingLastFrames), "recordingLastFrames");
}

}  // namespace
