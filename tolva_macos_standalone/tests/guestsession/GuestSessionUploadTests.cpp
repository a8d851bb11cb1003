// A finalised session on its way out: upload gates and requests, sends that
// wait for the uploads, the data-collection auto-send, the send target,
// camera-roll copies in the event's albums and the share-sheet items.
#include "GuestSessionTestSupport.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionQueues.h"
#include "Actions/Core/ActionQueuesProvider.h"
#include "Actions/Core/ActionSerializer.h"
#include "Actions/Core/TestAction.h"
#include "guestsession/GuestSessionActions.h"
#include "platform/devices/PhotoLibrary.h"
#include "session/Current.h"

#include <future>

using namespace tolva;
using namespace sessiontest;

namespace {

using CT = EventSettings::CaptureType;

// Every action gets the same queue, whatever its input, so the processor built in SetUp has a
// single queue to feed.
class OneQueue : public Actions::ActionQueuesProvider {
public:
    platform::OperationQueuePtr operationQueue(const Actions::ActionPtr&) override { return queue; }
    std::optional<int> processBatchMax() const override { return 6; }
    platform::OperationQueuePtr queue = std::make_shared<platform::OperationQueue>(QStringLiteral("defaultQueue"));
};

// Actions made through the session's makers, kept offline (stored, not run).
class UploadTest : public SessionTest {
protected:
    // The pieces build on each other: the queues need their delegate and the serializer its folder
    // before the processor is created from both, and the processor is shared only once its
    // reachability answer is in place.
    void SetUp() override {
        SessionTest::SetUp();
        Actions::ActionSerializer::setPrefixTerminator(QChar('|'));
        serializer = std::make_shared<Actions::ActionSerializer>(dir.filePath("actions"));
        queues = std::make_shared<Actions::ActionQueues>();
        queues->setDelegate(provider);
        processor = Actions::ActionProcessor::create(
            serializer, queues, std::make_shared<platform::Defaults>(dir.filePath("defaults.ini")));
        // Replies at once with both flags false. The actions from makeAction need the internet but
        // may wait offline, so this answer is what keeps them stored; with a reachable network
        // they would run and leave the disk counts checked below.
        processor->setReachability([](const Actions::ActionProcessor::ReachabilityReply& reply) { reply(false, false); });
        Actions::ActionProcessor::setShared(processor);

        // Read through the fixture at call time, so a test can reset the optional between runs to
        // close this gate and set it again afterwards.
        GuestSessionActions::deviceIdCount() = [this] { return deviceIdCount; };
        // Stands in for the real upload: the request is recorded and the action is made with the
        // caller's uuid. The lock covers calls from the run's own threads; tests read the vector
        // without it, so they must first wait for the run to end.
        GuestSessionActions::uploadMaker() = [this](const UploadRequest& r, const QUrl& url, const QUuid& uuid,
                                                    std::function<void(const UploadAnswer&)> ready) {
            std::lock_guard lock(mutex);
            // The ready callback is stored, not called. No gallery answer arrives until a test
            // calls it by hand.
            uploads.push_back({r, url, makeAction(uuid), std::move(ready)});
            return uploads.back().action;
        };
        // The alert block is dropped here, so no failure alert can come from a send made by this
        // maker.
        GuestSessionActions::sendMaker() = [this](const SendRequest& r, const QUuid& uuid, GuestSessionActions::AlertBlock) {
            std::lock_guard lock(mutex);
            sends.push_back({r, makeAction(uuid)});
            return sends.back().action;
        };
        // These two hooks take no lock because the library records are handed to main, and
        // saveAndUploadAndWait drains main before a test looks at them.
        GuestSessionActions::addPhotoMedia() = [this](const PhotoMediaRecord& r) { added.push_back(r); };
        GuestSessionActions::updatePhotoMedia() = [this](const QString& asset, const QString& id, const QString& url,
                                                         const QString& media) { updated << asset + "|" + id + "|" + url + "|" + media; };
        // Sends library copies into the test's own folder; TearDown removes the override so that
        // later tests don't inherit it.
        platform::PhotoLibrary::shared().overrideRoot(dir.filePath("Pictures"));
    }
    // Order matters. The shared reference and the fixture's own are dropped first, then the weak
    // pointer shows when background work has let go of the last one. Without that wait the base
    // tear-down could begin while the processor is still in use.
    void TearDown() override {
        platform::PhotoLibrary::shared().overrideRoot(std::nullopt);
        Actions::ActionProcessor::setShared(nullptr);
        processor->setReachability({});
        std::weak_ptr<Actions::ActionProcessor> gone = processor;
        processor.reset();
        testsupport::spinUntil([&] { return gone.expired(); });
        SessionTest::TearDown();
    }
    static Actions::ActionPtr makeAction(const QUuid& uuid) {
        return std::make_shared<Actions::TestAction>(
            Actions::ActionInput::TestAction(Actions::Action::ActionResult::success,
                                             Actions::Action::InternetRequirement::internetRequiredOfflineable, true, 0),
            uuid);
    }

