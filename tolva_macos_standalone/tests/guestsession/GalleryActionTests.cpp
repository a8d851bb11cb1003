// The gallery upload and send actions' records, the token reply's error
// handling and the rebuilding of stored actions.
#include "services/LocalNotificationSource.h"
#include "backend/APIBrismere.h"
#include "guestsession/ActionDelegate.h"
#include "guestsession/BrismereSendV2.h"
#include "guestsession/BrismereUploadV2.h"
#include "guestsession/UploadTokenResponse.h"
#include "platform/foundation/Defaults.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Checks how gallery uploads and sends are stored, read back and rebuilt, how replies from the
// gallery backend are decoded, and how requests behave around a sign-in. Records go through JSON
// and back, with single keys removed or spoiled to tell required from optional ones. Where the log
// is the only sign of what happened, a helper turns logging on, captures standard output while a
// piece of work runs, and returns the text.
template <class F>
std::string logged(F body) {
    // Logging has to be on before the body runs or nothing is captured. Afterwards it is switched
    // off whatever it was before.
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    platform::Defaults::standard().setValue(loggingEnabledKey, false);
    return out;
}

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

BrismereUploadV2::Input uploadInput() {
    BrismereUploadV2::Input in;
    in.tenantId = "t1";
    in.galleryId = "g1";
    in.filenameNoPathNoExtension = "GUEST_1";
    // The content type also decides the file extension, which is how "GUEST_1" becomes
    // "GUEST_1.mp4" in the storage path.
    in.contentType = MimeType::mp4;
    in.width = 1080;
    in.height = 1920;
    in.guestSessionUuid = "GUEST";
    in.deviceIdCount = 3;
    // The ampersand, spaces and apostrophe are characters that the cleaning of metadata texts
    // changes.
    in.eventName = "Ann & Bob's party";
    return in;
}

TEST(GalleryActions, UploadRecordsStoreRequiredKeysStrictlyAndOptionalOnesLeniently) {
    testsupport::TestEnvironment env;
    auto in = uploadInput();
    in.shutterDate = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    in.captureType = EventSettings::CaptureType::boomerang;
    const auto back = BrismereUploadV2::Input::fromJson(in.toJson());
    ASSERT_TRUE(back);
    // Comparing the JSON of both sides covers every stored key at once.
    EXPECT_EQ(back->toJson(), in.toJson());
    EXPECT_EQ(back->shutterDate, in.shutterDate);

    // An optional key that is absent or holds an unknown value reads as unset, and the rest of the
    // record survives. A missing required key such as eventName refuses the whole record.
    QJsonObject lenient = in.toJson();
    lenient.remove("shutterDate");
    lenient.insert("captureType", "hologram");
    const auto read = BrismereUploadV2::Input::fromJson(lenient);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->shutterDate);
    EXPECT_FALSE(read->captureType);
    QJsonObject strict = in.toJson();
    strict.remove("eventName");
    EXPECT_FALSE(BrismereUploadV2::Input::fromJson(strict));

    BrismereUploadV2 action(in, std::nullopt, QUuid::createUuid());
    EXPECT_EQ(action.storagePath(), "t1/g1/GUEST_1.mp4");
    // An action that has not run yet already reports a failure that is not final.
    EXPECT_EQ(action.result(), Actions::Action::ActionResult::failureNotFinal);
    QStringList keys;
    for (const auto& [k, v] : action.customMetadata("TOKEN")) keys << k;
    // The list checks the order of the keys too. The shutter date and capture type are among them
    // because this input sets both.
    EXPECT_EQ(keys, (QStringList{"isCollage", "width", "height", "uploadToken", "guestSessionUuid", "skipsStorageTrigger", "deviceIdCount",
                                 "buildNumber", "shutterDate", "captureType", "eventName", "clientFilename"}));
}

