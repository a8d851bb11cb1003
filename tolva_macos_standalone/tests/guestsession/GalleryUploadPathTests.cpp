// The upload action's side paths against the backend service on loopback: a
// start before the device is known, a lost data file, a failed storage
// upload and its report, an incomplete announcement reply, an existing
// copy and the guest's data-collection answers.
#include "GalleryLoopbackSupport.h"
#include "tests/model/ModelStoreSupport.h"

#include "Actions/Core/ActionSerializer.h"
#include "guestsession/BrismereUploadV2.h"
#include "model/DataCollectionResponse.h"
#include "platform/cloud/QueryData.h"
#include "testsupport/http/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace tolva;
using platform::cloud::Auth;
using RunResult = Actions::ActionProcessor::ActionRunResult;

namespace {

// The gallery service's announcement endpoint answering with one fixed body.
class AnnouncementServer {
public:
    explicit AnnouncementServer(std::string body) {
        http_.server().Post(".*", [body](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
            res.set_content(body, "application/json");
            res.set_header("Connection", "close");
        });
        EXPECT_TRUE(http_.start()) << "the announcement server did not start";
    }
    QString base() const { return http_.base(); }

private:
    testsupport::LoopbackHttpServer http_;
};

class GalleryUploadPath : public ::testing::Test, protected gallerytest::GalleryLoopbackSetup {
protected:
    void SetUp() override { startGalleryLoopback(); }
    void TearDown() override { stopGalleryLoopback(); }

    BrismereUploadV2::Input input(const QString& name) const { return gallerytest::uploadInput(name); }
    QString mediaFile(const QString& name) const {
        const QString file = dir.filePath(name + ".jpg");
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'p'));
        return file;
    }
    std::shared_ptr<BrismereUploadV2> upload(const BrismereUploadV2::Input& in) {
        return BrismereUploadV2::make(in, mediaFile(in.filenameNoPathNoExtension), QUuid::createUuid());
    }
    RunResult runToEnd(const Actions::ActionPtr& action) {
        std::optional<RunResult> result;
        processor->run(action, {}, [&](auto r) { result = r; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 30000));
        return result.value_or(RunResult::didNotExecuteWithFailure);
    }
    bool archived(const Actions::Action& action) const { return QFile::exists(Actions::ActionSerializer::shared()->archiveURL(action)); }
    std::vector<QVariantMap> galleryDocs(const QStringList& collection) const {
        const auto store = AppContext::current().galleryDatabase()->store();
        platform::cloud::QueryData q;
        q.collection = collection;
        std::vector<QVariantMap> out;
        for (const auto& d : store->queue()->syncResult([&] { return store->runQuery(q, platform::cloud::Store::QueryPath::scan); }).documents)
            out.push_back(d.data);
        return out;
    }
    bool stored(const QString& path) const { return platform::cloud::Storage::storage(galleryApp)->readMetadata(path).has_value(); }

    testsupport::TestEnvironment env;
    QTemporaryDir dir;
};

}  // namespace

// A kiosk restarted before its device record is known (a new device id is
// being made): the stored upload waits, and goes as soon as the device is
// loaded, not after the retry interval (the manual clock stands still).
TEST_F(GalleryUploadPath, StoredUploadsWaitForTheDeviceAndGoOnceItIsLoaded) {
    const auto user = Auth::auth()->currentUser();
    ASSERT_TRUE(user);
    auto& manager = AccountSessionManager::shared();
    manager.authStateDidChange(std::nullopt);  // the account and device are forgotten
    ASSERT_FALSE(manager.device());
    Gallery gallery;
    gallery.id = "g1";
    Gallery::cache().insert("g1", gallery);
    modeltest::LogTail log;

    auto action = upload(input("WAITS"));
    ASSERT_TRUE(action);
    EXPECT_EQ(runToEnd(action), RunResult::didNotExecutePending);
    EXPECT_TRUE(archived(*action));
    EXPECT_GE(log.count("BrismereUploadV2: cannot start because device not loaded yet"), 1);

    manager.authStateDidChange(user);  // the start's sign-in: fetches the account and device
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored("t1/g1/WAITS.jpg") && !archived(*action); }, 30000))
        << log.text().right(3000).toStdString();
    EXPECT_TRUE(manager.device());
    EXPECT_EQ(log.count("BrismereUploadV2: ERROR - no device.id"), 0);
}

