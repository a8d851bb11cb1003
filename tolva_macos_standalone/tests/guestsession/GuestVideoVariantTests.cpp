// Movie variants of a session: template renderings at the session's size in
// place of their source, the portrait movie attached in either order of
// decision and delivery (deleted when declined, waiting work released when
// it fails), and trimming a recording in place with its sound.
#include "GuestVariantTestSupport.h"

#include "tests/imaging/ImagingTestSupport.h"
#include "video/MP4Builder.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/VideoUtils.h"

namespace varianttest {
namespace {

// Drives the session's movie work: template renderings, the portrait movie and trimming, and at
// the end the file replacement on plain files without a session. Renderings and trims report
// through a callback that the tests wait for. Preparing the portrait movie and deciding on it have
// no callback here, so the tests poll the session's fields under its semaphore. The fixture's
// frame services treat whole frames as the person, which lets portrait movies be made from plain
// clips.
class VideoVariantTest : public VariantTest {
protected:
    // With no existing target the rendering goes to a file of its own. The result is false when no
    // completion was counted in time.
    bool templateVariant(const std::shared_ptr<GuestSession>& s, const GuestSessionFile::Ptr& file,
                         GuestSessionFile::Ptr existing = nullptr) {
        Done done;
        s->video.makeTemplateVariant(file, existing, nullptr, done.callback());
        return waitFor(done);
    }
    // Gives 0 for a movie that cannot be probed, so a size comparison fails plainly instead of
    // reading an empty result.
    static int longest(const QUrl& url) {
        const auto info = platform::MovieInfo::probe(url.toLocalFile());
        return info ? std::max(info->displaySize().width(), info->displaySize().height()) : 0;
    }
};

TEST_F(VideoVariantTest, TemplateVariantsRenderAtTheSessionSizeAndReplaceTheirSource) {
    struct Case {
        MP4Builder::Preset preset;
        int longestSide;
    };
    // The template is 300 by 200, smaller than both presets, so a longest side of 960 or 1440 can
    // come only from the session's builder. At the template's 3:2 shape, 960 goes with a height of
    // 640.
    for (const Case c : {Case{MP4Builder::Preset::mp4At960, 960}, Case{MP4Builder::Preset::mp4At1440, 1440}}) {
        SCOPED_TRACE(c.longestSide);
        auto s = makeSession(EventSettings::CaptureType::video, oneSlotTemplate(QSizeF(300, 200)));
        // The builder must be in place before the rendering starts, as its preset decides the
        // output size.
        s->mp4Builder =
            MP4Builder::make(c.preset, std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt);
        const auto take = addClip(s, QStringLiteral("take%1.mp4").arg(c.longestSide));
        ASSERT_TRUE(templateVariant(s, take));
        const auto files = listed(s);
        ASSERT_EQ(files.size(), 1u);
        const auto v = files[0];
        EXPECT_EQ(v->url.fileName(), take->filename + "-template.mp4");
        EXPECT_EQ(v->templateId, "tmpl-1");
        EXPECT_EQ(longest(v->url), c.longestSide);
        // The size kept in the session's entry has to agree with the movie actually written.
        EXPECT_EQ(v->size(), QSizeF(platform::MovieInfo::probe(v->url.toLocalFile())->displaySize()));
        EXPECT_TRUE(s->fileVariants.contains(v->url));

        // The existing target equal to the file: a new variant, not over the file.
        const auto size = QFileInfo(take->url.toLocalFile()).size();
        // The recording is passed as its own target. Its unchanged length in bytes shows that the
        // rendering did not go over it.
        ASSERT_TRUE(templateVariant(s, take, take));
        EXPECT_EQ(QFileInfo(take->url.toLocalFile()).size(), size);
    }
    // Without a template nothing is rendered.
    auto plain = makeSession(EventSettings::CaptureType::video);
    // The completion has to come even though there is nothing to render, or callers would wait for
    // good.
    const auto take = addClip(plain, "plain.mp4");
    ASSERT_TRUE(templateVariant(plain, take));
    EXPECT_EQ(listed(plain), std::vector<GuestSessionFile::Ptr>{take});
}

// The portrait movie: decision and delivery in every order.
TEST_F(VideoVariantTest, PortraitMovieAttachesInEitherOrderAndIsDeletedWhenDeclined) {
    // The portrait movie needs a codec that stores transparency; a machine without one skips the
    // test instead of failing it.
    if (!MP4BuilderVideoWriter::hevcWithAlphaAvailable()) GTEST_SKIP() << "no codec with transparency";
    enum class Order { decideFirst, deliverFirst, declineAfterDelivery, declineWhileMaking };
    for (const Order order : {Order::decideFirst, Order::deliverFirst, Order::declineAfterDelivery,
                              Order::declineWhileMaking}) {
        SCOPED_TRACE(int(order));
        auto s = makeSession(EventSettings::CaptureType::video, oneSlotTemplate(QSizeF(120, 80)));
        const auto take = addClip(s, QStringLiteral("p%1.mp4").arg(int(order)));
        testing_support::LogCapture log;
        if (order == Order::decideFirst) {
            // The decision is stored asynchronously, so the test waits until the field is set.
            // Without that wait the preparation could start first and the order under test would
            // not be certain.
            s->video.resolvePreparedPortraitVideo(true);
            ASSERT_TRUE(wait([&] {
                s->semaphore.wait();
                const bool decided = s->_preparedPortraitVideoCanBeUsed.has_value();
                s->semaphore.signal();
                return decided;
            }));
        }
        s->video.preparePortraitVideo();
        // Called with no wait in between, so the refusal may land while the movie is being made or
        // just after it is done. The checks for this case accept both.
        if (order == Order::declineWhileMaking) s->video.resolvePreparedPortraitVideo(false);
        EXPECT_EQ(log.linesContaining("GuestSession preparePortraitVideo(), canPrepare=").size(), 1);
        // Also true once nothing is in flight any more, so a preparation that fails ends the wait
        // early instead of using up its bound.
        const auto delivered = [&] {
            s->semaphore.wait();
            const bool d = s->_preparedPortraitVideoFileAndUrl.has_value() || !s->_preparedPortraitVideoInFlight;
            s->semaphore.signal();
            return d;
        };
        switch (order) {
        case Order::decideFirst:
            ASSERT_TRUE(wait([&] { return take->portraitUrl().has_value(); }));
            break;
        case Order::deliverFirst:
            ASSERT_TRUE(wait(delivered));
            EXPECT_FALSE(take->portraitUrl()) << "not attached before the decision";
            s->video.resolvePreparedPortraitVideo(true);
            ASSERT_TRUE(wait([&] { return take->portraitUrl().has_value(); }));
            break;
        case Order::declineAfterDelivery: {
            ASSERT_TRUE(wait(delivered));
            s->semaphore.wait();
            // The url is copied before the refusal, as it is needed afterwards to see that the
            // file has gone from the disk.
            const QUrl movie = s->_preparedPortraitVideoFileAndUrl->second;
            s->semaphore.signal();
            ASSERT_TRUE(QFileInfo::exists(movie.toLocalFile()));
            s->video.resolvePreparedPortraitVideo(false);
            ASSERT_TRUE(wait([&] { return !QFileInfo::exists(movie.toLocalFile()); }));
            EXPECT_FALSE(take->portraitUrl());
            break;
        }
        case Order::declineWhileMaking:
            // Cancelled (or deleted when it came first); nothing attached.
            ASSERT_TRUE(wait([&] {
                // The three fields are read in one hold of the semaphore: nothing in flight, no
                // movie kept and no editor left. Only together do they show that the preparation
                // is over, so that a missing portrait is not just a late one.
                s->semaphore.wait();
                const bool over = !s->_preparedPortraitVideoInFlight && !s->_preparedPortraitVideoFileAndUrl &&
                                  !s->preparePortraitVideoEditor;
                s->semaphore.signal();
                return over;
            }));
            EXPECT_FALSE(take->portraitUrl());
            break;
        }
        // Only the two accepted orders get here with a portrait url; the movie behind it must then
        // open as a video.
        if (take->portraitUrl()) {
            const auto info = probe(*take->portraitUrl());
            ASSERT_TRUE(info);
            EXPECT_TRUE(info->hasVideo);
        }
    }
}

TEST_F(VideoVariantTest, SceneWaitingForThePortraitMovieIsReleasedWhenItFails) {
    if (!MP4BuilderVideoWriter::hevcWithAlphaAvailable()) GTEST_SKIP() << "no codec with transparency";
    auto s = makeSession(EventSettings::CaptureType::video, oneSlotTemplate(QSizeF(120, 80)));
    const auto take = addClip(s, "wait.mp4");
    // The take cannot be read: the portrait movie fails.
    QFile f(take->url.toLocalFile());
    // The take is spoiled after the intake, so adding it succeeds and the later reading of it
    // fails.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("broken");
    f.close();
    s->video.preparePortraitVideo();
    // Taken after the preparation has started and before the scene is applied, so that growth from
    // here on belongs to the scene.
    const qint64 total = s->progress->totalUnitCount();
    Done done;
    testing_support::LogCapture log;
    s->variants.applyScene(DudidEzorurScene::transparent(), done.callback());
    ASSERT_TRUE(waitFor(done)) << "the scene application completes";
    // Whether the scene has to wait depends on timing: the preparation may have failed before the
    // scene asks. Only when the log shows a wait must the total have grown, by at least 10 units.
    if (!log.linesContaining("waiting on prepared portrait video").isEmpty()) {
        EXPECT_GE(s->progress->totalUnitCount(), total + 10);
    }
    EXPECT_EQ(listed(s), std::vector<GuestSessionFile::Ptr>{take}) << "the failed rendering keeps its source";
}

TEST_F(VideoVariantTest, TrimCutsTheRecordingLaysTheSoundUnderAndRendersTheTemplateAgain) {
    auto s = makeSession(EventSettings::CaptureType::video, oneSlotTemplate(QSizeF(120, 80)));
    // 24 frames at 12 per second make 2 seconds. The clip has no sound of its own, so sound found
    // after the trim must come from the tone.
    const auto take = addClip(s, "trim.mp4", 24, 12);
    ASSERT_TRUE(templateVariant(s, take));
    const auto templated = listed(s)[0];
    ASSERT_NE(templated, take);
    // A portrait movie beside the recording.
    testsupport::ClipSpec spec;
    spec.frames = 24;
    spec.fps = 12;
    spec.size = QSize(96, 64);
    const QString portraitPath = dir.filePath("trim-portrait.mp4");
    ASSERT_TRUE(testsupport::makeClip(portraitPath, spec));
    // The portrait is an ordinary clip attached by hand, so this test needs no codec with
    // transparency.
    take->setPortraitUrl(QUrl::fromLocalFile(portraitPath));
    const QString tone = dir.filePath("tone.mp4");
    ASSERT_TRUE(testsupport::makeTone(tone, 3.0));

    Done done;
    // The range is a start and a duration: 0.5 and 1.0 keep the part from 0.5 to 1.5 seconds. The
    // recording, its portrait and the template rendering must each shrink from 2 seconds to about
    // 1.
    s->video.trimVideo(take, templated, platform::TimeRange{0.5, 1.0}, QUrl::fromLocalFile(tone), done.callback());
    ASSERT_TRUE(waitFor(done));
    const auto cut = probe(take->url);
    ASSERT_TRUE(cut);
    EXPECT_NEAR(cut->videoDuration, 1.0, 0.2);
    EXPECT_TRUE(cut->hasAudio);
    const auto portrait = probe(*take->portraitUrl());
    ASSERT_TRUE(portrait);
    EXPECT_NEAR(portrait->videoDuration, 1.0, 0.2);
    // Probed through the same entry as before the trim. A rendering that was not made again would
    // still last 2 seconds.
    const auto rendered = probe(templated->url);
    ASSERT_TRUE(rendered);
    EXPECT_NEAR(rendered->videoDuration, 1.0, 0.2);
}

TEST_F(VideoVariantTest, FailedTrimKeepsTheRecording) {
    auto s = makeSession(EventSettings::CaptureType::video);
    const auto take = addClip(s, "keep.mp4", 24, 12);
    // Keeps the whole content, as equal length alone would not show that the recording is
    // untouched.
    const QByteArray before = [&] {
        QFile f(take->url.toLocalFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    testing_support::LogCapture log;
    Done done;
    // A range past the end of the movie cannot be cut.
    s->video.trimVideo(take, take, platform::TimeRange{30.0, 1.0}, std::nullopt, done.callback());
    ASSERT_TRUE(waitFor(done));
    // The failure is reported through the log, while the completion still arrives.
    EXPECT_EQ(log.linesContaining("ERROR: splitVideo failed in GuestExperienceReviewOnlyCard").size(), 1);
    QFile f(take->url.toLocalFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST(ReplaceFileTest, ReplacesOnlyWhenTheCopyIsComplete) {
    QTemporaryDir dir;
    const QString target = dir.filePath("movie.mp4");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A file that cannot be opened reads as empty, which never equals the contents expected below.
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    write(target, "original");
    // A missing source: the target stays.
    EXPECT_FALSE(VideoUtils::replaceFile(dir.filePath("missing.mp4"), target));
    EXPECT_EQ(read(target), "original");
    // A folder that cannot be written: the target stays, the source too.
    QTemporaryDir other;
    // The source lies in a second temporary folder, so a successful replacement has to bring it
    // across folders.
    const QString source = other.filePath("cut.mp4");
    write(source, "cut");
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    write(locked + "/movie.mp4", "original");
    // Without write permission on the folder no new entry can be made in it, although the movie
    // inside stays writable. The refusal therefore has to come from placing the copy beside the
    // target.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    if (QFileInfo(locked).isWritable()) {
        GTEST_LOG_(INFO) << "running as root: folder permissions are not enforced";
    } else {
        EXPECT_FALSE(VideoUtils::replaceFile(source, locked + "/movie.mp4"));
        EXPECT_EQ(read(locked + "/movie.mp4"), "original");
        EXPECT_TRUE(QFileInfo::exists(source));
    }
    // Write permission is given back so that the temporary folder can be removed at the end.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // From another folder: copied in, then the source goes.
    EXPECT_TRUE(VideoUtils::replaceFile(source, target));
    EXPECT_EQ(read(target), "cut");
    EXPECT_FALSE(QFileInfo::exists(source));
    // The copy is written beside the target under a ".replacing-" name first; neither the failed
    // nor the successful call may leave one behind in the target's folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QStringList{"*.replacing-*"}, QDir::Files).size(), 0);
}

}  // namespace
}  // namespace varianttest