    // A session with produced stills (and a collage), as finalisation leaves
    // it: its span "3" entered, state allMediaFinalized.
    std::shared_ptr<GuestSession> finalised(CT type, int singles, bool collage) {
        // Singles are produced first and the collage last, so the collage is the back of
        // filesToUpload; several tests rely on that. For example, 2 singles with a collage give 3
        // files.
        auto s = makeSession(type);
        for (int i = 0; i < singles; ++i) produce(s, GuestSession::MediaData{jpeg(QSize(32, 24)), MimeType::jpg});
        if (collage)
            produce(s, GuestSession::MediaData{jpeg(QSize(64, 48)), MimeType::jpg}, QSizeF(64, 48), std::nullopt,
                    std::nullopt, true);
        // This span must be left exactly once. saveAndUpload does so at the end of its run; a test
        // that never starts a run has to leave the group itself.
        s->enterGroup("3");
        s->state = GuestSession::State::allMediaFinalized;
        return s;
    }
    // Runs the upload step to its very end and returns false on a timeout. The caller must not add
    // or drop owners of the session meanwhile, because the owner count is part of the end
    // condition.
    bool saveAndUploadAndWait(const std::shared_ptr<GuestSession>& s) {
        std::atomic<int> created{0};
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            GuestSession::fileUploadsCreatedNotification, nullptr, nullptr, [&](const platform::Notification&) { ++created; });
        // The run holds the session until its last step (the notice) is done.
        const long held = s.use_count();
        s->uploads.saveAndUpload();
        // An empty group alone is not enough, since the notice may still be to come. The owner
        // count falling back to its starting value shows that the run has let go as well.
        bool ok = testsupport::spinUntil(
            [&] { return s->guestSessionDispatchGroup.count() == 0 && s.use_count() == held; }, 60000);
        // What the run handed to main (the library records) runs before this.
        bool passed = false;
        platform::DispatchQueue::main()->async([&] { passed = true; });
        // The spin stands before ok in the expression, so main is drained even when the first wait
        // failed; the block queued above refers to a local of this function.
        ok = testsupport::spinUntil([&] { return passed; }) && ok;
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        // Added up after the observer is removed, so the total covers every run a test makes, not
        // just the last.
        notifications += created;
        return ok;
    }

    struct Upload {
        UploadRequest request;
        QUrl fileUrl;
        Actions::ActionPtr action;
        std::function<void(const UploadAnswer&)> ready;
    };
    struct Send {
        SendRequest request;
        Actions::ActionPtr action;
    };
    std::mutex mutex;
    std::vector<Upload> uploads;
    std::vector<Send> sends;
    std::vector<PhotoMediaRecord> added;
    QStringList updated;
    int notifications = 0;
    std::optional<qint64> deviceIdCount = 7;
    std::shared_ptr<OneQueue> provider = std::make_shared<OneQueue>();
    std::shared_ptr<Actions::ActionSerializer> serializer;
    std::shared_ptr<Actions::ActionQueues> queues;
    std::shared_ptr<Actions::ActionProcessor> processor;
};

