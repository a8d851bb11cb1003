// The montage of stills and the gif session's animation: movies from real
// stills through the movie builder, the template re-encode at the session's
// size, the upload queued only for a file that exists, and the animation in
// place of the previous one.
#include "GuestVariantTestSupport.h"

#include "Actions/Core/TestAction.h"
#include "guestsession/MontageMaker.h"
#include "guestsession/GuestSessionActions.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "video/MP4Builder.h"

namespace varianttest {
namespace {

using Completion = std::function<void(bool)>;

// Collects the answer of one makeMontage call. `ok` is written before `calls` is raised, so
// whoever sees a call counted also reads the result that belongs to it. The callback keeps a
// pointer to this object, which therefore has to outlive the montage.
struct Outcome {
    std::atomic<int> calls{0};
    std::atomic<bool> ok{false};
    MontageMaker::Completion callback() {
        return [this](bool made) {
            ok = made;
            ++calls;
        };
    }
};

class MontageTest : public VariantTest {
protected:
    // Only describes the target: nothing is written to the path and no size is given, so a size
    // found later must come from the montage.
    GuestSessionFile::Ptr montageFile(const QString& name) {
        return GuestSessionFile::make(QUrl::fromLocalFile(dir.filePath(name)), name, false, std::nullopt,
                                      MimeType::mp4);
    }
    // Makes n real PNG files of 64 x 48, each to be shown for 0.25. The colour shifts with the
    // index, for example (80, 100, 120) for i = 2. Keep n at 6 or below: at i = 6 the blue part
    // would be 200 - 240, outside the range of a colour.
    std::vector<MontageMaker::Item> items(int n) {
        std::vector<MontageMaker::Item> out;
        for (int i = 0; i < n; ++i) {
            const QString path = still(QStringLiteral("still-%1.png").arg(i), QSize(64, 48),
                                       QColor(40 * i, 100, 200 - 40 * i));
            out.emplace_back(GuestSessionFile::make(QUrl::fromLocalFile(path), QStringLiteral("still-%1").arg(i),
                                                    false, QSizeF(64, 48), MimeType::png),
                             0.25);
        }
        return out;
    }
    // Makes the montage and waits for its one answer.
    bool run(Outcome& outcome, GuestSessionFile::Ptr file, std::optional<Template> t,
             std::vector<MontageMaker::Item> stills, std::optional<UploadRequest> upload,
             std::shared_ptr<GuestSession> session, bool save = false) {
        MontageMaker().makeMontage(std::make_shared<platform::Progress>(), file, t, stills, upload, session, save,
                                   false, false, outcome.callback());
        return wait([&] { return outcome.calls.load() > 0; });
    }
};

// One run mixes real stills with a missing one and must still succeed. The second run has nothing
// but the missing still and must fail without leaving a file.
TEST_F(MontageTest, StillsBecomeAMovieMovedIntoPlaceAndMissingStillsAreSkipped) {
    auto session = makeSession();
    auto stills = items(3);
    // The missing file goes in at index 1, between readable stills, so the montage has to carry on
    // after the gap and not just stop early.
    stills.insert(stills.begin() + 1,
                  {GuestSessionFile::make(QUrl::fromLocalFile(dir.filePath("gone.png")), "gone", false, std::nullopt,
                                          MimeType::png),
                   0.25});
    auto file = montageFile("montage.mp4");
    testing_support::LogCapture log;
    Outcome outcome;
    ASSERT_TRUE(run(outcome, file, std::nullopt, stills, std::nullopt, session));
    EXPECT_TRUE(outcome.ok);
    const auto info = probe(file->url);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_GT(file->width, 0);
    // The file object was made without a size; the montage has to fill in the size that the
    // finished movie really has.
    EXPECT_EQ(file->size(), QSizeF(info->displaySize()));
    EXPECT_FALSE(file->uploadUrl()) << "no upload input and no saving: nothing prepared";
    EXPECT_EQ(log.linesContaining("MontageMaker: not uploading montage since no uploadInput").size(), 1);
    EXPECT_EQ(log.linesContaining("MakeMontage has template=false saveToCameraRoll=false").size(), 1);

    // Only missing stills: the builder never writes, and that is a failure.
    Outcome none;
    auto empty = montageFile("empty.mp4");
    // stills[1] is the missing file inserted above, now the only item.
    ASSERT_TRUE(run(none, empty, std::nullopt, {{stills[1].first, 0.25}}, std::nullopt, session));
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(QFileInfo::exists(empty->url.toLocalFile()));
}

// The template measures only 300 x 200, so a longer side of 960 or 1440 can only come from the
// preset of the session's builder.
TEST_F(MontageTest, TemplateReencodeFollowsTheSessionBuildersSize) {
    struct Case {
        std::optional<MP4Builder::Preset> preset;
        int longest;
    };
    const Case cases[] = {{MP4Builder::Preset::mp4At960, 960}, {MP4Builder::Preset::mp4At1440, 1440}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longest);
        auto session = makeSession();
        session->mp4Builder = MP4Builder::make(*c.preset, std::nullopt, false, std::nullopt, false, std::nullopt,
                                               std::nullopt);
        auto file = montageFile(QStringLiteral("t%1.mp4").arg(c.longest));
        Outcome outcome;
        ASSERT_TRUE(run(outcome, file, oneSlotTemplate(QSizeF(300, 200)), items(2), std::nullopt, session));
        EXPECT_TRUE(outcome.ok);
        const auto info = probe(file->url);
        ASSERT_TRUE(info);
        // The larger of both sides is compared, so the check does not depend on whether the movie
        // is wide or tall.
        EXPECT_EQ(std::max(info->displaySize().width(), info->displaySize().height()), c.longest);
    }
    EXPECT_EQ(MontageMaker::sessionLongestSide(nullptr), 1440) << "no builder and no device settings";
}

// Runs three montages: one before a maker of upload actions is installed, one saved to the photo
// library and one not saved. The answer is true only when an action could be made for the prepared
// file.
TEST_F(MontageTest, UploadIsQueuedOnlyWithAnActionForThePreparedFile) {
    auto session = makeSession();
    UploadRequest input;
    input.tenantId = "tenant";
    input.galleryId = "gallery";
    input.templateId = "tmpl-1";
    input.guestSessionUuid = session->guestSessionUuid;
    input.contentType = MimeType::mp4;

    // No action can be made: the montage exists but its upload failed.
    {
        testing_support::LogCapture log;
        Outcome outcome;
        auto file = montageFile("a.mp4");
        ASSERT_TRUE(run(outcome, file, std::nullopt, items(2), input, session));
        // The answer is false although the prepared file has its upload URL: asking for an upload
        // makes the upload part of the result.
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(file->uploadUrl());
        EXPECT_EQ(
            log.linesContaining("MontageMaker: NOT uploading montage - ERROR getting data or making upload action")
                .size(),
            1);
    }

    // Guards the lists and the stored callback, which the hooks below fill from whatever thread
    // calls them.
    std::mutex lock;
    QList<QUrl> uploaded;
    std::function<void(const UploadAnswer&)> sessionReady;
    QStringList updates;
    std::atomic<int> added{0};
    // Stands in for the real upload. It notes the URL, keeps the `ready` callback so that the test
    // decides when the session's answer arrives, and returns an action, which is what lets the
    // upload count as queued.
    GuestSessionActions::uploadMaker() = [&](const UploadRequest& request, const QUrl& url, const QUuid&,
                                             std::function<void(const UploadAnswer&)> ready) {
        EXPECT_EQ(request.templateId, "tmpl-1");
        std::lock_guard guard(lock);
        uploaded << url;
        sessionReady = ready;
        return std::make_shared<Actions::TestAction>(Actions::ActionInput::TestAction{}, QUuid::createUuid());
    };
    GuestSessionActions::addPhotoMedia() = [&](const PhotoMediaRecord& record) {
        EXPECT_EQ(record.templateId, "tmpl-1");
        ++added;
    };
    // The four values are put into one flat list in the order of the parameters; the comparison
    // further down relies on that order.
    GuestSessionActions::updatePhotoMedia() = [&](const QString& assetId, const QString& sessionId,
                                                  const QString& url, const QString& mediaId) {
        std::lock_guard guard(lock);
        updates << assetId << sessionId << url << mediaId;
    };

    // Saved to the photo library, then uploaded with its record.
    Outcome outcome;
    auto file = montageFile("b.mp4");
    ASSERT_TRUE(run(outcome, file, std::nullopt, items(2), input, session, true));
    EXPECT_TRUE(outcome.ok);
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_EQ(uploaded.first(), *file->uploadUrl());
    EXPECT_TRUE(QFileInfo::exists(file->uploadUrl()->toLocalFile()));
    EXPECT_TRUE(file->uploadCreated);
    // An asset id exists only if the photo library accepted the movie. Where it did not, the
    // record and its update cannot be expected, and this part is skipped.
    if (file->assetId) {
        ASSERT_TRUE(wait([&] { return added.load() == 1; }));
        // Plays the server's answer by hand. The update is expected before this call returns, as
        // the next line checks it without waiting.
        sessionReady(UploadAnswer{"s-1", "https://gallery.invalid/s-1", "m-1"});
        EXPECT_EQ(updates, (QStringList{*file->assetId, "s-1", "https://gallery.invalid/s-1", "m-1"}));
    }

    // Not saved to the library: uploaded with the warning.
    testing_support::LogCapture warned;
    Outcome plain;
    auto unsaved = montageFile("c.mp4");
    ASSERT_TRUE(run(plain, unsaved, std::nullopt, items(2), input, session));
    EXPECT_TRUE(plain.ok);
    EXPECT_FALSE(unsaved->assetId);
    EXPECT_EQ(warned.linesContaining("MontageMaker: WARNING, not calling PhotoMediaStore.addObject").size(), 1)
        << warned.linesContaining("Montage").join('\n').toStdString();
    // Counts b.mp4 and c.mp4. The first montage, a.mp4, never reached the hook.
    EXPECT_EQ(uploaded.size(), 2);
}

// ---- the gif session's animation

class GifTest : public VariantTest {
protected:
    // The event is changed as a copy and put back into the cache, since changing the copy alone
    // would have no effect on what the session looks up.
    void setGifSettings(bool boomerang) {
        Event e = Event::cache()[eventId];
        e.settings.gifBoomerang = boomerang;
        e.settings.gifPlaybackSpeed = EventSettings::GifPlaybackSpeed::fast;
        Event::cache()[eventId] = e;
    }
    // Starts the animation and waits for its callback. The result says only that the callback
    // came; whether a movie was made has to be read from the session's list.
    bool prepare(const std::shared_ptr<GuestSession>& s, bool reuse = false,
                 std::optional<DudidEzorurScene> scene = std::nullopt) {
        Done done;
        s->video.prepareGif(reuse, std::move(scene), done.callback());
        return waitFor(done);
    }
};

// Prepares three times: a first movie, a second one that replaces it, and a try with both stills
// deleted, which must leave the list as it was.
TEST_F(GifTest, AnimationTakesThePlaceOfThePreviousMovie) {
    setGifSettings(true);
    auto s = makeSession(EventSettings::CaptureType::gif);
    const auto a = addStill(s);
    const auto b = addStill(s);
    // Read after the stills were added and before the movie is made, so this is the number the
    // first movie will take; the second takes the one after it.
    const qint64 counter = s->filenameCounter;
    ASSERT_TRUE(prepare(s));
    auto files = listed(s);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], a);
    EXPECT_EQ(files[1], b);
    const auto first = files[2];
    EXPECT_EQ(first->mimeType, MimeType::mp4);
    EXPECT_EQ(first->filename, s->guestSessionUuid + "_" + QString::number(counter));
    ASSERT_TRUE(probe(first->url));
    EXPECT_TRUE(s->fileVariants.contains(first->url));

    ASSERT_TRUE(prepare(s, true));
    files = listed(s);
    // Still three entries, two stills and one movie: the new movie takes over index 2 and is not
    // appended.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2]->filename, s->guestSessionUuid + "_" + QString::number(counter + 1));
    // Both movies name the same original, although their file names differ.
    EXPECT_EQ(files[2]->variantOfUrl, first->variantOfUrl);
    EXPECT_TRUE(s->fileVariants.contains(first->url)) << "earlier movies stay remembered";

    // No frame can be read: no movie, and the list keeps the last one.
    const auto kept = listed(s);
    QFile::remove(a->url.toLocalFile());
    QFile::remove(b->url.toLocalFile());
    // The callback has to come even when no movie can be made, or a caller waiting for it would be
    // stuck.
    ASSERT_TRUE(prepare(s, true));
    EXPECT_EQ(listed(s), kept);
}

