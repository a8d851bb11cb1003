/*
 * Exercises writing, probing, reading, composing and exporting movies with real files in a
 * temporary folder. Tests make a clip or write one frame by frame, pass its path on to a
 * Composition and an ExportJob, and judge the result by opening the output again with MovieInfo or
 * readFrames. Source frames carry an index that is read back from their pixels, so a test can tell
 * which frame ended up at which time. An export reports through a completion that may come on
 * another thread, so status and output are looked at only after that completion has been waited
 * for.
 */
#include "platform/foundation/DispatchQueue.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportJob.h"
#include "platform/media/MovieInfo.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"
#include "testsupport/media/MediaClips.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <condition_variable>

extern "C" {
#include <libavformat/avformat.h>
}
#include <mutex>

using namespace platform;
using testsupport::ClipSpec;

namespace {

class MediaTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Uses EXPECT because ASSERT can only leave a function that returns void. When the clip can't
    // be made the failure is recorded, the path is still returned and the test goes on.
    QString clip(const QString& name, ClipSpec spec) {
        const QString p = path(name);
        EXPECT_TRUE(testsupport::makeClip(p, spec));
        return p;
    }
    // A clip of ten frames at 10 frames a second.
    QString oneSecondClip(const QString& name) {
        ClipSpec spec;
        spec.frames = 10;
        spec.fps = 10;
        return clip(name, spec);
    }
    // Runs the job to its end and tells how often the completion came.
    static int run(ExportJob& job) {
        std::mutex m;
        std::condition_variable cv;
        int calls = 0;
        // Notifying while the lock is still held keeps run() from returning, and the condition
        // variable from being destroyed, before the notify is done.
        job.start([&] {
            std::lock_guard lock(m);
            ++calls;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // The predicate covers a completion that came before this wait began: calls is then
        // already 1 and the wait returns at once instead of sitting out its 60 seconds.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; }));
        return calls;
    }
    // Google Test builds a new fixture object for each test, so names such as out.mp4 can recur
    // between tests. The folder goes with the fixture, after the writers, readers and jobs local
    // to the test body are gone.
    QTemporaryDir dir;
};

TEST_F(MediaTest, WriterMakesH264HighInMp4WithTimesAndBitRate) {
    MovieWriterSettings s;
    s.size = QSize(320, 240);
    s.averageBitRate = 6000 * 1024;
    s.frameRateHint = 10;
    auto w = MovieWriter::create(path("a.mp4"), s);
    ASSERT_TRUE(w);
    // The images are 640×480 while the writer was set to 320×240, so the size check further down
    // also proves that the writer scales. Times run from 0 to 0.9 s.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(w->appendImage(testsupport::indexedFrame(i, QSize(640, 480)), i * 0.1));
    // 0.9 s is already the time of frame 9. The refused frame must not spoil the movie either:
    // finish() still succeeds and exactly ten frames are read back.
    EXPECT_FALSE(w->appendImage(testsupport::indexedFrame(10, s.size), 0.9)) << "times must increase";
    ASSERT_TRUE(w->finish());
    auto info = MovieInfo::probe(path("a.mp4"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, "h264");
    EXPECT_EQ(info->profile, 100);  // High
    // H.264 stores its level times ten, so this is level 4.1.
    EXPECT_EQ(info->level, 41);
    EXPECT_EQ(info->size, QSize(320, 240));
    EXPECT_NEAR(info->frameRate, 10, 0.5);
    EXPECT_FALSE(info->hasAudio);
    auto frames = testsupport::readFrames(path("a.mp4"));
    ASSERT_EQ(frames.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_NEAR(frames[i].time, i * 0.1, 0.002);
    }
}

TEST_F(MediaTest, WriterWithoutFramesFailsAndLeavesNoFile) {
    MovieWriterSettings s;
    s.size = QSize(64, 64);
    auto w = MovieWriter::create(path("empty.mp4"), s);
    ASSERT_TRUE(w);
    QString error;
    // With nothing appended, finish() has to report a reason and also see to it that no file stays
    // at the path.
    EXPECT_FALSE(w->finish(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path("empty.mp4")));
    // A size without area is turned down by create() itself, so there is no writer to finish.
    s.size = QSize(0, 10);
    EXPECT_FALSE(MovieWriter::create(path("bad.mp4"), s));
}

TEST_F(MediaTest, ProResKeepsAlphaInMov) {
    // An assertion, not a skip: a build without an encoder that keeps alpha fails here.
    ASSERT_TRUE(alphaCodecAvailable());
    MovieWriterSettings s;
    s.size = QSize(64, 48);
    s.codec = VideoCodec::prores4444;
    auto w = MovieWriter::create(path("alpha.mp4"), s);
    ASSERT_TRUE(w);
    QImage img(s.size, QImage::Format_ARGB32);
    // Red with an alpha of zero: if alpha were lost on the way, the pixel read back would be
    // opaque.
    img.fill(QColor(255, 0, 0, 0));
    ASSERT_TRUE(w->appendImage(img, 0));
    ASSERT_TRUE(w->finish());
    auto info = MovieInfo::probe(path("alpha.mp4"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, "prores");
    EXPECT_TRUE(info->formatName.contains("mov"));
    // Only the start of the name is compared, so the bit depth that follows, as in yuva444p10le,
    // is left open. The "a" is what matters: a plane for alpha.
    EXPECT_TRUE(info->pixelFormat.startsWith("yuva444p"));
    auto r = MovieReader::open(path("alpha.mp4"), MovieReader::Track::video);
    ASSERT_TRUE(r);
    const QImage back = MovieReader::toImage(r->nextFrame());
    // The codec is lossy, so a fully transparent pixel may come back slightly above 0.
    EXPECT_LT(back.pixelColor(10, 10).alpha(), 10);
}

TEST_F(MediaTest, DisplayMatrixGivesDisplayedSize) {
    ClipSpec spec;
    spec.frames = 3;
    spec.size = QSize(64, 32);
    spec.transform = AffineTransform::rotation(90);
    auto info = MovieInfo::probe(clip("turned.mp4", spec));
    ASSERT_TRUE(info);
    // The turn is stored beside the pictures and not applied to them: the coded size stays 64×32,
    // and only displaySize() swaps the sides.
    EXPECT_EQ(info->size, QSize(64, 32));
    EXPECT_EQ(info->displaySize(), QSize(32, 64));
    // For a quarter turn the sine term has to be exactly 1, with no rounding residue.
    EXPECT_EQ(info->preferredTransform.b, 1);
}

TEST_F(MediaTest, ReaderSeeksToAFrame) {
    ClipSpec spec;
    spec.frames = 40;
    spec.fps = 20;
    auto r = MovieReader::open(clip("s.mp4", spec), MovieReader::Track::video);
    ASSERT_TRUE(r);
    // At 20 frames a second, 1.0 s is frame 20 of 40. The next frame read must be that very one,
    // not the key frame that decoding may have to start from.
    ASSERT_TRUE(r->seek(1.0));
    const AVFrame* f = r->nextFrame();
    ASSERT_TRUE(f);
    EXPECT_NEAR(r->frameTime(), 1.0, 0.001);
    EXPECT_EQ(testsupport::frameIndex(MovieReader::toImage(f)), 20);
    // The clip was made without asking for audio, so opening its audio track gives no reader.
    EXPECT_FALSE(MovieReader::open(path("s.mp4"), MovieReader::Track::audio));
}

TEST_F(MediaTest, ComposedAndSlowedDownLastsTheScaledLength) {
    ClipSpec three;
    three.frames = 30;
    three.fps = 10;
    ClipSpec two = three;
    two.frames = 20;
    // The clips hold 30 and 20 frames at 10 a second, so 3 s and 2 s. Each one numbers its frames
    // from 0.
    const QString a = clip("3s.mp4", three), b = clip("2s.mp4", two);
    Composition c;
    ASSERT_TRUE(c.insertVideo(a, {0, 3}, 0));
    ASSERT_TRUE(c.insertVideo(b, {0, 2}, 3));
    // A range is given as start and length. Stretching 5 s to 10 s doubles each time and adds no
    // frames: the output keeps 30 + 20 = 50, and the second clip moves from 3 s to 6 s.
    c.scaleTimeRange({0, 5}, 10);
    EXPECT_DOUBLE_EQ(c.duration(), 10);
    ExportJob job(c, path("out.mp4"), {});
    EXPECT_EQ(run(job), 1);
    ASSERT_EQ(job.status(), ExportJob::Status::completed) << job.error().toStdString();
    auto info = MovieInfo::probe(path("out.mp4"));
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->videoDuration, 10, 0.25);
    auto frames = testsupport::readFrames(path("out.mp4"));
    ASSERT_EQ(frames.size(), 50u);
    EXPECT_EQ(frames[30].index, 0);  // the second clip starts at 6 s
    EXPECT_NEAR(frames[30].time, 6, 0.01);
}

// An export runs on a thread of its own: until its completion has returned it
// counts as background work, so a wait for the program's work (at the end of
// a test, at the program's exit) does not let the state it reports to go.
TEST_F(MediaTest, AnExportIsBackgroundWorkUntilItsCompletionReturned) {
    Composition c;
    ASSERT_TRUE(c.insertVideo(oneSecondClip("in.mp4"), {0, 1}, 0));
    ExportJob job(c, path("out.mp4"), {});
    // Work left from before must be finished first, otherwise the wait that is expected to time
    // out below could do so because of something other than this export.
    ASSERT_TRUE(DispatchQueue::waitForBackgroundWork(std::chrono::seconds(10)));
    std::mutex m;
    std::condition_variable cv;
    bool inCompletion = false, release = false;
    job.start([&] {
        // A unique_lock, since the wait below has to give up the mutex while it blocks; the test
        // thread needs it to see inCompletion and to set release.
        std::unique_lock lock(m);
        inCompletion = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inCompletion; }));
    }
    // The completion is known to be running and is held there by release, so this short wait has
    // to run out. If the job stopped counting as work before calling its completion, it would
    // return true.
    EXPECT_FALSE(DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(50)));
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
    EXPECT_TRUE(DispatchQueue::waitForBackgroundWork(std::chrono::seconds(10)));
    EXPECT_EQ(job.status(), ExportJob::Status::completed) << job.error().toStdString();
}