TEST_F(UploadTest, SinglePhotosGoUpOnlyWhenOriginalsAreWanted) {
    // Two stills and a collage make three files. With originals off, the photo types send up the
    // collage alone (1); with originals on, photo sends all 3. Boomerang sends 3 even with
    // originals off, so the rule does not apply to it.
    struct Case {
        CT type;
        bool originals;
        size_t uploads;
    };
    for (const Case c : {Case{CT::photo, false, 1}, Case{CT::photo, true, 3}, Case{CT::aiPhoto, false, 1},
                         Case{CT::boomerang, false, 3}}) {
        // Changed before the session is made, because a session carries its own eventSettings,
        // which the share-items test edits directly.
        Event::cache()[eventId].settings.uploadOriginals = c.originals;
        uploads.clear();
        auto s = finalised(c.type, 2, true);
        ASSERT_TRUE(saveAndUploadAndWait(s));
        EXPECT_EQ(uploads.size(), c.uploads) << rawValue(c.type).toStdString() << c.originals;
        EXPECT_TRUE(uploads.back().request.isCollage);
        // The flag has to agree with the uploads really made: a single held back by the originals
        // rule keeps uploadCreated false.
        size_t created = 0;
        for (const auto& f : s->filesToUpload) created += f->uploadCreated ? 1 : 0;
        EXPECT_EQ(created, c.uploads);
    }
}

TEST_F(UploadTest, AnUploadCarriesTheFileAndSessionFacts) {
    Template t = Template::blankOneShot(QString("u"), QSizeF(10, 10));
    t.id = "tpl";
    auto s = makeSession(CT::video, t);
    // Declared as PNG, so the JPEG content type checked below can't simply be the type of the
    // produced media passed through.
    produce(s, GuestSession::MediaData{jpeg(QSize(32, 24)), MimeType::png}, QSizeF(32, 24));
    s->enterGroup("3");
    s->state = GuestSession::State::allMediaFinalized;
    ASSERT_TRUE(saveAndUploadAndWait(s));
    ASSERT_EQ(uploads.size(), 1u);
    const UploadRequest& r = uploads[0].request;
    const auto& file = s->filesToUpload[0];
    EXPECT_EQ(r.tenantId, "tenant");
    EXPECT_EQ(r.galleryId, "gallery");
    EXPECT_EQ(r.filenameNoPathNoExtension, file->filename);
    EXPECT_EQ(r.contentType, MimeType::jpg);  // the prepared copy is JPEG
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.guestSessionUuid, s->guestSessionUuid);
    EXPECT_EQ(r.deviceIdCount, 7);
    EXPECT_EQ(r.eventName, "Gala");
    EXPECT_EQ(r.eventId, QString(eventId));
    EXPECT_EQ(r.eventIdUser, QString("gala-1"));
    EXPECT_EQ(r.templateId, QString("tpl"));
    EXPECT_EQ(r.captureType, CT::video);
    EXPECT_EQ(r.createdDate, s->createdDate);
    // The upload reads the prepared copy at uploadUrl, not the file's original url.
    EXPECT_EQ(uploads[0].fileUrl, *file->uploadUrl());
    // The file refers to its upload weakly. A strong owner, such as the record in uploads, is
    // needed for the lock to give back the action.
    EXPECT_EQ(file->upload.lock(), uploads[0].action);
    EXPECT_EQ(notifications, 1);
    // Saved to the library first, so the store gets its record.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].assetId, *file->assetId);
    EXPECT_EQ(added[0].templateId, "tpl");

    // The gallery's answer fills the session and runs the ready block once.
    int ready = 0;
    s->sessionUrlReadyBlock = [&] { ++ready; };
    // The first answer sets the id and url, runs the block and writes one library record. The
    // second repeats the session facts without a media id and must neither run the block again nor
    // add a record. The checks follow without a wait, so the callback does its work before it
    // returns.
    uploads[0].ready(UploadAnswer{QString("sid"), QString("https://g/s"), QString("m1")});
    uploads[0].ready(UploadAnswer{QString("sid"), QString("https://g/s"), std::nullopt});
    EXPECT_EQ(s->sessionId, QString("sid"));
    EXPECT_EQ(s->sessionUrl, QString("https://g/s"));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(updated, QStringList{*file->assetId + "|sid|https://g/s|m1"});
}