// A stored upload that lost its data file fails for good at once, without
// asking for a token.
TEST_F(GalleryUploadPath, AnUploadWithoutItsDataFileFailsForGoodWithoutARequest) {
    modeltest::LogTail log;
    auto action = upload(input("LOST"));
    ASSERT_TRUE(action);
    ASSERT_TRUE(QFile::remove(*Actions::ActionSerializer::shared()->actionDataURL(*action)));
    EXPECT_EQ(runToEnd(action), RunResult::executedWithFailureIsFinal);
    EXPECT_EQ(log.count("BrismereUploadV2: ERROR - no dataURL"), 1);
    EXPECT_EQ(log.count("UploadTokenStatusChecker"), 0);
    EXPECT_FALSE(stored("t1/g1/LOST.jpg"));
    EXPECT_FALSE(archived(*action));
}

// A storage upload that fails is reported to the gallery service with the
// error's details; the upload stays to be retried.
TEST_F(GalleryUploadPath, AFailedStorageUploadIsReportedAndKeptForARetry) {
    modeltest::LogTail log;
    auto in = input("BROKEN");
    in.eventId = "e1";
    auto action = upload(in);
    ASSERT_TRUE(action);
    const QString data = *Actions::ActionSerializer::shared()->actionDataURL(*action);
    ASSERT_TRUE(QFile::remove(data));
    ASSERT_TRUE(QDir().mkdir(data));  // there, but no file to read
    EXPECT_EQ(runToEnd(action), RunResult::executedWithFailureNonFinal);
    EXPECT_EQ(log.count("BrismereUploadV2 upload ERROR in putFile - Error Domain="), 1);
    EXPECT_TRUE(archived(*action));
    EXPECT_FALSE(stored("t1/g1/BROKEN.jpg"));

    const auto reports = galleryDocs({"upload-failures-v1"});
    ASSERT_EQ(reports.size(), 1u);
    const QVariantMap& r = reports[0];
    EXPECT_EQ(r.value("filePath").toString(), "t1/g1/BROKEN.jpg");
    EXPECT_TRUE(r.value("error").toString().contains("cannot read")) << r.value("error").toString().toStdString();
    EXPECT_NE(r.value("code").toString(), "n/a");
    EXPECT_NE(r.value("domain").toString(), "n/a");
    EXPECT_EQ(r.value("userInfoMessage").toString(), r.value("error").toString());
    EXPECT_EQ(r.value("eventId").toString(), "e1");
    EXPECT_EQ(r.value("galleryId").toString(), "g1");
    EXPECT_EQ(r.value("tenantId").toString(), "t1");
    EXPECT_EQ(r.value("uid").toString(), Auth::auth()->currentUser()->uid);
    EXPECT_EQ(r.value("reportedBy").toString(), Auth::auth(galleryApp)->currentUser()->uid);
    ASSERT_TRUE(QDir().rmdir(data));
}

// The report's values without an error, and with one whose response
// details and underlying errors extend it.
TEST_F(GalleryUploadPath, TheFailedUploadReportSaysNoneWithoutAnErrorAndCollectsTheDetailsOfOne) {
    auto action = upload(input("REPORT"));
    ASSERT_TRUE(action);
    const QVariantMap none = action->failedUploadReport(std::nullopt);
    EXPECT_EQ(none.value("error").toString(), "none");
    for (const char* key : {"code", "domain", "userInfoMessage", "eventId"}) EXPECT_EQ(none.value(key).toString(), "n/a") << key;
    EXPECT_EQ(none.value("filePath").toString(), "t1/g1/REPORT.jpg");
    EXPECT_FALSE(none.contains("uid"));
    EXPECT_EQ(none.size(), 9);

    const QVariantMap underlying{{"userInfo", QVariantMap{{platform::Error::LocalizedDescriptionKey, "socket closed"},
                                                          {"ResponseErrorCode", "502"},
                                                          {"ResponseBody", 7}}}};  // no text: skipped
    const platform::Error error("StorageErrorDomain", -13000,
                                QVariantMap{{platform::Error::LocalizedDescriptionKey, "upload failed"},
                                            {"ResponseErrorDomain", "gateway"},
                                            {"ResponseBody", "bad"},
                                            {platform::Error::UnderlyingErrorKey, QVariantList{underlying}}});
    const QVariantMap report = action->failedUploadReport(error);
    EXPECT_EQ(report.value("error").toString(), "upload failed ResponseErrorDomain=gateway ResponseBody=bad UnderlyingResponseErrorCode=502");
    EXPECT_EQ(report.value("code").toString(), "-13000");
    EXPECT_EQ(report.value("domain").toString(), "StorageErrorDomain");
    EXPECT_EQ(report.value("userInfoMessage").toString(), "upload failed, underlyingUserInfoMessage=socket closed");
    EXPECT_EQ(report.value("uid").toString(), Auth::auth()->currentUser()->uid);
}