// Frames a tick apart (what a join leaves at a piece's edge) come closer than
// one tick of the output once sped up: the export keeps the earlier one
// instead of failing on the later one.
TEST_F(MediaTest, SpedUpFramesCloserThanOneTickAreDroppedNotFatal) {
    // The writer's times are checked against a clock of 90000 ticks a second.
    constexpr double tick = 1.0 / 90000;
    MovieWriterSettings s;
    s.size = QSize(64, 48);
    auto w = MovieWriter::create(path("edge.mp4"), s);
    ASSERT_TRUE(w);
    // In ticks, frames 2 and 3 lie at 18001 and 18002: next to each other but still distinct, so
    // the writer takes both.
    const double times[] = {0, 0.1, 0.2 + tick, 0.2 + 2 * tick, 0.3, 0.4};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(w->appendImage(testsupport::indexedFrame(i, s.size), times[i]));
    EXPECT_FALSE(w->isLaterThanLastFrame(0.4 + 0.4 * tick)) << "rounds onto the last frame's tick";
    EXPECT_TRUE(w->isLaterThanLastFrame(0.4 + tick));
    // Gives the last frame, which starts at 0.4 s, a length up to 0.5 s, so that the movie covers
    // the whole range inserted below.
    w->setEndTime(0.5);
    ASSERT_TRUE(w->finish());
    ASSERT_EQ(testsupport::readFrames(path("edge.mp4")).size(), 6u);

    Composition c;
    ASSERT_TRUE(c.insertVideo(path("edge.mp4"), {0, 0.5}, 0));
    // The factor is 0.35 / 0.5 = 0.7. Ticks 18001 and 18002 become 12600.7 and 12601.4, which both
    // round to 12601, so frame 3 would land on the time of frame 2.
    c.scaleTimeRange({0, 0.5}, 0.35);  // 0.7 of a tick apart
    ExportJob job(c, path("fast.mp4"), {});
    EXPECT_EQ(run(job), 1);
    ASSERT_EQ(job.status(), ExportJob::Status::completed) << job.error().toStdString();
    std::vector<int> shown;
    for (const auto& f : testsupport::readFrames(path("fast.mp4")))
        shown.push_back(f.index);
    // Only index 3 is missing: the earlier of the two colliding frames stays, and the frames after
    // them are still written.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 4, 5}));
}

