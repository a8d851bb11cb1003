// Joins, splits, music, the eased slow-down, reversal and the boomerang.
#include "VideoTestSupport.h"

#include "platform/media/MovieInfo.h"
#include "video/CSVideoReverse.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/VideoUtils.h"

#include <QFile>
#include <atomic>
#include <numeric>

using namespace tolva;

namespace {

// Runs the joining, splitting, music, slow-down and reversal operations on small generated clips,
// then reads the written movies back and compares frame indices, times, length and sound with
// values worked out by hand. Operations that take a queue and a completion go through answer(),
// which starts them, turns the main queue until the completion has come and background work has
// drained, and returns the Boolean. splitVideo() is called directly, because its callback has run
// by the time it returns. The fixture gives each test its own VideoUtils, serial queue and
// temporary folder, while the plain TEST cases check pure calculations and need none of these.
class VideoOperationTest : public videotest::VideoTest {
protected:
    // Runs an operation that answers a Boolean and waits for its answer.
    bool answer(const std::function<void(VideoUtils::Completion)>& start, int* calls = nullptr) {
        // Counter and result live on the heap and are captured by value, so a completion that
        // arrives after wait() has given up still writes to memory that exists.
        auto count = std::make_shared<std::atomic<int>>(0);
        auto result = std::make_shared<std::atomic<bool>>(false);
        start([count, result](bool ok) {
            *result = ok;
            // The count goes up after the result is stored, so a waiter that sees a count above 0
            // also sees the matching answer.
            ++*count;
        });
        EXPECT_TRUE(wait([&] { return *count > 0; }));
        // One answer ends the first wait. Draining the background queues afterwards gives a
        // wrongly repeated completion time to be counted, which is why `calls` is filled in only
        // after this line.
        EXPECT_TRUE(settled());
        if (calls)
            *calls = *count;
        return *result;
    }
    std::shared_ptr<VideoUtils> utils = std::make_shared<VideoUtils>();
    platform::DispatchQueuePtr queue = platform::DispatchQueue::serial("ops");
};

TEST_F(VideoOperationTest, CombiningThreeAndTwoSecondsAtHalfSpeedLastsTenSeconds) {
    // 30 frames at 10 fps make 3 s and 20 frames make 2 s. The factor 2.0 stretches the joined 5 s
    // to 10 s, and the factor 1.0 further down leaves them at 5 s.
    const QUrl a = clip("3s.mp4", spec(30, 10)), b = clip("2s.mp4", spec(20, 10));
    EXPECT_TRUE(answer([&](auto done) {
        utils->combineVideos({a, b}, nullptr, url("slow.mp4"), 2.0, queue, "t", false, done);
    }));
    auto info = platform::MovieInfo::probe(url("slow.mp4").toLocalFile());
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->videoDuration, 10, 0.1);
    EXPECT_TRUE(answer([&](auto done) {
        utils->combineVideos({a, b}, nullptr, url("same.mp4"), 1.0, queue, "t", false, done);
    }));
    EXPECT_NEAR(platform::MovieInfo::probe(url("same.mp4").toLocalFile())->videoDuration, 5, 0.1);
    // A movie without video fails the join.
    EXPECT_FALSE(answer([&](auto done) {
        utils->combineVideos({a, url("missing.mp4")}, nullptr, url("x.mp4"), std::nullopt, queue, "t", false, done);
    }));
    // The failed join has to leave the job count as well, not just the two that succeeded.
    EXPECT_EQ(utils->runningJobs(), 0);
}

TEST_F(VideoOperationTest, SplitPartsComeInOrderAndKeepTheirSound) {
    auto asset = MovieAsset::url(clip("av.mp4", spec(30, 10, QSize(160, 120), true)));
    std::optional<QList<QUrl>> parts;
    // Each pair is a start and a length, not a start and an end: {1, 2} covers seconds 1 to 3,
    // which at 10 fps is 20 frames beginning with index 10. The result is asserted right after the
    // call without waiting, so the callback must run before splitVideo() returns.
    utils->splitVideo(nullptr, asset, {{0, 1}, {1, 2}}, "t", true, std::nullopt, true,
                      [&](std::optional<QList<QUrl>> p) { parts = p; });
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2);
    EXPECT_TRUE(parts->at(0).fileName().startsWith("split0-"));
    EXPECT_TRUE(parts->at(1).fileName().startsWith("split1-"));
    const auto first = indices(parts->at(0)), second = indices(parts->at(1));
    ASSERT_EQ(first.size(), 10u);
    ASSERT_EQ(second.size(), 20u);
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(second.front(), 10);
    for (const QUrl& p : *parts) {
        auto info = platform::MovieInfo::probe(p.toLocalFile());
        EXPECT_TRUE(info->hasAudio) << "a trimmed part keeps the movie's sound";
    }
    // A second part that cannot be written: no answer list, the first stays.
    std::optional<QList<QUrl>> failed = QList<QUrl>{};
    // The clip is 3 s long, so a part starting at 9 s has no frames. `failed` starts out holding
    // an empty list, so finding it empty of a value proves that the callback ran and passed
    // nothing.
    utils->splitVideo(nullptr, asset, {{0, 1}, {9, 1}}, "t", false, QStringLiteral("cut-"), false,
                      [&](std::optional<QList<QUrl>> p) { failed = p; });
    EXPECT_FALSE(failed);
}

