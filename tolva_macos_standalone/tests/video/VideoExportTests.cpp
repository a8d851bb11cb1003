// The export wrapper (presets, scaling, budget, time-outs) and the
// frame-by-frame re-encoder.
#include "VideoTestSupport.h"

#include "tests/support/AppTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/media/MovieInfo.h"
#include "video/VideoBlockEditor.h"
#include "video/VideoExporter.h"

#include <QFile>
#include <atomic>

using namespace tolva;

namespace {

// Exports run asynchronously, so tests start one with run() and then wait on the Answer it
// returns.
class VideoExportTest : public videotest::VideoTest {
protected:
    // Counts the answers besides keeping the last result, because an export must answer exactly
    // once.
    struct Answer {
        std::atomic<int> calls{0};
        std::atomic<bool> ok{false};
    };
    std::shared_ptr<Answer> run(const std::shared_ptr<VideoExporter>& e) {
        // Shared with the callback, so an answer that comes after the test has stopped waiting
        // still has somewhere to go.
        auto a = std::make_shared<Answer>();
        e->exportAsset([a](bool ok) {
            // The result is stored before the count goes up: a test that waits for `calls` may
            // then read `ok`.
            a->ok = ok;
            ++a->calls;
        });
        return a;
    }
};

TEST_F(VideoExportTest, PresetScaleAndFrameRateFollowTheOptions) {
    auto landscape = MovieAsset::url(clip("l.mp4", spec(30, 30, QSize(1920, 1080))));
    struct Case {
        bool finished;
        std::optional<int> fps;
        std::optional<double> longside;
        bool passthrough;
        QString preset;
        bool composition;
        std::optional<QSize> size;
    };
    // With nothing to change, the passthrough preset is used. A rate of 24 or a size cap needs a
    // composition and overrides passthrough, while 29 on this 30 fps clip needs none. Capping 1920
    // x 1080 at 1280 scales by 2/3 to 1280 x 720.
    const Case cases[] = {
        {false, std::nullopt, std::nullopt, true, "AVAssetExportPresetPassthrough", false, std::nullopt},
        {false, 24, std::nullopt, true, "AVAssetExportPresetHEVCHighestQuality", true, QSize(1920, 1080)},
        {false, 29, std::nullopt, false, "AVAssetExportPresetHEVCHighestQuality", false, std::nullopt},
        {true, std::nullopt, 1280.0, true, "AVAssetExportPresetHighestQuality", true, QSize(1280, 720)},
    };
    for (const auto& c : cases) {
        auto e = VideoExporter::make(nullptr, landscape, url("o.mp4"), "t", c.finished, c.fps, c.longside, c.passthrough);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->exporter->presetName, c.preset);
        EXPECT_EQ(e->exporter->hasVideoComposition, c.composition);
        EXPECT_EQ(e->exporter->renderSize, c.size);
        // Only finished products get a file length limit.
        EXPECT_EQ(e->exporter->options.fileLengthLimit.has_value(), c.finished);
    }
    auto e24 = VideoExporter::make(nullptr, landscape, url("o.mp4"), "t", false, 24, std::nullopt, false);
    EXPECT_DOUBLE_EQ(*e24->exporter->frameDuration, 1.0 / 24);
    // A size cap alone brings a composition too, and its frame duration is then 1/30 s.
    auto capOnly = VideoExporter::make(nullptr, landscape, url("o.mp4"), "t", false, std::nullopt, 1280.0, false);
    EXPECT_DOUBLE_EQ(*capOnly->exporter->frameDuration, 1.0 / 30);
    auto portrait = MovieAsset::url(clip("p.mp4", spec(3, 30, QSize(1080, 1920))));
    auto ep = VideoExporter::make(nullptr, portrait, url("o.mp4"), "t", true, std::nullopt, 1280.0, false);
    // The cap applies to the longer side whichever way the picture lies: 1920 becomes 1280 and
    // 1080 becomes 720.
    EXPECT_EQ(ep->exporter->renderSize, QSize(720, 1280));
    // A source file that doesn't exist gives no exporter, so callers must check the result of
    // make().
    EXPECT_FALSE(VideoExporter::make(nullptr, MovieAsset::url(url("none.mp4")), url("o.mp4"), "t", false,
                                     std::nullopt, std::nullopt, false));
}

