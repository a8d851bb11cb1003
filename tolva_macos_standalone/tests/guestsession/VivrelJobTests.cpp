// The AI portrait exchange: its records, the rendering of the upload, and
// jobs run by the processor against the backend service's job runner.

#include "VivrelTestSupport.h"
#include "backend/VivrelRequests.h"
#include "guestsession/GuestSessionActions.h"
#include "guestsession/GuestSessionSeams.h"
#include "model/MediaLayer.h"

#include <QJsonArray>
#include <QTimeZone>

namespace vivreltest {
namespace {

// Takes a portrait job from its encoded records to the JPEG it leaves in the guest session. The
// record and rendering tests call decode, encode and the drawing functions directly, with this
// function supplying a complete job document that the cases then alter. The session tests run a
// VivrelProcessor through its fixed order: startJob uploads, listen follows the job document, and
// the backend's runner is moved on by runJobToEnd or advanceClock until the listener reports a
// result. A script for the runner is set before the job starts, and the session's files are read
// while its lock is held.
QVariantMap jobDoc() {
    return {{"uid", "u"},          {"eventId", "e"},          {"aspectRatio", QVariantList{900, 900}},
            {"filterName", "oil"}, {"personType", "woman"},   {"guestSessionUuid", "g"},
            {"status", "queued"},  {"wait", "short"}};
}

TEST(VivrelRecords, JobDocumentRefusesWhatItMustAndReadsPendingDateAsAbsent) {
    struct Case {
        const char* name;
        std::function<void(QVariantMap&)> change;
        bool decodes;
    };
    // An unknown word in an enumerated field refuses the whole document instead of falling back to
    // a default. An optional field may be absent, as "imageUrl" and "initialWait" are in the
    // complete case, but a value of the wrong kind still refuses. A null date is the exception and
    // reads as absent.
    const Case cases[] = {
        {"complete", [](QVariantMap&) {}, true},
        {"unknown status", [](QVariantMap& d) { d["status"] = "paused"; }, false},
        {"no wait", [](QVariantMap& d) { d.remove("wait"); }, false},
        {"unknown wait", [](QVariantMap& d) { d["wait"] = "medium"; }, false},
        {"unknown person", [](QVariantMap& d) { d["personType"] = "cat"; }, false},
        {"no uid", [](QVariantMap& d) { d.remove("uid"); }, false},
        {"ratio not numbers", [](QVariantMap& d) { d["aspectRatio"] = QVariantList{"a", 1}; }, false},
        {"unknown initial wait", [](QVariantMap& d) { d["initialWait"] = "soon"; }, false},
        {"pending date", [](QVariantMap& d) { d["createdDate"] = QVariant(); }, true},
        {"imageUrl not text", [](QVariantMap& d) { d["imageUrl"] = 5; }, false},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh document, so the changes do not add up.
        QVariantMap data = jobDoc();
        c.change(data);
        EXPECT_EQ(VivrelJobDoc::decode(data).has_value(), c.decodes) << c.name;
    }
    QVariantMap dated = jobDoc();
    dated["createdDate"] = QVariant();
    EXPECT_FALSE(VivrelJobDoc::decode(dated)->createdDate);
    dated["createdDate"] = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    EXPECT_EQ(VivrelJobDoc::decode(dated)->createdDate, QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    // Encoding writes no absent key and reads back the same.
    const auto doc = VivrelJobDoc::decode(jobDoc());
    EXPECT_EQ(doc->encode(), jobDoc());
}

TEST(VivrelRecords, RequestBodies) {
    // An unset optional must leave its key out of the body altogether; comparing whole objects
    // would show a null value as a difference.
    VivrelProcessRequest bare{"job-1", std::nullopt, std::nullopt};
    EXPECT_EQ(bare.encode(), (QJsonObject{{"docId", "job-1"}}));
    VivrelProcessRequest mail{"job-1", QString("a@b.c"), std::nullopt};
    EXPECT_EQ(mail.encode(), (QJsonObject{{"docId", "job-1"}, {"email", "a@b.c"}}));
    EXPECT_EQ(VivrelCancelRequest{"job-2"}.encode(), (QJsonObject{{"docId", "job-2"}}));
    // "docId" is required and has to be text: neither an empty object nor the number 3 is
    // accepted.
    EXPECT_FALSE(VivrelImageResponse::decode(QJsonObject{}));
    EXPECT_FALSE(VivrelImageResponse::decode(QJsonObject{{"docId", 3}}));
    EXPECT_EQ(VivrelImageResponse::decode(QJsonObject{{"docId", "x"}})->docId, "x");

    VivrelImageRequest r;
    r.guestSessionUuid = "g", r.tenantId = "t", r.galleryId = "ga", r.aspectRatio = {900, 900}, r.eventId = "e";
    r.filterName = "oil", r.image = "AAAA", r.personType = VivrelPersonType::boy, r.templateId = "tp";
    r.sourceFilename = "f.jpg", r.sourceShutterDate = "2026-12-15T09:00:00Z";
    const QJsonObject body = r.encode();
    // Eleven fields are set above and eleven keys come out, so none is dropped and none is added.
    EXPECT_EQ(body.size(), 11);
    EXPECT_EQ(body["personType"], "boy");
    EXPECT_EQ(body["aspectRatio"], (QJsonArray{900, 900}));
    const auto back = VivrelImageRequest::decode(body);
    ASSERT_TRUE(back);
    // The two records are compared through their encodings, which covers all eleven fields at
    // once.
    EXPECT_EQ(back->encode(), body);
    QJsonObject wrongPerson = body;
    wrongPerson["personType"] = "dog";
    EXPECT_FALSE(VivrelImageRequest::decode(wrongPerson));
}

TEST(VivrelRender, PhotoCoversTheCanvasScaledDownOnly) {
    struct Case {
        QSizeF photo;
        QRectF drawn;
    };
    // The scale is the larger of 1024/width and 1024/height, but at most 1. For 3000 x 2000 it is
    // 0.512, giving 1536 x 1024, and centring puts x at (1024 - 1536) / 2 = -256. For 2000 x 500
    // it would be 2.048, so the photo keeps its size and x is -488. The top edge stays at 0
    // throughout, and the upright 400 x 600 photo stays at the left edge instead of being centred.
    const Case cases[] = {
        {{3000, 2000}, {-256, 0, 1536, 1024}},
        {{2048, 3072}, {0, 0, 1024, 1536}},
        {{2000, 500}, {-488, 0, 2000, 500}},
        {{600, 400}, {212, 0, 600, 400}},
        {{400, 600}, {0, 0, 400, 600}},
        {{1024, 1024}, {0, 0, 1024, 1024}},
        {{0, 500}, {0, 0, 0, 500}},
    };
    for (const Case& c : cases) EXPECT_EQ(VivrelProcessor::drawRect(c.photo), c.drawn) << c.photo.width() << "x" << c.photo.height();

    // Outside a small photo the canvas is opaque black.
    QImage small(600, 400, QImage::Format_RGB32);
    small.fill(Qt::white);
    const QImage canvas = VivrelProcessor::renderCanvas(small);
    EXPECT_EQ(canvas.size(), QSize(1024, 1024));
    // The 600 x 400 photo is drawn at x 212 to 811 and y 0 to 399. The first point lies to the
    // left of it, the second inside it and the third below it.
    EXPECT_EQ(canvas.pixel(100, 100), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(500, 100), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(500, 700), qRgb(0, 0, 0));
    const auto encoded = VivrelProcessor::encodedCanvas(small);
    ASSERT_TRUE(encoded);
    // The image travels as a single line of Base64. Decoding it again shows that the upload holds
    // the full canvas and not the small photo.
    EXPECT_FALSE(encoded->contains('\n'));
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(encoded->toLatin1()), "JPEG").size(), QSize(1024, 1024));
}

TEST(VivrelRender, AspectRatioFromTheFirstMediaSlot) {
    Template t;
    t.sizePixels = QSizeF(1800.4, 1199.5);
    // Both sides are rounded to whole pixels: 1800.4 becomes 1800 and 1199.5 becomes 1200.
    EXPECT_EQ(VivrelProcessor::aspectRatio(t), (QList<qint64>{1800, 1200}));
    MediaLayer noSize;
    // A media layer without a size gives no slot to measure, so the ratio remains that of the
    // whole template.
    t.setLayers({noSize});
    EXPECT_EQ(VivrelProcessor::aspectRatio(t), (QList<qint64>{1800, 1200}));
    t.sizePixels = QSizeF(1800, 1200);
    MediaLayer slot;
    // A layer's size is a fraction of the template: 0.5 of 1800 and 0.75 of 1200 both give 900.
    // The second slot would give 180 x 120, so the result also shows that the first one decides.
    slot.size = QSizeF(0.5, 0.75);
    MediaLayer second;
    second.size = QSizeF(0.1, 0.1);
    t.setLayers({slot, second});
    EXPECT_EQ(VivrelProcessor::aspectRatio(t), (QList<qint64>{900, 900}));
}

// The straight path through the states: virginal, uploaded, listening, done.
TEST_F(VivrelTest, JobFromVirginalToDoneGivesTheSessionOneJpeg) {
    makeSession();
    auto processor = std::make_shared<VivrelProcessor>(session);
    session->vivrelProcessor = processor;
    EXPECT_EQ(processor->currentState().kind, Kind::virginal);
    // Comparing with a filled optional covers two failures, a start that was refused and a start
    // that gave no answer.
    ASSERT_EQ(startJob(processor), std::optional<bool>(true));
    EXPECT_EQ(processor->currentState().kind, Kind::uploaded);
    const auto l = listen(processor);
    ASSERT_TRUE(awaitListening(processor));
    EXPECT_EQ(processor->currentState().document->status, VivrelJobStatus::queued);
    runJobToEnd();
    // The result stays below zero while the job is open; 1 then means a portrait arrived and 0
    // that the job failed.
    ASSERT_TRUE(testsupport::spinUntil([&] { return l->result >= 0; }, 20000));
    EXPECT_EQ(l->result, 1);
    EXPECT_EQ(processor->currentState().kind, Kind::done);
    {
        // The recorded changes are shared with the listener, hence the lock. Only the first and
        // the last are compared, so the test does not depend on how many states were seen in
        // between.
        std::lock_guard lock(l->mutex);
        ASSERT_FALSE(l->changes.empty());
        EXPECT_EQ(l->changes.front(), std::make_pair(VivrelWait::short_, VivrelJobStatus::queued));
        EXPECT_EQ(l->changes.back(), std::make_pair(VivrelWait::short_, VivrelJobStatus::finished));
    }
    auto held = session->hold();
    ASSERT_EQ(session->filesToUpload.size(), 1u);
    const auto file = session->filesToUpload.front();
    // The file pointer has been copied out, so the session is released before the picture is read
    // from disk.
    held.unlock();
    EXPECT_EQ(file->mimeType, MimeType::jpg);
    EXPECT_TRUE(file->uploadCreated);
    EXPECT_EQ(file->doNotSaveToCameraRoll, std::optional<bool>(true));
    // The styled stand-in of the photo at its canvas size.
    EXPECT_EQ(QImage(file->url.toLocalFile()).size(), QSize(1024, 1024));
}

// Stopping a finished processor leaves its state at done, yet the cancellation still has to reach
// the backend. The test therefore looks at the job document and not only at the processor.
TEST_F(VivrelTest, StopCancelsTheJobAlsoAfterDone) {
    makeSession();
    auto processor = std::make_shared<VivrelProcessor>(session);
    session->vivrelProcessor = processor;
    ASSERT_EQ(startJob(processor), std::optional<bool>(true));
    const auto l = listen(processor);
    ASSERT_TRUE(awaitListening(processor));
    runJobToEnd();
    ASSERT_TRUE(testsupport::spinUntil([&] { return l->result >= 0; }, 20000));
    EXPECT_EQ(processor->currentState().kind, Kind::done);
    processor->stop();
    EXPECT_EQ(processor->currentState().kind, Kind::done);
    // The backend marks the job cancelled.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto docs = jobIds();
        return docs.size() == 1 && document({"vivrel", docs.front()}).value_or(QVariantMap()).value("cancelled").toBool();
    }, 15000));
}