// Spaces become underscores while the ampersand and apostrophe are dropped, so "Ann & Bob" keeps
// two underscores in a row. Letters outside ASCII, hyphens and underscores stay. Long texts keep
// their last 100 characters: of 50 a's and 100 b's only the b's remain.
TEST(GalleryActions, MetadataTextsAreCleanedFromTheEnd) {
    struct Case {
        QString in, out;
    } cases[] = {
        {"Ann & Bob", "Ann__Bob"},
        {"Bob's", "Bobs"},
        {"Zoë-Straße_1", "Zoë-Straße_1"},
        {QString(50, 'a') + QString(100, 'b'), QString(100, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(BrismereUploadV2::cleaned(c.in), c.out) << c.in.toStdString();
}

TEST(GalleryActions, TokenRepliesDecideOnRetryWithTheirNotice) {
    testsupport::TestEnvironment env;
    const auto only = UploadTokenResponse::decode(QJsonDocument::fromJson(R"({"uploadToken":"T"})"));
    ASSERT_TRUE(only);
    EXPECT_FALSE(only->error);
    // Unset members are left out of the encoded reply and not written as null.
    EXPECT_EQ(only->encode(), (QJsonObject{{"uploadToken", "T"}}));
    // A token of the wrong type fails the decoding; the number is not turned into text.
    EXPECT_FALSE(UploadTokenResponse::decode(QJsonDocument::fromJson(R"({"uploadToken":1})")));

    // A retry needs both "failRetry" and a reason. "failFinal" with a reason shows the notice but
    // does not retry, and an unknown or missing error does neither.
    struct Case {
        std::optional<QString> error, reason;
        bool retry;
        int notices;
    } cases[] = {
        {"failRetry", "quota", true, 1},
        {"failRetry", std::nullopt, false, 0},
        {"failFinal", "gone", false, 1},
        {"whatever", "x", false, 0},
        {std::nullopt, "x", false, 0},
    };
    for (const auto& c : cases) {
        // The notification source is shared, so notices are counted as a difference. The count is
        // taken before shouldRetryUpload, because that call itself posts the notice.
        const int before = LocalNotificationSource::shared().notifications().size();
        EXPECT_EQ(shouldRetryUpload(c.error, c.reason), c.retry) << c.error.value_or("none").toStdString();
        EXPECT_EQ(LocalNotificationSource::shared().notifications().size() - before, c.notices);
    }
}

TEST(GalleryActions, SendRepliesDecodeOnlyKnownReasonsAndCompleteContents) {
    // All parts of a reply are optional, so an empty object decodes. A part that is present must
    // be complete and known: an unknown reason or an email content without "to" fails the whole
    // reply.
    struct Case {
        const char* body;
        bool decodes;
    } cases[] = {
        {R"({"sessionId":"s","smsContent":{"to":"+49"},"emailContent":{"to":["a@x","b@x"]}})", true},
        {R"({"smsFailureReason":"notAMobileNumber"})", true},
        {R"({})", true},
        {R"({"smsFailureReason":"tooLoud"})", false},
        {R"({"emailContent":{}})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bool(BrismereSendResponse::decode(QJsonDocument::fromJson(c.body))), c.decodes) << c.body;

    BrismereSendV2::Input in;
    in.version = 7;
    in.eventId = "e";
    in.tenantId = "t";
    in.galleryId = "g";
    in.guestSessionUuid = "u";
    in.email = QStringList{"a@example.com"};
    QJsonObject stored = in.toJson();
    // The version is not taken from the record. Neither the 7 set above nor this 9 comes back, and
    // the input reads as version 1.
    stored.insert("version", 9);
    const auto back = BrismereSendV2::Input::fromJson(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, 1);
    stored.remove("eventId");
    EXPECT_FALSE(BrismereSendV2::Input::fromJson(stored));
}

TEST(GalleryActions, StoredActionsAreRebuiltOrRefusedWithContactsMasked) {
    testsupport::TestEnvironment env;
    auto delegate = ActionDelegate::shared();
    const QUuid uuid = QUuid::createUuid();
    const QJsonObject input = uploadInput().toJson();

    Actions::ActionPtr rebuilt;
    const std::string log = logged([&] { rebuilt = delegate->deserialize(Actions::ActionTypes{32}, json({{"type", 32}, {"input", input}}), uuid); });
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->uuid(), uuid);
    // The cast relies on type 32 being rebuilt as an upload action.
    EXPECT_EQ(std::static_pointer_cast<BrismereUploadV2>(rebuilt)->output().result, Actions::Action::ActionResult::failureNotFinal);
    EXPECT_NE(log.find(", *IGNORING"), std::string::npos);

    // Every refused record gives a null action and its own log line, which tells the causes apart.
    // Types 32 and 64 are each known, yet 96, their sum, is not accepted as a type.
    struct Refused {
        qint64 type;
        QByteArray data;
        const char* line;
    } refused[] = {
        {32, json({{"type", 32}, {"input", 5}}), "inputJSON failed, uuid="},
        {32, "not json", "serialization of upload data failed"},
        {96, json({{"type", 96}}), "unknown action type = 96"},
        {64, json({{"type", 64}}), "json decode of send action data failed"},
    };
    for (const auto& r : refused) {
        Actions::ActionPtr none;
        const std::string out = logged([&] { none = delegate->deserialize(Actions::ActionTypes{r.type}, r.data, uuid); });
        EXPECT_FALSE(none) << r.line;
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
    }

    BrismereSendV2::Input send;
    send.eventId = "e";
    send.tenantId = "t";
    send.galleryId = "g";
    send.guestSessionUuid = "u";
    send.email = QStringList{"guest.person@example.com"};
    send.phoneNumber = "+4917612345678";
    Actions::ActionPtr sendAction;
    // A send record is stored flat, unlike an upload, whose fields sit under "input" beside the
    // type.
    const std::string sendLog = logged([&] { sendAction = delegate->deserialize(Actions::ActionTypes{64}, json(send.toJson()), uuid); });
    ASSERT_TRUE(sendAction);
    EXPECT_EQ(sendLog.find("guest.person@example.com"), std::string::npos) << sendLog;
    // The search leaves out the country code, so the number is also found if its prefix is printed
    // differently.
    EXPECT_EQ(sendLog.find("17612345678"), std::string::npos) << sendLog;
    EXPECT_NE(sendLog.find(", s=none"), std::string::npos) << sendLog;
}

TEST(GalleryActions, GalleryRequestsWaitForTheSignInAndEndWhenItFails) {
    testsupport::TestEnvironment env;
    const auto held = std::make_shared<APIBrismere>([](std::function<void(bool)> answer) { answer(true); });
    APIBrismere& client = *held;
    // Both addresses are on the local machine, so a request that did go out would stay there.
    client.setBaseAddresses(GoogleEnvSwitcher::shared().env(), {"http://127.0.0.1:9", "http://127.0.0.1:9"});
    // Ids from outside stay one path segment each.
    const auto prepared = client.prepare(APIBrismere::Endpoint::getMedia("t 1", "g/../x", "m?1"));
    ASSERT_TRUE(prepared);
    // Percent encoding keeps the slashes of "g/../x" from adding path segments or climbing out of
    // the gallery, and the question mark of "m?1" from starting a query.
    EXPECT_EQ(prepared->url, "http://127.0.0.1:9/api-v1/t%201/gallery/g%2F..%2Fx/media/m%3F1");

    struct Answer {
        bool returned = false;
        bool done = false;
        bool synchronous = false;
        std::optional<API::FetcherError> error;
    };
    auto fetch = [&](Answer& a) {
        // The callback writes into the caller's Answer by reference, so that object has to outlive
        // the request. Waiting for done before leaving the test ensures it.
        client.fetch<UploadTokenResponse>(APIBrismere::Endpoint::countMedia("t", "g"), [&a](const auto&, const auto& error) {
            a.done = true;
            // returned is set only after fetch comes back, so finding it still false here means
            // the callback ran inside the call.
            a.synchronous = !a.returned;
            a.error = error;
        });
        a.returned = true;
    };
    Answer signedOut;
    fetch(signedOut);
    ASSERT_TRUE(testsupport::spinUntil([&] { return signedOut.done; }));
    // Even a refusal for lack of a sign-in arrives after fetch has returned, so callers can rely
    // on one order of events.
    EXPECT_FALSE(signedOut.synchronous);
    EXPECT_EQ(signedOut.error->kind, API::FetcherError::Case::notSignedIn);

    // A request made during a sign-in waits for it; a failed sign-in ends it.
    client.setBrismereToken(QString("not-a-token"));
    Answer pending;
    fetch(pending);
    ASSERT_TRUE(testsupport::spinUntil([&] { return pending.done; }));
    EXPECT_EQ(pending.error->kind, API::FetcherError::Case::notSignedIn);
}

}  // namespace