TEST_F(VideoOperationTest, MusicIsCutToTheMovie) {
    const QUrl movie = clip("m.mp4", spec(20, 10));
    ASSERT_TRUE(testsupport::makeTone(url("music.mp4").toLocalFile(), 6));
    ExportOptions o;
    o.reduceToFPS = 24;
    // The longer side limits the size: 160 x 120 is scaled by 96 / 160 = 0.6 to 96 x 72.
    o.longsideMaxLength = 96;
    EXPECT_TRUE(answer([&](auto done) { utils->addAudio(nullptr, movie, url("music.mp4"), url("out.mp4"), queue, o, done); }));
    auto info = platform::MovieInfo::probe(url("out.mp4").toLocalFile());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, "aac");
    // The tone lasts 6 s and the movie 2 s. The duration of the whole file is checked here, so
    // sound running on past the picture would fail.
    EXPECT_NEAR(info->duration, 2, 0.15);
    EXPECT_EQ(info->displaySize(), QSize(96, 72));
    // A music file without sound: no composition, false.
    EXPECT_FALSE(answer([&](auto done) { utils->addAudio(nullptr, movie, movie, url("out2.mp4"), queue, o, done); }));
}

TEST(EasedSlowDown, TimingTable) {
    const auto table = VideoUtils::easedDelayTable(4, 1.0);
    // The table has one entry more than there are frames and holds the delay accumulated so far,
    // from 0 up to the full extra second. The values lie on 2.25x² - 1.25x³ with x = i / 4; for i
    // = 2 that is 0.5625 - 0.15625 = 0.40625.
    const std::vector<double> expected{0, 0.12109375, 0.40625, 0.73828125, 1.0};
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_DOUBLE_EQ(table[i], expected[i]);
    // Frame times of a 0.4 s input at time scale 600: 0, 132, 363, 622; held at 922.
    const double a = 0.4 / 4;
    // Each frame keeps its own time and gains the delay from the table, and the sum is cut down to
    // whole ticks, not rounded. For i = 1: (0.1 + 0.12109375) * 600 = 132.66, giving 132.
    std::vector<std::int64_t> ticks{0};
    for (int i = 1; i < 4; ++i)
        ticks.push_back(std::int64_t((i * a + table[size_t(i)]) * 600));
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{0, 132, 363, 622}));
    EXPECT_EQ(ticks.back() + std::int64_t(0.5 * 600), 922);
    // The three expectations fit count * factor / 24 - 1: 48 / 24 - 1 = 1, 96 / 24 - 1 = 3 and 24
    // * 2 / 24 - 1 = 1.
    EXPECT_DOUBLE_EQ(VideoUtils::extraSeconds(48, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(VideoUtils::extraSeconds(96, 1.0), 3.0);
    EXPECT_DOUBLE_EQ(VideoUtils::extraSeconds(24, 2.0), 1.0);
}

TEST_F(VideoOperationTest, EasedSlowDownRetimesFramesAndHoldsTheLast) {
    const QUrl in = clip("in.mp4", spec(24, 24));
    EXPECT_TRUE(answer([&](auto done) {
        utils->addEasedOutDelays(nullptr, in, url("eased.mp4"), queue, done, 1.0, 0.5);
    }));
    const auto frames = testsupport::readFrames(url("eased.mp4").toLocalFile());
    ASSERT_EQ(frames.size(), 25u);  // 24 and the held copy
    const auto table = VideoUtils::easedDelayTable(24, 1.0);
    for (int i = 1; i < 24; ++i) {
        // The tolerance of 3 ms leaves room for times cut to ticks of 1/600 s, about 1.7 ms each.
        EXPECT_NEAR(frames[size_t(i)].time, i / 24.0 + table[size_t(i)], 0.003) << i;
        EXPECT_GT(frames[size_t(i)].time, frames[size_t(i - 1)].time);
        EXPECT_EQ(frames[size_t(i)].index, i);
    }
    EXPECT_EQ(frames.back().index, 23);
    // The last picture is written a second time 0.5 s after its first showing, because a hold
    // needs a later frame to end it.
    EXPECT_NEAR(frames.back().time - frames[23].time, 0.5, 0.003);
    EXPECT_FALSE(answer([&](auto done) {
        utils->addEasedOutDelays(nullptr, url("missing.mp4"), url("e2.mp4"), queue, done, 1.0, 0.0);
    }));
}

TEST(Reversal, PassRecords) {
    // Passes are half-open ranges of at most 100 frames. 100 fills exactly one without an empty
    // pass after it, and 101 leaves a last pass of a single frame.
    EXPECT_EQ(CSVideoReverse::passes(100), (std::vector<std::pair<int, int>>{{0, 100}}));
    EXPECT_EQ(CSVideoReverse::passes(101), (std::vector<std::pair<int, int>>{{0, 100}, {100, 101}}));
    EXPECT_EQ(CSVideoReverse::passes(250), (std::vector<std::pair<int, int>>{{0, 100}, {100, 200}, {200, 250}}));
}

TEST_F(VideoOperationTest, ReversalChecksEveryFrame) {
    // These counts give one full pass, a pass of one frame and three passes, so a frame lost,
    // doubled or misplaced where two passes meet shows up.
    for (int count : {100, 101, 250}) {
        const QUrl in = clip(QString("r%1.mp4").arg(count), spec(count, 25, QSize(80, 48)));
        const QUrl out = url(QString("r%1-rev.mp4").arg(count));
        EXPECT_TRUE(answer([&](auto done) { utils->reverseVideo(nullptr, in, out, queue, done); })) << count;
        const auto forward = testsupport::readFrames(in.toLocalFile());
        const auto backward = testsupport::readFrames(out.toLocalFile());
        ASSERT_EQ(backward.size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(backward[size_t(i)].index, count - 1 - i) << count << " frame " << i;
            // Only the pictures change places; the times still run as in the input. With 101
            // frames, output frame 0 shows index 100 at the time of input frame 0.
            EXPECT_NEAR(backward[size_t(i)].time, forward[size_t(i)].time, 0.001);
        }
    }
}

TEST_F(VideoOperationTest, ReversalThatFailsSaysSo) {
    int calls = 0;
    EXPECT_FALSE(answer([&](auto done) { utils->reverseVideo(nullptr, url("none.mp4"), url("o.mp4"), queue, done); }, &calls));
    EXPECT_EQ(calls, 1);
    QFile junk(url("junk.mp4").toLocalFile());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file exists and can be opened but is no movie, so this reaches a different failure from
    // the missing file above.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_FALSE(answer([&](auto done) { utils->reverseVideo(nullptr, url("junk.mp4"), url("o.mp4"), queue, done); }, &calls));
    EXPECT_EQ(calls, 1);
    // An output that cannot be written answers false, once.
    const QUrl in = clip("ok.mp4", spec(10, 10));
    EXPECT_FALSE(answer([&](auto done) {
        // The input is a good clip this time, so only the output path can make the reversal fail.
        utils->reverseVideo(nullptr, in, QUrl::fromLocalFile("/proc/forbidden/o.mp4"), queue, done);
    }, &calls));
    EXPECT_EQ(calls, 1);
}

TEST_F(VideoOperationTest, BoomerangPlaysForwardThenBackwardAndCleansUp) {
    // Leftovers of other tests would spoil the later check that the folder holds no files.
    QDir(MP4BuilderVideoWriter::tempVideoFolder()).removeRecursively();
    const QUrl in = clip("b.mp4", spec(30, 10, QSize(96, 64)));  // 3 s: segments of 1 s and 2 s
    platform::Progress progress;
    EXPECT_TRUE(answer([&](auto done) {
        utils->boomerangVideo(&progress, MovieAsset::url(in), url("boom.mp4"), queue, false, std::nullopt, std::nullopt,
                              "test", false, done);
    }));
    EXPECT_EQ(progress.totalUnitCount(), 5);
    // At 24 fps the joined timeline is sampled; the order is what counts.
    const auto order = indices(url("boom.mp4"));
    ASSERT_GE(order.size(), 50u);
    const auto peak = std::max_element(order.begin(), order.end());
    EXPECT_EQ(*peak, 29);
    EXPECT_EQ(order.front(), 0);
    EXPECT_EQ(order.back(), 0);
    EXPECT_TRUE(std::is_sorted(order.begin(), peak + 1));
    // max_element() finds the first frame with index 29. Up to it the indices may not fall, and
    // read from the end back to just after it they may not fall either. Equal neighbours pass both
    // checks, so frames repeated by the sampling do no harm.
    EXPECT_TRUE(std::is_sorted(order.rbegin(), std::make_reverse_iterator(peak + 1)));
    EXPECT_NEAR(platform::MovieInfo::probe(url("boom.mp4").toLocalFile())->videoDuration, 6, 0.15);
    EXPECT_TRUE(QDir(MP4BuilderVideoWriter::tempVideoFolder()).entryList(QDir::Files).isEmpty());

    // Looped three times at its own speed.
    platform::Progress looped;
    EXPECT_TRUE(answer([&](auto done) {
        utils->boomerangVideo(&looped, MovieAsset::url(in), url("loop.mp4"), queue, true, 3, 1.0, "test", false, done);
    }));
    EXPECT_EQ(looped.totalUnitCount(), 7);
    const auto loopOrder = indices(url("loop.mp4"));
    // The turning frame ends the forward half and starts the backward one.
    EXPECT_EQ(std::count(loopOrder.begin(), loopOrder.end(), 29), 6);
    // Frame 0 opens and closes each of the three rounds, so it appears 2 * 3 = 6 times, as often
    // as the turning frame.
    EXPECT_EQ(std::count(loopOrder.begin(), loopOrder.end(), 0), 6);
    EXPECT_TRUE(QDir(MP4BuilderVideoWriter::tempVideoFolder()).entryList(QDir::Files).isEmpty());
}

}  // namespace
