/*
 * Turns the cloud store's completion-based calls into blocking ones that a test can read from top
 * to bottom. Each await function starts an operation with a completion that records the outcome in
 * local variables, then spins the main loop until it has run. Completions are expected on the main
 * thread, so that is where the wait has to happen. The fixture supplies the database these calls
 * work on and drops it again after the test.
 */
#pragma once
// Shared helpers of the cloud store tests: an app with its own database
// file per test, and waits on the main loop for completions.

#include "platform/cloud/CloudApp.h"
#include "platform/cloud/CollectionReference.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/QuerySnapshot.h"
#include "testsupport/MainLoop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <gtest/gtest.h>

// googletest finds this by argument-dependent lookup, so it has to stay in the global namespace,
// where QString is declared.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace cloudtest {

using namespace platform::cloud;

inline bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A fresh app (and database file) for every test.
class CloudTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        appName = QStringLiteral("%1.%2").arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()));
        // The counter is shared by the tests of the process, so no two SetUp calls get the same
        // project ID: the first is test-1, the next test-2.
        static int counter = 0;
        options.projectID = QStringLiteral("test-%1").arg(++counter);
        options.appID = QStringLiteral("1:test:linux");
        app = CloudApp::configure(appName, options);
        db = Database::database(app);
    }
    // The handles go before the app is removed by name. A test may call this itself to simulate a
    // restart, as long as it configures app and db again afterwards.
    void TearDown() override {
        db.reset();
        app.reset();
        CloudApp::remove(appName);
    }

    QString appName;
    CloudOptions options;
    std::shared_ptr<CloudApp> app;
    std::shared_ptr<Database> db;
};

// Returns the write's error, or empty on success, which is why callers assert with ASSERT_FALSE. A
// wait that gives up also returns empty, but the failed EXPECT_TRUE still marks the test as
// failed.
inline std::optional<platform::Error> awaitWrite(const std::function<void(WriteCompletion)>& start) {
    bool done = false;
    std::optional<platform::Error> error;
    start([&](const std::optional<platform::Error>& e) {
        EXPECT_TRUE(onMainThread());
        error = e;
        done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
    return error;
}

inline std::optional<platform::Error> awaitSet(const DocumentReference& ref, const QVariantMap& data, const SetOptions& options = {}) {
    return awaitWrite([&](WriteCompletion c) { ref.setData(data, options, c); });
}

template <class Snapshot>
struct Result {
    std::optional<Snapshot> snapshot;
    std::optional<platform::Error> error;
};

// Waits for a read that hands (optional snapshot, optional error) to its completion.
template <class Snapshot, class Start>
Result<Snapshot> awaitRead(const Start& start) {
    bool done = false;
    Result<Snapshot> r;
    start([&](const std::optional<Snapshot>& s, const std::optional<platform::Error>& e) {
        EXPECT_TRUE(onMainThread());
        r = {s, e};
        done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
    return r;
}

inline Result<DocumentSnapshot> awaitGet(const DocumentReference& ref) {
    return awaitRead<DocumentSnapshot>([&](DocumentCompletion c) { ref.getDocument(c); });
}

inline Result<QuerySnapshot> awaitQuery(const Query& query) {
    return awaitRead<QuerySnapshot>([&](QueryCompletion c) { query.getDocuments(c); });
}

// A failed read and a document without fields both come back as an empty map; the expectation on
// the error tells them apart.
inline QVariantMap awaitData(const DocumentReference& ref) {
    auto r = awaitGet(ref);
    EXPECT_FALSE(r.error) << (r.error ? r.error->localizedDescription().toStdString() : "");
    return r.snapshot ? r.snapshot->data() : QVariantMap();
}

inline QStringList ids(const QList<DocumentSnapshot>& documents) {
    QStringList out;
    for (const auto& d : documents) out.append(d.documentID());
    return out;
}

inline QStringList ids(const QuerySnapshot& snapshot) { return ids(snapshot.documents()); }

// Text without a Z or an offset is parsed as local time before the conversion, so the result would
// depend on the machine's time zone.
inline QVariant ts(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC(); }

}  // namespace cloudtest