TEST_F(UploadTest, GatesStopUploadsWithTheirLogLines) {
    struct Case {
        std::function<void()> set;
        QString line;
    };
    // Preview mode and the disabled setting share one log line, while a missing device count has
    // its own. Each entry closes a single gate.
    const std::vector<Case> cases = {
        {[] { Current::setIsPreviewMode(true); }, "because preview-mode or brismere not enabled"},
        {[this] { Event::cache()[eventId].settings.brismereEnabled = false; }, "because preview-mode or brismere not enabled"},
        {[this] { deviceIdCount.reset(); }, " no file.url / deviceIdCount, no-op"},
    };
    for (const Case& c : cases) {
        // A new log tail for each case, since two cases expect the same line and must each find it
        // exactly once.
        LogTail log;
        c.set();
        auto s = finalised(CT::video, 1, false);
        // A closed gate must still leave the session's span; otherwise the group would never empty
        // and this wait would fail.
        ASSERT_TRUE(saveAndUploadAndWait(s));
        // All gates are opened again before the next case, so that each one is stopped by its own
        // gate alone.
        Current::setIsPreviewMode(false);
        Event::cache()[eventId].settings.brismereEnabled = true;
        deviceIdCount = 7;
        EXPECT_EQ(log.count(c.line), 1) << c.line.toStdString();
        // No upload, so an early send stays pending.
        s->uploads.sendToGuest({"guest@example.com"}, std::nullopt, nullptr);
        EXPECT_EQ(s->pendingSends.size(), 1u);
    }
    EXPECT_TRUE(uploads.empty());
    EXPECT_TRUE(sends.empty());
    LogTail log;
    Event::cache()[eventId].settings.uploadOriginals = false;
    // One still without a collage leaves nothing to upload when originals are off. This gate
    // judges the single file, whereas the three above stop a video session, to which the originals
    // rule does not apply.
    auto s = finalised(CT::photo, 1, false);
    ASSERT_TRUE(saveAndUploadAndWait(s));
    EXPECT_EQ(log.count("because this photo isn't a collage and uploadOriginals is false"), 1);
}

TEST_F(UploadTest, AnEarlySendWaitsAndGoesAfterEveryUpload) {
    LogTail log;
    auto s = finalised(CT::boomerang, 2, false);
    int alerts = 0;
    // Called before any upload exists, so the request goes to pendingSends and no send action is
    // made yet. The run below releases it.
    s->uploads.sendToGuest({"first@example.com", "anna.smith@example.com"}, QString("+41 79 123 45 67"),
                   [&](SMSFailureReason, QString) { ++alerts; });
    EXPECT_EQ(log.count("GuestSession sendToGuest(): will try again later after files are uploaded"), 1);
    EXPECT_TRUE(sends.empty());
    ASSERT_TRUE(saveAndUploadAndWait(s));
    ASSERT_EQ(uploads.size(), 2u);
    ASSERT_EQ(sends.size(), 1u);
    const SendRequest& r = sends[0].request;
    EXPECT_EQ(r.email, (QStringList{"first@example.com", "anna.smith@example.com"}));
    EXPECT_EQ(r.phoneNumber, QString("+41 79 123 45 67"));
    EXPECT_EQ(r.guestSessionUuid, s->guestSessionUuid);
    EXPECT_EQ(r.version, 1);
    // The send depends on both upload actions, so the guest isn't sent a link before the files are
    // up. A dependency on the last upload alone would not be enough.
    const auto deps = sends[0].action->dependencies();
    EXPECT_EQ(deps.size(), 2u);
    for (const auto& u : uploads)
        EXPECT_NE(std::find(deps.begin(), deps.end(), u.action), deps.end());
    EXPECT_TRUE(s->pendingSends.empty());
    // One send to two addresses and a phone number leaves a single completed entry, the last
    // e-mail address.
    EXPECT_EQ(s->completedActions, std::vector{GuestActionCompleted::email("anna.smith@example.com")});

    // Sent at once now that uploads exist.
    s->uploads.sendToGuest({}, QString("+1 555 0100"), nullptr);
    EXPECT_EQ(sends.size(), 2u);
    // Contact data never reaches the log in full.
    EXPECT_EQ(log.count("anna.smith@example.com"), 0);
    // Searches for part of the number, so a log line that masks just the country code would still
    // be caught.
    EXPECT_EQ(log.count("123 45 67"), 0);
    EXPECT_EQ(log.count("555 0100"), 0);
    // Once when asked, once when released.
    EXPECT_EQ(log.count("GuestSession sendToGuest(): email=f***@example.com,a***@example.com, phoneNumber=***67"), 2);
    EXPECT_EQ(alerts, 0);
}