// libx265 reorders frames and then, on movies of a few frames and depending on
// its threads' timing, hands out decoding times off by an unset offset that the
// muxer refuses ("Not yet implemented"). HEVC movies are written in display
// order, every frame decoded when it is shown, however short the movie.
TEST_F(MediaTest, HevcIsWrittenInDisplayOrderEvenForTwoFrames) {
    // Two frames is the short case the fix-up of times matters for; twelve shows that the same
    // order holds for a longer movie.
    for (int frames : {2, 12}) {
        SCOPED_TRACE(frames);
        MovieWriterSettings s;
        s.size = QSize(64, 48);
        s.codec = VideoCodec::hevc;
        const QString out = path(QString("hevc-%1.mp4").arg(frames));
        auto w = MovieWriter::create(out, s);
        ASSERT_TRUE(w);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(w->appendImage(testsupport::indexedFrame(i, s.size), i * 0.25));
        QString error;
        ASSERT_TRUE(w->finish(&error)) << error.toStdString();
        AVFormatContext* f = nullptr;
        ASSERT_EQ(avformat_open_input(&f, out.toUtf8().constData(), nullptr, nullptr), 0);
        // Closes the input at the end of each round, also when an ASSERT leaves the test early.
        // avformat_close_input wants the address of a pointer, so the lambda passes that of its
        // own parameter.
        std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(f, [](AVFormatContext* c) {
            avformat_close_input(&c);
        });
        ASSERT_GE(avformat_find_stream_info(f, nullptr), 0);
        AVPacket* p = av_packet_alloc();
        int read = 0;
        while (av_read_frame(f, p) >= 0) {
            // Equal decoding and presentation times in each packet mean that no frame waits for
            // one shown later.
            EXPECT_EQ(p->dts, p->pts) << "packet " << read;
            ++read;
            // av_read_frame hands out a new reference each time, so the old one must be released
            // before the packet is used again.
            av_packet_unref(p);
        }
        av_packet_free(&p);
        EXPECT_EQ(read, frames);
        std::vector<int> shown;
        for (const auto& fr : testsupport::readFrames(out))
            shown.push_back(fr.index);
        // An assertion, because the loop below indexes shown up to frames - 1.
        ASSERT_EQ(int(shown.size()), frames);
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(shown[size_t(i)], i);
    }
}

