// The document store over the network with the link gone for a while: the
// service in one network namespace, a kiosk's store in another, joined by a
// veth pair. The kiosk's side of the pair goes down for 30 s while a client
// beside the service writes and the kiosk keeps its own writes; once it is
// up again the kiosk's listener hears every change once and the service
// holds each kept write once. While the link is down the kiosk answers from
// its local copy, also after it is opened again, and hears only what
// differs once the link is back. Needs root for the namespaces; skipped
// without.
#include "BackendProcess.h"
#include "NetnsSupport.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentChange.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/QuerySnapshot.h"
#include "platform/cloud/RemoteStore.h"
#include "testsupport/MainLoop.h"
#include "testsupport/StablePort.h"
#include "testsupport/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <unistd.h>

using namespace platform::cloud;

namespace {

constexpr int outageMs = 30000;
constexpr int requestTimeoutSeconds = 10;

struct Heard {
    QHash<QString, int> added, modified, removed;
};

// Opens a store whose threads (and so sockets) belong to the namespace.
std::shared_ptr<RemoteStore> openIn(const netns::Namespace& ns, const RemoteStore::Options& options, const QString& copy = {}) {
    netns::Enter in(ns);
    EXPECT_TRUE(in.entered());
    return RemoteStore::open(options, copy);
}

void count(Heard& heard, const QuerySnapshot& snapshot) {
    for (const auto& c : snapshot.documentChanges())
        ++(c.type == DocumentChange::Type::added ? heard.added : c.type == DocumentChange::Type::modified ? heard.modified : heard.removed)[c.document.documentID()];
}

}  // namespace

// The service in namespace a, signed up to; the kiosk's side in b.
class RemoteStoreLink : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pair.a.created() || !pair.b.created()) GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
        ASSERT_TRUE(pair.ok);
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(service
                         .start({"--project", "link-events", "--gallery-project", "", "--listen", QStringLiteral("10.88.0.1:%1").arg(port), "--data",
                                 dir.filePath("service")},
                                pair.a.name())
                         .isEmpty());
        netns::Enter in(pair.b);
        ASSERT_TRUE(in.entered());
        ASSERT_NO_FATAL_FAILURE(cloudtest::signUpOperator(address, dir.filePath("signup.pin"), QStringLiteral("link-events"), token, uid));
    }
    RemoteStore::Options options(const char* pin) const {
        const QString t = token;
        return {address, "link-events", dir.filePath(pin), [t] { return std::optional<QString>(t); }, requestTimeoutSeconds};
    }
    // A listener on the kiosk's events: what it heard and its last snapshot's metadata.
    struct Listening {
        Heard heard;
        std::optional<SnapshotMetadata> last;
        std::shared_ptr<ListenerRegistration> registration;
        ~Listening() { registration->remove(); }
    };
    static std::unique_ptr<Listening> listen(const std::shared_ptr<RemoteStore>& store) {
        auto l = std::make_unique<Listening>();
        auto db = std::make_shared<Database>(std::shared_ptr<CloudApp>(), std::static_pointer_cast<DocumentSource>(store));
        l->registration = db->collection("events-v1").addSnapshotListener([l = l.get()](const auto& snapshot, const auto&) {
            if (!snapshot) return;
            l->last = snapshot->metadata();
            count(l->heard, *snapshot);
        });
        return l;
    }
    std::optional<platform::Error> put(const std::shared_ptr<RemoteStore>& store, const QString& id, int n) {
        DocumentWrite w;
        w.data = {{"n", n}, {"owners", QVariantList{uid}}};
        return store->queue()->syncResult([&] { return store->write({"events-v1", id}, w); });
    }

    netns::Pair pair;
    testsupport::TestEnvironment env{testsupport::TestEnvironment::Time::real};
    QTemporaryDir dir;
    const int port = testsupport::stableServicePort();
    const QString address = QStringLiteral("https://10.88.0.1:%1").arg(port);
    cloudtest::BackendProcess service;
    QString token, uid;
};