TEST_F(VideoExportTest, SizeBudgetOfFinishedProducts) {
    auto asset = MovieAsset::url(clip("10s.mp4", spec(20, 2)));  // 10 s
    auto e = VideoExporter::make(nullptr, asset, url("o.mp4"), "t", true, std::nullopt, std::nullopt, false);
    // Without a bitrate in the settings, the limit is a fixed 45 * 1048576 = 47185920.
    EXPECT_EQ(e->exporter->options.fileLengthLimit, 45 * 1048576);
    DeviceSettingsGlobal g;
    g.videoExportBitrate = 100000;
    Current::setDeviceSettingsGlobal(g);
    e = VideoExporter::make(nullptr, asset, url("o.mp4"), "t", true, std::nullopt, std::nullopt, false);
    // 100000 times the clip's 10 s gives 1000000, so the setting is multiplied by the duration
    // with no division by 8. The tolerance of 2% leaves room for a measured duration that is
    // slightly off.
    EXPECT_NEAR(double(*e->exporter->options.fileLengthLimit), 1'000'000, 20'000);
}

TEST_F(VideoExportTest, ExportAnswersOnceAndReducesThirtyToTwentyFour) {
    // 60 frames at 30 per second make 2 s, which is 48 frames at 24 per second.
    auto asset = MovieAsset::url(clip("30.mp4", spec(60, 30, QSize(320, 180))));
    auto e = VideoExporter::make(nullptr, asset, url("24.mp4"), "t", true, 24, 160.0, false);
    auto a = run(e);
    // Waits for the progress as well as the answer, since the two need not arrive together.
    ASSERT_TRUE(wait([&] { return a->calls > 0 && e->progress().completedUnitCount() == 100; }));
    // Lets remaining work finish first; a second answer would otherwise come after the count was
    // checked.
    ASSERT_TRUE(settled());
    EXPECT_EQ(a->calls, 1);
    EXPECT_TRUE(a->ok);
    auto info = platform::MovieInfo::probe(url("24.mp4").toLocalFile());
    EXPECT_EQ(info->size, QSize(160, 90));
    EXPECT_EQ(indices(url("24.mp4")).size(), 48u);
    EXPECT_EQ(e->progress().completedUnitCount(), 100);
}

// A job that never ends, with a chosen progress.
class StalledSession : public ExportSession {
public:
    double shownProgress = 0;
    std::atomic<bool> cancelled{false};
    std::function<void()> done;
    // Only keeps the callback. The export can then end by its time-out alone, and the test calls
    // `done` itself later to play the late answer.
    void start(const QString&, std::function<void()> d) override { done = std::move(d); }
    // The exporter reads the progress off the main thread once its first wait ends.
    mutable std::atomic<int> readsOffMain{0};
    double progress() const override {
        // Tells the exporter's own look at the progress from reads on the main thread, and so
        // serves the test as a sign that the first wait is over.
        if (!platform::DispatchQueue::main()->isCurrent())
            ++readsOffMain;
        return shownProgress;
    }
    platform::ExportJob::Status status() const override {
        // Reports completed unless cancelled, so a late answer can be made to look like a success.
        return cancelled ? platform::ExportJob::Status::cancelled : platform::ExportJob::Status::completed;
    }
    void cancel() override { cancelled = true; }
};

TEST_F(VideoExportTest, StalledExportTimesOutOnceAfterOneOrTwoWaits) {
    testsupport::TestEnvironment manual;  // manual time for this test
    auto asset = MovieAsset::url(clip("s.mp4", spec(5, 10)));
    // Shown progress earns a second wait: the answer comes after two time-outs.
    for (const auto& [shown, waits] : {std::pair{0.0, 1}, std::pair{0.4, 2}}) {
        SCOPED_TRACE(shown);
        auto e = VideoExporter::make(nullptr, asset, url("o.mp4"), "t", false, std::nullopt, std::nullopt, false);
        e->MAX_EXPORT_TIME = 5;
        auto stalled = std::make_shared<StalledSession>();
        stalled->shownProgress = shown;
        // Replaces the real job before the export starts, so no movie is written here.
        e->exporter = stalled;
        const auto started = platform::Clock::shared().now();
        // Starts at -1, which no real answer time can equal, and is shared with the callback like
        // the Answer.
        auto answeredAt = std::make_shared<std::atomic<double>>(-1);
        auto a = std::make_shared<Answer>();
        e->exportAsset([a, answeredAt, started](bool ok) {
            *answeredAt = platform::toSeconds(platform::Clock::shared().now() - started);
            a->ok = ok;
            ++a->calls;
        });
        // The clock stays still until the exporter has started the job and handed over its
        // callback.
        ASSERT_TRUE(wait([&] { return stalled->done != nullptr; }));
        // 5.1 s goes just past one time-out of 5 s and stays well short of two.
        apptest::advanceAndDrain(5.1, 0.5);
        // The first wait has ended once the exporter looked at the progress.
        ASSERT_TRUE(wait([&] { return stalled->readsOffMain > 0; }));
        if (waits == 1) {
            EXPECT_TRUE(wait([&] { return a->calls == 1; })) << "no progress: times out after the first wait";
        } else {
            // The second wait starts when the exporter gets to it: the clock
            // moves on in steps until it answers.
            for (int step = 0; step < 40 && a->calls == 0; ++step) {
                // At most 40 steps of 0.5 s, so 20 s on the clock: ample for a second wait of 5 s
                // wherever it began. The loop stops at the first answer, and the short spin gives
                // the exporter's thread real time to react to each step.
                apptest::advanceAndDrain(0.5, 0.5);
                testsupport::spinUntil([&] { return a->calls > 0; }, 20);
            }
        }
        ASSERT_TRUE(wait([&] { return a->calls > 0; }));
        EXPECT_EQ(a->calls, 1);
        EXPECT_FALSE(a->ok);
        // The answer carries the time it came at: after the last wait's end.
        EXPECT_GE(*answeredAt, 5.0 * waits);
        EXPECT_TRUE(stalled->cancelled);
        // The exporter lets go of the job once it has timed out; `stalled` keeps it alive for the
        // late answer below.
        EXPECT_FALSE(e->exporter);
        // The job answers late: nobody hears it twice (it answers on this thread).
        stalled->cancelled = false;
        stalled->done();
        EXPECT_EQ(a->calls, 1);
    }
}

class EditorTest : public videotest::VideoTest {
protected:
    std::optional<VideoBlockEditor::ProcessOutput> runEditor(const std::shared_ptr<VideoBlockEditor>& editor,
                                                             std::optional<platform::TimeRange> range = std::nullopt,
                                                             VideoBlockEditor::FrameBlock block = nullptr,
                                                             int* calls = nullptr) {
        // Both are shared with the callback, so they outlast this call if the wait gives up first.
        auto count = std::make_shared<std::atomic<int>>(0);
        auto out = std::make_shared<std::optional<VideoBlockEditor::ProcessOutput>>();
        editor->process(range, std::move(block), std::nullopt, [count, out](auto o) {
            *out = o;
            // Raised after the result is stored, because the wait below looks at the count alone.
            ++*count;
        });
        EXPECT_TRUE(wait([&] { return *count > 0; }));
        // The count is read only after everything has settled, so a second answer would be
        // included in `calls`.
        EXPECT_TRUE(settled());
        if (calls)
            *calls = *count;
        return *out;
    }
};

TEST(EditorSizes, LongestSideRule) {
    using WS = VideoBlockEditor::WriteSize;
    // 1080 / 1920 is 0.5625, and 1080 times that is 607.5, written as 608.
    EXPECT_EQ(VideoBlockEditor::writerSize({1920, 1080}, WS::longest(1080)), QSize(1080, 608));
    EXPECT_EQ(VideoBlockEditor::writerSize({720, 1280}, WS::longest(1080)), QSize(608, 1080));
    // Already within the limit, so it stays as it is: this rule never enlarges, unlike
    // templateRenderSize, which does.
    EXPECT_EQ(VideoBlockEditor::writerSize({800, 600}, WS::longest(1080)), QSize(800, 600));
    EXPECT_EQ(VideoBlockEditor::writerSize({1920, 1080}, WS::original()), QSize(1920, 1080));
    // The suffix goes between the base name and the extension, in the same folder.
    EXPECT_EQ(VideoBlockEditor::portraitUrl(QUrl::fromLocalFile("/x/clip.mp4")), QUrl::fromLocalFile("/x/clip-portrait.mp4"));
}

TEST_F(EditorTest, CapsSixtyToFifteenAndCopiesTheSound) {
    // 60 frames at 60 per second: one second of video, with sound.
    auto asset = MovieAsset::url(clip("60.mp4", spec(60, 60, QSize(160, 120), true)));
    auto editor = std::make_shared<VideoBlockEditor>(nullptr, asset, url("15.mp4"), nullptr,
                                                     VideoBlockEditor::WriteSize::original(), false, false, 15.0);
    auto out = runEditor(editor);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->urlPortrait);
    const auto written = indices(url("15.mp4"));
    // Frames 0 and 1, then every fourth frame.
    ASSERT_GE(written.size(), 15u);
    EXPECT_EQ(written[0], 0);
    EXPECT_EQ(written[1], 1);
    EXPECT_EQ(written[2], 5);
    // Frame 0 and then 1, 5, 9 up to 57 make 16; the bounds allow one more or less at the end.
    EXPECT_LE(written.size(), 17u);
    auto info = platform::MovieInfo::probe(url("15.mp4").toLocalFile());
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, "aac");
    EXPECT_TRUE(editor->compressAudio());

    // The other way round: sound left out and no rate cap, so all 60 frames stay, while a longest
    // side of 80 halves 160 x 120 to 80 x 60.
    auto dropped = std::make_shared<VideoBlockEditor>(nullptr, asset, url("quiet.mp4"), nullptr,
                                                      VideoBlockEditor::WriteSize::longest(80), false, true, std::nullopt);
    ASSERT_TRUE(runEditor(dropped));
    info = platform::MovieInfo::probe(url("quiet.mp4").toLocalFile());
    EXPECT_FALSE(info->hasAudio);
    EXPECT_EQ(info->size, QSize(80, 60));
    EXPECT_EQ(indices(url("quiet.mp4")).size(), 60u);
}