// A guest told their e-mail is on its way: the session is done only once
// the action queue has its uploads and the send on disk, so a kill right
// after the guest's Done keeps them.
TEST_F(UploadTest, ASessionIsDoneOnlyOnceItsUploadsAndSendAreOnDisk) {
    auto s = finalised(CT::boomerang, 2, false);
    s->uploads.sendToGuest({"guest@example.com"}, std::nullopt, nullptr);
    // The action queue's disk is held up until the test lets it go.
    std::promise<void> letGo;
    // Blocks the serializer's queue, so no action can be written until the promise is kept. The
    // wait is capped, and if an assertion ends the test early, destroying the promise makes the
    // future ready and frees the queue.
    serializer->queue()->async([held = letGo.get_future().share()] { held.wait_for(std::chrono::seconds(60)); });
    std::atomic<bool> finished{false};
    // Minus one means the done callback has not run, which differs from a session that ended with
    // 0 actions stored.
    std::atomic<int> onDiskWhenDone{-1};
    s->uploads.saveAndUpload();
    s->done();
    s->whenDone(nullptr, [&] {
        // Counted inside the callback, at the moment the session reports done; a count taken later
        // could hide a write that came too late.
        onDiskWhenDone = serializer->countOfActionsOnDisk();
        finished = true;
    });
    // The uploads and the send wait for the disk (or the session ended first).
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished || s->guestSessionDispatchGroup.count() >= 3; }, 30000));
    EXPECT_FALSE(finished) << "the session was done before its actions were kept";
    letGo.set_value();
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished.load(); }, 30000));
    // Two uploads plus the released send. They stay on disk because the processor is offline and
    // runs none of them.
    EXPECT_EQ(onDiskWhenDone, 3);
    EXPECT_EQ(uploads.size(), 2u);
    EXPECT_EQ(sends.size(), 1u);
    EXPECT_TRUE(s->pendingSends.empty());
}

TEST_F(UploadTest, AnAbortedSessionLeavesItsSpanOnceAndKeepsItsSends) {
    auto s = finalised(CT::video, 1, false);
    s->uploads.sendToGuest({"a@example.com"}, std::nullopt, nullptr);
    // Set before the run starts, so saveAndUpload meets a session that has already ended. It must
    // leave the span but release no send and post no notice.
    s->state = GuestSession::State::done;
    ASSERT_TRUE(saveAndUploadAndWait(s));
    // A span that was not left would show here as 1 and would hold back the notify below.
    EXPECT_EQ(s->guestSessionDispatchGroup.count(), 0);
    EXPECT_EQ(s->pendingSends.size(), 1u);
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(notifications, 0);
    // The group still notifies, so waits for the session end.
    std::atomic<bool> drained{false};
    s->guestSessionDispatchGroup.notify(platform::DispatchQueue::global(), [&] { drained = true; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return drained.load(); }));
}