TEST_F(RemoteStoreLink, AfterTheLinkIsDownForHalfAMinuteEveryChangeIsHeardOnceAndKeptWritesLandOnce) {
    const auto kiosk = openIn(pair.b, options("kiosk.pin"));
    const auto writer = openIn(pair.a, options("writer.pin"));

    auto db = std::make_shared<Database>(std::shared_ptr<CloudApp>(), std::static_pointer_cast<DocumentSource>(kiosk));
    Heard heard;
    int snapshots = 0;
    auto registration = db->collection("events-v1").addSnapshotListener([&](const auto& snapshot, const auto&) {
        if (!snapshot) return;
        ++snapshots;
        count(heard, *snapshot);
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return snapshots >= 1; }));

    int written = 0, kept = 0;
    const auto write = [&] {
        const int n = written++;
        return put(writer, QStringLiteral("d%1").arg(n), n);
    };
    // Each kept write adds its own document and counts itself on a tally at
    // the service: a write applied twice shows in the count.
    const auto keep = [&] {
        DocumentWrite own, tally;
        own.data = {{"n", kept}, {"owners", QVariantList{uid}}};
        tally.kind = DocumentWrite::Kind::update;
        tally.data = {{"count", FieldValue::increment(qint64(1))}};
        const QString id = QStringLiteral("k%1").arg(kept++);
        return kiosk->queue()->syncResult([&] { return kiosk->writeBatch({{{"events-v1", id}, own}, {{"users-v1", uid, "tallies", "kiosk"}, tally}}); });
    };
    {
        DocumentWrite start;
        start.data = {{"count", 0}};
        ASSERT_FALSE(kiosk->queue()->syncResult([&] { return kiosk->write({"users-v1", uid, "tallies", "kiosk"}, start); }));
    }
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(write());
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.size() == 3; }, 30000));

    ASSERT_TRUE(netns::ip(pair.b.name(), {"link set en0 down"}));
    QElapsedTimer down;
    down.start();
    // Throughout the outage the service takes the other client's writes and
    // the kiosk keeps its own, each answered within the request's time-out
    // (the first one waits on the connection it had, the rest fail at once).
    while (down.elapsed() < outageMs) {
        ASSERT_FALSE(write());
        QElapsedTimer answered;
        answered.start();
        ASSERT_FALSE(keep());
        EXPECT_LT(answered.elapsed(), (requestTimeoutSeconds + 5) * 1000);
        testsupport::spinFor(3000);
    }
    EXPECT_EQ(kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }), kept);
    EXPECT_TRUE(testsupport::drainMainQueue());
    for (int i = 3; i < written; ++i) EXPECT_FALSE(heard.added.contains(QStringLiteral("d%1").arg(i))) << i;
    ASSERT_TRUE(netns::ip(pair.b.name(), {"link set en0 up"}));

    // Heartbeats are 10 s apart and a silent stream is given up after 35 s:
    // the kiosk hears the rest within that, with or without a new stream.
    const int expected = written + kept;
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.size() == expected; }, 2 * RemoteStore::streamReadTimeoutSeconds * 1000))
        << heard.added.size() << " of " << expected;
    ASSERT_TRUE(testsupport::spinUntil([&] { return kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }) == 0; }, 30000));
    EXPECT_TRUE(testsupport::drainMainQueue());
    for (int i = 0; i < written; ++i) EXPECT_EQ(heard.added.value(QStringLiteral("d%1").arg(i)), 1) << i;
    for (int i = 0; i < kept; ++i) EXPECT_EQ(heard.added.value(QStringLiteral("k%1").arg(i)), 1) << i;
    EXPECT_TRUE(heard.modified.isEmpty());
    EXPECT_TRUE(heard.removed.isEmpty());

    // At the service, read beside it: every kept write applied once.
    const auto tally = writer->queue()->syncResult([&] { return writer->readDocument({"users-v1", uid, "tallies", "kiosk"}); });
    ASSERT_FALSE(tally.error);
    ASSERT_TRUE(tally.document);
    EXPECT_EQ(tally.document->data.value("count").toLongLong(), kept);
    QueryData all;
    all.collection = {"events-v1"};
    const auto stored = writer->queue()->syncResult([&] { return writer->runQuery(all); });
    ASSERT_FALSE(stored.error);
    EXPECT_EQ(stored.documents.size(), expected);
    registration->remove();
}