// An announcement reply without one of its five values: the ready block is
// not called and the upload does not succeed.
TEST_F(GalleryUploadPath, AnIncompleteAnnouncementReplyNeitherTellsNorSucceeds) {
    AnnouncementServer gallery(R"({"sessionUrl":"http://gallery/s1","sessionId":"s1","tenantId":"t1","galleryId":"g1"})");
    for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging})
        APIBrismere::shared().setBaseAddresses(env, {gallery.base(), gallery.base()});
    modeltest::LogTail log;
    auto action = upload(input("HALF"));
    ASSERT_TRUE(action);
    bool told = false;
    action->setSessionUrlReadyBlock([&](const auto&) { told = true; });
    EXPECT_EQ(runToEnd(action), RunResult::executedWithFailureNonFinal);
    EXPECT_FALSE(told);
    EXPECT_EQ(action->output().result, Actions::Action::ActionResult::failureNotFinal);
    EXPECT_FALSE(action->output().sessionUrl);
    EXPECT_EQ(log.count("BrismereUploadV2 callUpload() did not return needed data. Error: nil"), 1);
    EXPECT_TRUE(stored("t1/g1/HALF.jpg"));
    EXPECT_TRUE(archived(*action));
}

// A data copy that exists under the uuid already: no action is made, and
// the copy stays as it was.
TEST_F(GalleryUploadPath, AnExistingDataCopyMakesNoAction) {
    const QUuid uuid = QUuid::createUuid();
    const auto name = Actions::ActionSerializer::shared()->saveActionData("earlier", uuid);
    ASSERT_TRUE(name);
    EXPECT_FALSE(BrismereUploadV2::make(input("TWICE"), mediaFile("TWICE"), uuid));
    QFile copy(Actions::ActionSerializer::shared()->actionDataURL() + "/" + *name);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("earlier"));
}

// The guest's answers go with the announcement as a JSON object and reach
// the guest's session.
TEST_F(GalleryUploadPath, TheGuestsAnswersReachTheSession) {
    DataCollectionQuestion question;
    question.type = DataCollectionType::string;
    question.name = "drink";
    question.text = "Your drink?";
    question.answers = QStringList{"tea", "coffee"};
    DataCollectionResponse response;
    response.createdDate = "2024-05-01T10:00:00+02:00";
    response.responses = {std::make_shared<DataCollectionAnswer>(question, QString("tea")), nullptr};
    auto in = input("ANSWERED");
    in.dataCollectionResponse = response;
    auto action = upload(in);
    ASSERT_TRUE(action);
    ASSERT_EQ(runToEnd(action), RunResult::executedWithSuccess);
    const auto sessions = galleryDocs({"tenants-v1", "t1", "galleries", "g1", "sessions"});
    ASSERT_EQ(sessions.size(), 1u);
    const QVariantMap sent = sessions[0].value("dataCollectionResponse").toMap();
    EXPECT_EQ(sent.value("createdDate").toString(), response.createdDate);
    const QVariantList answers = sent.value("responses").toList();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].toMap().value("answer").toString(), "tea");
    EXPECT_EQ(answers[0].toMap().value("question").toMap().value("answers").toStringList(), (QStringList{"tea", "coffee"}));
    EXPECT_TRUE(answers[1].isNull());
}