TEST_F(VivrelTest, ServerProcessWhileListeningDeliversToTheTargetAndTheSessionSkipsItsSend) {
    // The call through GuestSessionSeams below reaches the processor only by way of these seams.
    VivrelProcessor::installSeams();
    makeSession();
    auto processor = std::make_shared<VivrelProcessor>(session);
    session->vivrelProcessor = processor;
    {
        auto held = session->hold();
        // The address the guest has already used is what the processor passes on as the delivery
        // target, so it must be on the session before the media is declared final.
        session->completedActions.push_back(GuestActionCompleted::email("guest@example.com"));
    }
    setScript({Failure::none, true, 2, 60});
    ASSERT_EQ(startJob(processor), std::optional<bool>(true));
    const auto l = listen(processor);
    ASSERT_TRUE(awaitListening(processor));
    EXPECT_EQ(processor->currentState().document->wait, VivrelWait::long_);
    GuestSessionSeams::shared().vivrelAllMediaIsFinal(processor);
    EXPECT_TRUE(processor->serverProcessInitiated);
    // The session asks this through the action seam to learn that the backend delivers, and then
    // skips its own send.
    EXPECT_TRUE(GuestSessionActions::vivrelServerProcessInitiated()(*processor));
    // The delivery is recorded before the job has been run to its end.
    ASSERT_TRUE(testsupport::spinUntil([&] { return jobIds().size() == 1 && outbox(jobIds().front()).has_value(); }, 15000));
    const auto delivery = *outbox(jobIds().front());
    EXPECT_EQ(delivery.value("deliveries").toLongLong(), 1);
    EXPECT_EQ(delivery.value("email").toString(), "guest@example.com");
    EXPECT_FALSE(delivery.contains("phoneNumber"));
    // The finished job no longer reaches the session.
    runJobToEnd();
    advanceClock(60);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return document({"vivrel", jobIds().front()}).value_or(QVariantMap()).value("status") == "finished";
    }, 15000));
    auto held = session->hold();
    // The job has finished on the backend, but the portrait is not added to the session as well:
    // the guest gets it once, by e-mail.
    EXPECT_TRUE(session->filesToUpload.empty());
}