TEST_F(RemoteStoreLink, WhileTheLinkIsDownTheKioskAnswersFromItsCopyAlsoAfterARestartAndThenHearsOnlyWhatDiffers) {
    const QString copy = dir.filePath("kiosk.sqlite");
    auto kiosk = openIn(pair.b, options("kiosk.pin"), copy);
    const auto writer = openIn(pair.a, options("writer.pin"));
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(put(writer, QStringLiteral("d%1").arg(i), i));
    const auto read = [](const std::shared_ptr<RemoteStore>& store, const QString& id) {
        return store->queue()->syncResult([&] { return store->readDocument({"events-v1", id}); });
    };
    ASSERT_FALSE(read(kiosk, "d0").metadata.isFromCache);
    QueryData all;
    all.collection = {"events-v1"};
    ASSERT_EQ(kiosk->queue()->syncResult([&] { return kiosk->runQuery(all); }).documents.size(), 2);

    ASSERT_TRUE(netns::ip(pair.b.name(), {"link set en0 down"}));
    {
        const auto first = listen(kiosk);
        const Heard& heard = first->heard;
        ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.size() == 2; }, (requestTimeoutSeconds + 5) * 1000));
        EXPECT_TRUE(first->last->isFromCache);
        // The kiosk's own write is accepted, read back and heard at once.
        ASSERT_FALSE(put(kiosk, "k0", 7));
        const auto own = read(kiosk, "k0");
        ASSERT_FALSE(own.error);
        EXPECT_TRUE(own.metadata.isFromCache);
        EXPECT_EQ(own.document->data.value("n").toInt(), 7);
        ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.contains("k0"); }));
        EXPECT_TRUE(first->last->isFromCache);
        EXPECT_TRUE(testsupport::drainMainQueue());
    }
    // Opened again while the link is still down: the copy and the kept write remain.
    kiosk.reset();
    kiosk = openIn(pair.b, options("kiosk.pin"), copy);
    const auto again = read(kiosk, "k0");
    ASSERT_FALSE(again.error);
    EXPECT_TRUE(again.metadata.isFromCache);
    EXPECT_EQ(kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }), 1);
    // Meanwhile at the service: one document changes, one is added.
    ASSERT_FALSE(put(writer, "d1", 100));
    ASSERT_FALSE(put(writer, "d2", 2));

    const auto second = listen(kiosk);
    const Heard& heard = second->heard;
    const auto& last = second->last;
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.size() == 3; }, (requestTimeoutSeconds + 5) * 1000));
    EXPECT_TRUE(last->isFromCache);
    ASSERT_TRUE(netns::ip(pair.b.name(), {"link set en0 up"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.contains("d2"); }, 2 * RemoteStore::streamReadTimeoutSeconds * 1000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }) == 0; }, 30000));
    EXPECT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(last->isFromCache);
    const QHash<QString, int> added{{"d0", 1}, {"d1", 1}, {"k0", 1}, {"d2", 1}}, modified{{"d1", 1}};
    EXPECT_EQ(heard.added, added);
    EXPECT_EQ(heard.modified, modified);
    EXPECT_TRUE(heard.removed.isEmpty());
    const auto atService = read(writer, "k0");
    ASSERT_TRUE(atService.document);
    EXPECT_EQ(atService.document->data.value("n").toInt(), 7);
}