TEST_F(UploadTest, DataCollectionSendsOnceByEmailBeforeText) {
    const auto answer = [](DataCollectionType type, QString value) {
        DataCollectionQuestion q;
        q.type = type;
        return std::make_shared<DataCollectionAnswer>(q, std::optional(value));
    };
    auto s = finalised(CT::video, 1, false);
    // The uploads are made first, so an auto-send goes out at once; without them it would wait in
    // pendingSends and sends would stay empty for the wrong reason.
    ASSERT_TRUE(saveAndUploadAndWait(s));
    const Event event = Event::cache()[eventId];

    // No answers yet: the one chance is used up.
    s->uploads.dataCollectionAutoSend(event);
    DataCollectionResponse both;
    // The phone answer stands first in the list, so the e-mail chosen below shows that the choice
    // doesn't follow list order.
    both.responses = {answer(DataCollectionType::phoneNumber, "+41790000000"),
                      answer(DataCollectionType::email, "g@example.com")};
    s->dataCollectionResponse = both;
    s->uploads.dataCollectionAutoSend(event);
    EXPECT_TRUE(sends.empty());

    // A new session, because the one chance belongs to the session. Two calls in a row give one
    // send.
    auto t = finalised(CT::video, 1, false);
    ASSERT_TRUE(saveAndUploadAndWait(t));
    t->dataCollectionResponse = both;
    t->uploads.dataCollectionAutoSend(event);
    t->uploads.dataCollectionAutoSend(event);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].request.email, QStringList{"g@example.com"});
    EXPECT_FALSE(sends[0].request.phoneNumber);
    EXPECT_EQ(t->completedActions, std::vector{GuestActionCompleted::email("g@example.com")});

    // Text only when e-mail is not offered.
    Event smsOnly = event;
    smsOnly.settings.actions = {"sms"};
    auto u = finalised(CT::video, 1, false);
    ASSERT_TRUE(saveAndUploadAndWait(u));
    u->dataCollectionResponse = both;
    u->uploads.dataCollectionAutoSend(smsOnly);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_TRUE(sends[1].request.email.isEmpty());
    EXPECT_EQ(sends[1].request.phoneNumber, QString("+41790000000"));
}

// Sources are added from weakest to strongest and none is removed, so each check shows the new one
// winning over all those before it. Without a current session there is no target.
TEST_F(UploadTest, SendTargetPrefersPendingThenDoneThenAnswers) {
    EXPECT_FALSE(GuestSessionUploads::currentSendTarget());
    auto s = makeSession();
    Current::setGuestSession(s);
    DataCollectionResponse r;
    DataCollectionQuestion email, phone;
    email.type = DataCollectionType::email;
    phone.type = DataCollectionType::phoneNumber;
    r.responses = {std::make_shared<DataCollectionAnswer>(email, QString("form@x.y")),
                   std::make_shared<DataCollectionAnswer>(phone, QString("+100"))};
    s->dataCollectionResponse = r;
    // With both answers given the phone number comes back, unlike the auto-send, which prefers
    // e-mail.
    EXPECT_EQ(GuestSessionUploads::currentSendTarget(), QString("+100"));
    s->completedActions = {GuestActionCompleted::sms("+200")};
    EXPECT_EQ(GuestSessionUploads::currentSendTarget(), QString("+200"));
    s->takeMoreData = TakeMoreData(0, 0, {GuestActionCompleted::email("old@x.y")}, {}, 0);
    EXPECT_EQ(GuestSessionUploads::currentSendTarget(), QString("old@x.y"));
    s->pendingSends = {GuestSession::PendingSend{{}, QString("+300"), nullptr}};
    EXPECT_EQ(GuestSessionUploads::currentSendTarget(), QString("+300"));
    s->pendingSends.push_back(GuestSession::PendingSend{{"p@x.y"}, std::nullopt, nullptr});
    EXPECT_EQ(GuestSessionUploads::currentSendTarget(), QString("p@x.y"));
    // The current session is global state, and this test itself begins by expecting none.
    Current::setGuestSession(nullptr);
}

class CameraRollTest : public UploadTest {
protected:
    // Builds a file in the state the camera-roll save expects: an original plus an upload copy on
    // disk, with uploadUrl set. Only the copy's file name goes to writeFile, so uploadUrlFor has
    // to point into the folder writeFile uses.
    GuestSessionFile::Ptr prepared(const QString& name, bool collage, MimeType type = MimeType::jpg) {
        auto f = GuestSessionFile::make(QUrl::fromLocalFile(writeFile(name, jpeg(QSize(8, 6)))),
                                        QFileInfo(name).completeBaseName(), collage, QSizeF(8, 6), type);
        const QString upload = uploadUrlFor(f->url).toLocalFile();
        writeFile(QFileInfo(upload).fileName(), jpeg(QSize(8, 6)));
        f->setUploadUrl(QUrl::fromLocalFile(upload));
        return f;
    }
    // True only if the completion ran exactly once. A completion dropped without a call also lets
    // the marker expire, but then calls is 0 and the result is false.
    bool save(const std::vector<GuestSessionFile::Ptr>& files) {
        std::atomic<int> calls{0};
        // Gone with the last copy of the completion: no call can follow.
        auto marker = std::make_shared<int>(0);
        const std::weak_ptr<int> gone = marker;
        GuestSessionUploads::saveFilesToCameraRoll(files, nullptr, [&calls, marker] { ++calls; });
        // Drops the test's own reference; while it lived, the weak pointer could never expire.
        marker.reset();
        const bool ok = testsupport::spinUntil([&] { return gone.expired(); });
        return ok && calls == 1;
    }
    // Sorted, so that comparisons don't depend on the order in which the library lists its assets.
    QStringList assets() const {
        QStringList out;
        for (const auto& a : platform::PhotoLibrary::shared().assets()) out << a.localIdentifier;
        out.sort();
        return out;
    }
};