TEST_F(MediaTest, ScaleOfAPartSplitsAPieceAtTheRangeEnds) {
    Composition c;
    ASSERT_TRUE(c.insertVideo(oneSecondClip("1s.mp4"), {0, 1}, 0));
    // The piece is cut at 0.5 s. Its first half stays as it was; the second starts at 0.5 s and is
    // stretched from 0.5 s to 1.5 s, a scale of 3, so the total is 0.5 + 1.5 = 2 s.
    c.scaleTimeRange({0.5, 0.5}, 1.5);
    // Two and not three: the range ends where the piece ends, so no empty piece may be left behind
    // it.
    ASSERT_EQ(c.videoSegments().size(), 2u);
    EXPECT_DOUBLE_EQ(c.videoSegments()[1].at, 0.5);
    EXPECT_DOUBLE_EQ(c.videoSegments()[1].scale, 3);
    EXPECT_DOUBLE_EQ(c.duration(), 2);
}

TEST_F(MediaTest, ExportCapsFrameRateScalesAndTakesARange) {
    ClipSpec spec;
    spec.frames = 60;
    spec.fps = 30;
    spec.size = QSize(320, 180);
    auto c = Composition::ofFile(clip("30.mp4", spec), true);
    ASSERT_TRUE(c);
    ExportJob::Options o;
    o.frameRate = 24;
    o.renderSize = QSize(160, 90);
    ExportJob job(*c, path("24.mp4"), o);
    run(job);
    ASSERT_EQ(job.status(), ExportJob::Status::completed) << job.error().toStdString();
    auto info = MovieInfo::probe(path("24.mp4"));
    EXPECT_EQ(info->size, QSize(160, 90));
    EXPECT_NEAR(info->frameRate, 24, 0.5);
    // 60 frames at 30 a second last 2 s, and 2 s at 24 a second make 48 frames.
    EXPECT_EQ(testsupport::readFrames(path("24.mp4")).size(), 48u);

    ExportJob::Options r;
    // Half a second from 1.0 s on is 15 frames at the source's 30 a second, beginning with index
    // 30. Output times start again at 0 instead of keeping the offset of the range.
    r.timeRange = TimeRange{1.0, 0.5};
    ExportJob cut(*c, path("cut.mp4"), r);
    run(cut);
    ASSERT_EQ(cut.status(), ExportJob::Status::completed);
    auto frames = testsupport::readFrames(path("cut.mp4"));
    ASSERT_EQ(frames.size(), 15u);
    EXPECT_EQ(frames.front().index, 30);
    EXPECT_NEAR(frames.front().time, 0, 0.001);
}