// Each row lacks one condition: the gif capture type, a second still, or a known event. The
// callback must then come before prepareGif returns, with the list and the filename counter
// untouched.
TEST_F(GifTest, NothingToAnimateCallsBackAtOnceAndKeepsTheList) {
    setGifSettings(false);
    struct Case {
        const char* name;
        EventSettings::CaptureType type;
        int stills;
        bool eventKnown;
    };
    const Case cases[] = {
        {"photo session", EventSettings::CaptureType::photo, 3, true},
        {"one photo", EventSettings::CaptureType::gif, 1, true},
        {"event gone", EventSettings::CaptureType::gif, 2, false},
    };
    // Kept because the last case removes the event from the cache. Each round puts it back before
    // it makes its session.
    const Event known = Event::cache()[eventId];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Event::cache()[eventId] = known;
        auto s = makeSession(c.type);
        for (int i = 0; i < c.stills; ++i) addStill(s);
        const auto before = listed(s);
        // Removed only after the session and its stills exist, so that prepareGif is the step that
        // finds no event.
        if (!c.eventKnown) Event::cache().remove(eventId);
        Done done;
        const qint64 counter = s->filenameCounter;
        s->video.prepareGif(false, std::nullopt, done.callback());
        // Checked straight after the call with no waiting, so a callback that came later from a
        // queue would fail here.
        EXPECT_EQ(done.calls, 1) << "called on the caller's thread";
        EXPECT_EQ(listed(s), before);
        // No number may be used up when no movie is made.
        EXPECT_EQ(s->filenameCounter, counter);
    }
}

}  // namespace
}  // namespace varianttest