TEST_F(CameraRollTest, UploadCopiesLandInTheEventAlbumsAndSetTheAssetId) {
    Current::setEventAlbums(QString("Gala"), QString("Gala - Templates only"));
    auto photo = prepared("c_1.jpg", false);
    auto collage = prepared("c_2.jpg", true);
    // Two ways to be passed over: this file is flagged, the next has no uploadUrl. Neither gets an
    // asset id, and neither stops the others from being saved.
    auto skipped = prepared("c_3.jpg", false);
    skipped->doNotSaveToCameraRoll = true;
    auto unprepared = GuestSessionFile::make(QUrl::fromLocalFile(writeFile("c_4.jpg", jpeg(QSize(8, 6)))), "c_4",
                                             false, std::nullopt, MimeType::jpg);
    ASSERT_TRUE(save({photo, collage, skipped, unprepared}));
    EXPECT_EQ(photo->assetId, QString("Gala/c_1-upload.jpg"));
    // The collage is saved in both albums, but its asset id names the copy in the main one.
    EXPECT_EQ(collage->assetId, QString("Gala/c_2-upload.jpg"));
    EXPECT_FALSE(skipped->assetId);
    EXPECT_FALSE(unprepared->assetId);
    // The templates album sorts first because a space comes before a slash. Three assets come from
    // two files, as the collage counts twice.
    EXPECT_EQ(assets(), (QStringList{"Gala - Templates only/c_2-upload.jpg", "Gala/c_1-upload.jpg", "Gala/c_2-upload.jpg"}));

    // Without both albums: saved without album.
    Current::setEventAlbums(QString("Gala"), std::nullopt);
    auto loose = prepared("c_5.jpg", true);
    ASSERT_TRUE(save({loose}));
    EXPECT_EQ(loose->assetId, QString("c_5-upload.jpg"));
    Current::setEventAlbums(std::nullopt, std::nullopt);
}

TEST_F(CameraRollTest, DisabledSavingCompletesAtOnceWithNothingSaved) {
    struct Case {
        std::optional<bool> device;
        std::optional<bool> global;
        bool saved;
    };
    // The device setting decides when it is present, so false there wins over a global true. When
    // it is absent the global value counts.
    for (const Case c : {Case{true, std::nullopt, false}, Case{std::nullopt, true, false}, Case{false, true, true}}) {
        DeviceSettings device;
        device.cameraRollDisabled = c.device;
        DeviceSettingsGlobal global;
        global.cameraRollDisabled = c.global;
        Current::setDeviceSettings(device);
        Current::setDeviceSettingsGlobal(global);
        auto f = prepared(QString("d_%1.jpg").arg(c.saved), false);
        // The completion must run once even when saving is disabled, since the caller's next step
        // hangs on it.
        ASSERT_TRUE(save({f}));
        EXPECT_EQ(f->assetId.has_value(), c.saved);
    }
    Current::setDeviceSettings(std::nullopt);
    Current::setDeviceSettingsGlobal(std::nullopt);
}