TEST_F(EditorTest, TimeRangeBlockPortraitAndCancel) {
    auto asset = MovieAsset::url(clip("20.mp4", spec(20, 10)));
    int blockCalls = 0;
    auto editor = std::make_shared<VideoBlockEditor>(nullptr, asset, url("main.mp4"), nullptr,
                                                     VideoBlockEditor::WriteSize::original(), true, false, std::nullopt);
    // The range is a start and a duration: from 0.5 s for 1.0 s. At 10 frames per second that is
    // frames 5 to 14, ten in all.
    auto out = runEditor(editor, platform::TimeRange{0.5, 1.0}, [&](const QImage& frame) {
        ++blockCalls;
        QImage cut(frame.size(), QImage::Format_ARGB32);
        cut.fill(Qt::transparent);
        // The second image is what fills the portrait movie.
        return std::pair<QImage, std::optional<QImage>>{frame, cut};
    });
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->urlPortrait);
    EXPECT_EQ(out->urlPortrait->fileName(), "main-portrait.mp4");
    // The block sees only the frames within the range, once each.
    EXPECT_EQ(blockCalls, 10);
    const auto frames = testsupport::readFrames(url("main.mp4").toLocalFile());
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames.front().index, 5);
    // Times are shifted so that the written movie starts at zero, although its first frame came
    // from 0.5 s.
    EXPECT_NEAR(frames.front().time, 0, 0.001);
    auto portrait = platform::MovieInfo::probe(out->urlPortrait->toLocalFile());
    EXPECT_FALSE(portrait->hasAudio);

    // Cancelled before it runs: answers none, once.
    auto cancelled = std::make_shared<VideoBlockEditor>(nullptr, asset, url("c.mp4"), nullptr,
                                                        VideoBlockEditor::WriteSize::original(), true, false, std::nullopt);
    // Cancelled before process() is called, which must still answer; a caller waiting for the
    // result would hang otherwise.
    cancelled->cancel();
    int calls = 0;
    EXPECT_FALSE(runEditor(cancelled, std::nullopt, nullptr, &calls));
    EXPECT_EQ(calls, 1);
    // No video: none.
    auto none = std::make_shared<VideoBlockEditor>(nullptr, MovieAsset::url(url("x.mp4")), url("n.mp4"), nullptr,
                                                   VideoBlockEditor::WriteSize::original(), true, false, std::nullopt);
    EXPECT_FALSE(runEditor(none));
}

}  // namespace