TEST_F(MediaTest, AudioIsCutToTheVideoAndPassthroughCopies) {
    ClipSpec spec;
    spec.frames = 20;
    spec.fps = 10;
    spec.audio = true;
    const QString v = clip("av.mp4", spec);
    ASSERT_TRUE(testsupport::makeTone(path("tone.mp4"), 5));
    Composition c;
    ASSERT_TRUE(c.insertVideo(v, {0, 2}, 0));
    // The tone lasts 5 s but only 2 s of it are inserted, to match the video. If the whole tone
    // got through, the duration check below would see 5 s.
    ASSERT_TRUE(c.insertAudio(path("tone.mp4"), {0, 2}, 0));
    ExportJob job(c, path("music.mp4"), {});
    run(job);
    ASSERT_EQ(job.status(), ExportJob::Status::completed) << job.error().toStdString();
    auto info = MovieInfo::probe(path("music.mp4"));
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, "aac");
    EXPECT_EQ(info->audioSampleRate, 44100);
    EXPECT_EQ(info->audioChannels, 2);
    // AAC is coded in blocks of 1024 samples, about 23 ms at 44100 Hz, so the length can't be met
    // exactly.
    EXPECT_NEAR(info->duration, 2, 0.15);

    ExportJob::Options pass;
    pass.passthrough = true;
    ExportJob copy(*Composition::ofFile(v, true), path("copy.mp4"), pass);
    run(copy);
    ASSERT_EQ(copy.status(), ExportJob::Status::completed);
    // Packets copied without coding them again give a file of nearly the same size. The division
    // drops the last two digits: 20512 and 20587 bytes both count as 205.
    EXPECT_EQ(QFile(path("copy.mp4")).size() / 100, QFile(v).size() / 100);
    EXPECT_TRUE(MovieInfo::probe(path("copy.mp4"))->hasAudio);
}

TEST_F(MediaTest, SizeBudgetFitsTheBitRate) {
    ClipSpec spec;
    spec.frames = 30;
    spec.size = QSize(320, 240);
    auto c = Composition::ofFile(clip("big.mp4", spec), false);
    ExportJob::Options o;
    // The limit of 40 KiB is 327,680 bits, which the rate asked for below would use up in about 16
    // ms. The limit therefore has to win over averageBitRate.
    o.fileLengthLimit = 40 * 1024;
    o.averageBitRate = 20'000'000;
    ExportJob job(*c, path("small.mp4"), o);
    run(job);
    ASSERT_EQ(job.status(), ExportJob::Status::completed) << job.error().toStdString();
    EXPECT_LE(QFile(path("small.mp4")).size(), 40 * 1024 + 4096);
}

TEST_F(MediaTest, CancelAnswersOnceAndRemovesTheOutput) {
    ClipSpec spec;
    spec.frames = 150;
    spec.size = QSize(320, 240);
    auto c = Composition::ofFile(clip("long.mp4", spec), false);
    ExportJob job(*c, path("cancelled.mp4"), {});
    // Cancelled before it is started: start() must still call the completion, once, and the job
    // must end as cancelled and not as completed or failed.
    job.cancel();
    EXPECT_EQ(run(job), 1);
    EXPECT_EQ(job.status(), ExportJob::Status::cancelled);
    EXPECT_FALSE(QFile::exists(path("cancelled.mp4")));
}

TEST_F(MediaTest, DamagedInputFailsWithAnError) {
    ClipSpec spec;
    spec.frames = 20;
    const QString good = clip("good.mp4", spec);
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    struct Case {
        const char* name;
        QByteArray data;
    };
    QByteArray scrambled = bytes;
    // The first 64 bytes stay as they are and from there on each seventh byte is changed, so the
    // damage is spread over the structure and the coded pictures.
    for (int i = 64; i < scrambled.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x5a);
    const Case cases[] = {{"empty", {}}, {"truncated", bytes.left(bytes.size() / 3)}, {"scrambled", scrambled},
                          {"text", QByteArray("not a movie at all")}};
    for (const auto& cs : cases) {
        const QString p = path(QString::fromUtf8(cs.name) + ".mp4");
        QFile out(p);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(cs.data);
        out.close();
        auto comp = Composition::ofFile(p, true);
        if (!comp)
            continue;  // refused at the door: fine
        ExportJob job(*comp, path(QString::fromUtf8(cs.name) + "-out.mp4"), {});
        // Damage found only during the export must still lead to one completion, never to a hang
        // or a second call.
        EXPECT_EQ(run(job), 1) << cs.name;
        // Completing is allowed too, since a decoder may get over some damage. Only a job that
        // fails owes an error text.
        if (job.status() == ExportJob::Status::failed) {
            EXPECT_FALSE(job.error().isEmpty()) << cs.name;
        }
    }
    EXPECT_FALSE(Composition::ofFile(path("missing.mp4"), true));
}

}  // namespace