TEST_F(CameraRollTest, AFailedChangeLeavesEveryAssetIdAbsent) {
    LogTail log;
    auto good = prepared("f_1.jpg", false);
    auto gone = prepared("f_2.jpg", false);
    // The uploadUrl stays set while its file is gone, so this file is not skipped as unprepared
    // but makes the library change fail.
    QFile::remove(gone->uploadUrl()->toLocalFile());
    ASSERT_TRUE(save({good, gone}));
    // The batch is one change: the intact file loses out with the missing one, and the error is
    // logged once for both.
    EXPECT_FALSE(good->assetId);
    EXPECT_FALSE(gone->assetId);
    EXPECT_EQ(log.count("GuestSession mediaProduced: ERROR could not save media to Camera Roll - "), 1);
}

TEST_F(UploadTest, ShareItemsFollowTheOriginalsRuleWithCarriedTakesFirst) {
    const auto items = [](const std::shared_ptr<GuestSession>& s) {
        // An optional tells an answer that never came from an empty list. On a timeout the helper
        // returns an empty list, so the callers' size checks fail instead of reading a missing
        // value.
        std::optional<std::vector<std::shared_ptr<DataItemSource>>> out;
        s->uploads.shareItems([&](std::vector<std::shared_ptr<DataItemSource>> list) {
            EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
            out = std::move(list);
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return out.has_value(); }));
        return out.value_or(std::vector<std::shared_ptr<DataItemSource>>{});
    };
    Event::cache()[eventId].settings.uploadOriginals = false;
    auto photo = finalised(CT::photo, 3, true);
    auto shared = items(photo);
    ASSERT_EQ(shared.size(), 1u);
    // The item points at the original url, not at a prepared copy; no upload run has been made
    // here.
    EXPECT_EQ(shared[0]->url, photo->filesToUpload.back()->url);
    EXPECT_EQ(shared[0]->uti, "public.jpeg");
    EXPECT_FALSE(shared[0]->data);
    // Changed on the session itself. The list is worked out anew for each call, so the same
    // session now gives 3 singles and the collage.
    photo->eventSettings.uploadOriginals = true;
    EXPECT_EQ(items(photo).size(), 4u);

    auto video = finalised(CT::video, 2, false);
    // This file is never written to disk: building the list needs just its url and type.
    auto carried = GuestSessionFile::make(QUrl::fromLocalFile(dir.filePath("old.mp4")), "old", false, std::nullopt,
                                          MimeType::mp4);
    video->takeMoreData = TakeMoreData(0, 1, {}, {carried}, 0);
    auto list = items(video);
    // One carried take and two own files. Originals are still off in the event, which doesn't hold
    // back a video session.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->url, carried->url);
    EXPECT_EQ(list[0]->uti, "public.mpeg-4");
    // No upload run leaves these spans, so the test balances the enterGroup calls made in
    // finalised.
    video->guestSessionDispatchGroup.leave();
    photo->guestSessionDispatchGroup.leave();
}

TEST(DataItemSourceTest, BytesWinOverTheFileAndTheTypeIsAlwaysReported) {
    const DataItemSource both(QByteArray("jpeg"), QUrl::fromLocalFile("/m/a.jpg"), "public.jpeg");
    EXPECT_EQ(both.item("mail"), std::optional<DataItemSource::Item>(QByteArray("jpeg")));
    // The placeholder tells the share sheet the kind of item, not its content: empty bytes when
    // there is data, a file url otherwise.
    EXPECT_EQ(both.placeholderItem(), DataItemSource::Item(QByteArray()));
    const DataItemSource file(std::nullopt, QUrl::fromLocalFile("/m/a.mp4"), "public.mpeg-4");
    EXPECT_EQ(file.item("x"), std::optional<DataItemSource::Item>(QUrl::fromLocalFile("/m/a.mp4")));
    // With neither bytes nor a file there is no item, yet the placeholder and the type are still
    // given, so a caller has to check the item itself.
    const DataItemSource none(std::nullopt, std::nullopt, "public.png");
    EXPECT_FALSE(none.item("x"));
    EXPECT_EQ(none.placeholderItem(), DataItemSource::Item(QUrl::fromLocalFile("/tmp")));
    EXPECT_EQ(none.dataTypeIdentifier("any"), "public.png");
    EXPECT_EQ(typeIdentifier(MimeType::heic), "public.heic");
    EXPECT_EQ(typeIdentifier(MimeType::png), "public.png");
}

}  // namespace