// A processor that has not started has no job to hand over, so the call must leave the flag unset.
// Were it set, the session would skip its send although nobody else delivers.
TEST_F(VivrelTest, ServerProcessSendsNothingBeforeListening) {
    makeSession();
    auto processor = std::make_shared<VivrelProcessor>(session);
    session->vivrelProcessor = processor;
    processor->allMediaIsFinal();
    EXPECT_FALSE(processor->serverProcessInitiated);
}

TEST_F(VivrelTest, EachScriptedFailureEndsFailedWithItsLogLine) {
    struct Case {
        Failure failure;
        bool startSucceeds;
        const char* logLine;
    };
    const Case cases[] = {
        {Failure::httpError, false, "VivrelProcessor: ERROR on request - "},
        {Failure::noWait, true, "VivrelProcessor listenToDocId: status="},
        {Failure::noImageUrl, true, "VivrelProcessor listenToDocId: ERROR, no imageUrl, or could not make URL obj. imageUrl=nil"},
        {Failure::insecureAddress, true, "VivrelProcessor listenToDocId: ERROR, no imageUrl, or could not make URL obj. imageUrl=file://"},
        {Failure::notAnImage, true, "VivrelProcessor ERROR: could not download, or could not make image from data. Data.count=16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.failure));
        modeltest::LogTail log;
        // The script has to be in place before startJob, since the first case already fails on the
        // request itself.
        setScript({c.failure, false, 2, 4});
        makeSession();
        auto processor = std::make_shared<VivrelProcessor>(session);
        session->vivrelProcessor = processor;
        const auto started = startJob(processor);
        // Checks that an answer came at all; what it said is compared on the next line.
        ASSERT_TRUE(started);
        EXPECT_EQ(*started, c.startSucceeds);
        if (c.startSucceeds) {
            const auto l = listen(processor);
            // Ten seconds outlast the 2 and 4 of the script, so the job has come to its scripted
            // end.
            advanceClock(10);
            ASSERT_TRUE(testsupport::spinUntil([&] { return l->result >= 0; }, 20000));
            EXPECT_EQ(l->result, 0);
        }
        EXPECT_EQ(processor->currentState().kind, Kind::failed);
        if (c.failure == Failure::noWait) EXPECT_EQ(log.count(c.logLine), 0);  // the document never decodes
        else EXPECT_EQ(log.count(c.logLine), 1) << log.text().toStdString();
        auto held = session->hold();
        // Whatever the failure, no file may reach the session, where it would be sent to the
        // guest.
        EXPECT_TRUE(session->filesToUpload.empty());
        held.unlock();
        session->vivrelProcessor.reset();
    }
}

}  // namespace
}  // namespace vivreltest
