// The backend service's accounts against strangers: a flood of long
// sign-ups and a killed service lose no account, a file that cannot be read
// is never written over, a guesser waits while the owner signs in, sign-ups
// are limited (or off), and no answer tells which addresses have accounts.
#include "BackendProcess.h"
#include "LoopbackPost.h"
#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/Seed.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/StoreRoutes.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Folders.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::cloud;

using cloudtest::Answer;
using cloudtest::post;

namespace {

QJsonObject credentials(const QString& email, const QString& password) { return {{"email", email}, {"password", password}}; }

// An address of exactly `bytes` bytes.
QString addressOf(int bytes, int n) {
    const QString domain = QStringLiteral("@example.com");
    QString local = QStringLiteral("flood%1-").arg(n);
    return local.leftJustified(bytes - int(domain.size()), QLatin1Char('a')) + domain;
}

QString cloudFile(const QString& name) { return QDir(platform::Folders::applicationSupport()).filePath("cloud/" + name); }

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The service in this process on a store of its own, started again at will
// on the same files; the accounts are the project's, under this process's
// data folder.
class AccountService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        static int counter = 0;
        project = QStringLiteral("accounts-%1").arg(++counter);
        store = Store::open(dir.filePath("events.sqlite"));
    }
    void start(bool signUpOpen = true) {
        service.reset();
        BackendService::Options options;
        options.eventProjectID = project;
        options.store = store;
        options.signUpOpen = signUpOpen;
        service = std::make_unique<BackendService>(options);
        ASSERT_TRUE(service->start());
    }
    Answer call(const char* from, const char* route, const QJsonObject& body) {
        return post(from, service->port(), QStringLiteral("/auth-v1/%1/%2").arg(project, route), body);
    }
    // The seed's operator, with the password it was given.
    SeedResult seed() {
        QFile file(dir.filePath("seed.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"account": {"email": "seed-op@example.com"}})");
        file.close();
        const SeedResult seeded = loadSeed(file.fileName(), project, {}, store);
        EXPECT_TRUE(seeded.ok) << seeded.message.toStdString();
        return seeded;
    }
    void wait(qint64 ms) { platform::Clock::shared().advance(std::chrono::milliseconds(ms)); }

    testsupport::TestEnvironment env;  // manual clock
    QTemporaryDir dir;
    QString project;
    std::shared_ptr<Store> store;
    std::unique_ptr<BackendService> service;
};

}  // namespace

// 100 sign-ups with long addresses against tolva-backend as a process of
// its own: those past 254 bytes refused, those at 254 taken until the limit
// of sign-ups in all. The service is killed and started again: the seeded
// operator and every account taken sign in.
TEST(AccountServiceProcess, AFloodOfLongSignUpsAndAKillLoseNoAccount) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath("service");
    const QStringList common{"--project", "flood-events", "--gallery-project", "", "--data", data};
    QFile seedFile(dir.filePath("seed.json"));
    ASSERT_TRUE(seedFile.open(QIODevice::WriteOnly));
    seedFile.write(R"({"account": {"email": "seed-op@example.com"}})");
    seedFile.close();
    QProcess seeding;
    seeding.setProcessChannelMode(QProcess::MergedChannels);
    seeding.start(QStringLiteral(TOLVA_BACKEND_PATH), common + QStringList{"--load-seed", seedFile.fileName()});
    ASSERT_TRUE(seeding.waitForFinished(60000));
    const QString seeded = QString::fromUtf8(seeding.readAll());
    const auto found = QRegularExpression(QStringLiteral("Operator account: (\\S+)  password: (\\S+)")).match(seeded);
    ASSERT_TRUE(found.hasMatch()) << seeded.toStdString();

    cloudtest::BackendProcess service;
    auto start = [&] {
        const QByteArray out = service.start(common + QStringList{"--port", "0"});
        const auto port = QRegularExpression(QStringLiteral("serving http://127.0.0.1:(\\d+)")).match(QString::fromUtf8(out));
        EXPECT_TRUE(port.hasMatch()) << out.toStdString();
        return port.captured(1).toInt();
    };
    int port = start();
    ASSERT_GT(port, 0);
    const QString signUp = "/auth-v1/flood-events/signUp", signIn = "/auth-v1/flood-events/signIn";
    QStringList taken;
    int limited = 0;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // Every other one is over the limit: by a byte, or by 60 kB.
        const int bytes = i % 2 == 0 ? AuthAccounts::maxEmailBytes : i % 4 == 1 ? AuthAccounts::maxEmailBytes + 1 : 60000;
        const QString email = addressOf(bytes, i);
        ASSERT_EQ(email.toUtf8().size(), bytes);
        // Each from an address of its own: the limit in all is what stops them.
        const QByteArray from = "127.0.0." + QByteArray::number(10 + i / 2);
        const Answer answer = post(from.constData(), port, signUp, credentials(email, "Flood-Passw0rd"));
        if (bytes > AuthAccounts::maxEmailBytes) {
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.body.value("error").toString(), "invalidEmail");
        } else if (answer.status == 200) {
            taken.append(email);
        } else {
            EXPECT_EQ(answer.status, 429);
            ++limited;
        }
    }
    EXPECT_GE(taken.size(), StoreRoutes::signUpsInAll);
    EXPECT_EQ(taken.size() + limited, 50);

    service.kill();
    port = start();
    ASSERT_GT(port, 0);
    const Answer operatorIn = post("127.0.0.2", port, signIn, credentials(found.captured(1), found.captured(2)));
    ASSERT_EQ(operatorIn.status, 200) << QJsonDocument(operatorIn.body).toJson().toStdString();
    QSet<QString> uids{operatorIn.body.value("uid").toString()};
    for (const QString& email : taken) {
        const Answer in = post("127.0.0.3", port, signIn, credentials(email, "Flood-Passw0rd"));
        EXPECT_EQ(in.status, 200) << email.left(20).toStdString();
        uids.insert(in.body.value("uid").toString());
    }
    EXPECT_EQ(uids.size(), taken.size() + 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(data + "/tolva/cloud/flood-events.accounts.sqlite").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Accounts that cannot be read stop sign-in with the reason, and nothing is
// written to them: neither a database that is not one nor an older
// accounts file that is not a list.
TEST_F(AccountService, AccountsThatCannotBeReadStopSignInAndAreNeverWritten) {
    const struct {
        const char* what;
        const char* suffix;
        QByteArray content;
    } cases[] = {
        {"database", ".accounts.sqlite", QByteArray(8192, 'x')},
        {"older file", ".accounts", QByteArray(R"({"accounts": [{"uid": "u1", "email": "op@example.com"}, )")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        project += "-x";
        const QString file = cloudFile(project + c.suffix);
        ASSERT_TRUE(writePrivateFile(file, c.content));
        start();
        for (const char* route : {"signUp", "signIn"}) {
            const Answer answer = call("127.0.0.1", route, credentials("op@example.com", "Some-Passw0rd"));
            EXPECT_EQ(answer.status, 503) << route;
            EXPECT_EQ(answer.body.value("error").toString(), "accountsUnavailable");
            EXPECT_TRUE(answer.body.value("reason").toString().contains(QFileInfo(file).fileName())) << answer.body.value("reason").toString().toStdString();
        }
        service.reset();
        EXPECT_EQ(contentOf(file), c.content);
        EXPECT_FALSE(QFile::exists(file + ".migrated"));
    }
}

// An older version's accounts file past the old 4 MiB read limit (70
// accounts with 60 kB addresses and the operator's) moves into the database
// whole on the first start, and only once.
TEST_F(AccountService, AnOlderAccountsFileMovesIntoTheDatabaseWhole) {
    auto hashOf = [](const QByteArray& password, const QByteArray& salt) {
        QByteArray out(32, '\0');
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          1000, EVP_sha256(), 32, reinterpret_cast<unsigned char*>(out.data()));
        return out;
    };
    QJsonArray accounts;
    auto add = [&](const QString& uid, const QString& email, const QByteArray& password) {
        const QByteArray salt = "salt-" + uid.toLatin1();
        accounts.append(QJsonObject{{"uid", uid}, {"email", email}, {"salt", QString::fromLatin1(salt.toBase64())},
                                    {"hash", QString::fromLatin1(hashOf(password, salt).toBase64())}, {"iterations", 1000}, {"createdAt", 1700000000}});
    };
    add("operator", "op@example.com", "Operator-Passw0rd");
    for (int i = 0; i < 70; ++i) add(QStringLiteral("long%1").arg(i), addressOf(60000, i), "whatever");
    const QByteArray legacy = QJsonDocument(QJsonObject{{"accounts", accounts}}).toJson(QJsonDocument::Compact);
    ASSERT_GT(legacy.size(), 4 * 1024 * 1024);
    const QString legacyFile = AuthAccounts::legacyFilePath(project);
    ASSERT_TRUE(writePrivateFile(legacyFile, legacy));
    ASSERT_TRUE(writePrivateFile(legacyFile + ".tmp-left-by-a-kill", "partial"));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        start();
        const Answer in = call("127.0.0.1", "signIn", credentials("OP@example.com", "Operator-Passw0rd"));
        ASSERT_EQ(in.status, 200);
        EXPECT_EQ(in.body.value("uid").toString(), "operator");
        service.reset();
        AuthAccounts kept(project);
        for (int i = 0; i < 70; ++i) ASSERT_TRUE(kept.accountByEmail(addressOf(60000, i))) << i;
        EXPECT_FALSE(QFile::exists(legacyFile));
        EXPECT_EQ(contentOf(legacyFile + ".migrated"), legacy);
        EXPECT_FALSE(QFile::exists(legacyFile + ".tmp-left-by-a-kill"));
        // Left by an older version killed later still: gone at the next start too.
        if (round == 0) {
            ASSERT_TRUE(writePrivateFile(legacyFile + ".tmp-left-by-a-kill", "partial"));
        }
    }
}

// A guesser's waits are its own: the owner's right password from an address
// that has not been guessing signs in. Guesses from many addresses make the
// account wait, except for an address it signed in from before.
TEST_F(AccountService, AGuesserWaitsWhileTheOwnerSignsIn) {
    start();
    const QJsonObject owner = credentials("owner@example.com", "Owner-Passw0rd");
    const QJsonObject guess = credentials("owner@example.com", "guess");
    ASSERT_EQ(call("127.0.0.50", "signUp", owner).status, 200);
    ASSERT_EQ(call("127.0.0.50", "signIn", owner).status, 200);

    for (int i = 0; i <= StoreRoutes::freeFailuresPerAddress; ++i) ASSERT_EQ(call("127.0.0.1", "signIn", guess).status, 403) << i;
    const Answer guesser = call("127.0.0.1", "signIn", owner);
    EXPECT_EQ(guesser.status, 429) << "the guessing address waits, even with the right password";
    EXPECT_TRUE(guesser.head.contains("Retry-After: 1"));
    EXPECT_EQ(call("127.0.0.2", "signIn", owner).status, 200) << "another address signs in";

    // A new address per guess: past a few the account waits for new addresses.
    for (int i = 0; i < StoreRoutes::freeGuessersPerAccount; ++i)
        ASSERT_EQ(call(QByteArray("127.0.0." + QByteArray::number(10 + i)).constData(), "signIn", guess).status, 403) << i;
    const Answer refused = call("127.0.0.20", "signIn", owner);
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.body.value("reason").toString().contains("this account"));
    EXPECT_EQ(call("127.0.0.50", "signIn", owner).status, 200) << "an address the owner signed in from before";
    EXPECT_EQ(call("127.0.0.2", "signIn", owner).status, 200);
    wait(StoreRoutes::firstAddressWaitMs);
    EXPECT_EQ(call("127.0.0.20", "signIn", owner).status, 200);
    // The waits double: the next guess from a new address makes it wait two seconds.
    EXPECT_EQ(call("127.0.0.21", "signIn", guess).status, 403);
    wait(StoreRoutes::firstAddressWaitMs);
    EXPECT_EQ(call("127.0.0.22", "signIn", guess).status, 429);
    wait(StoreRoutes::firstAddressWaitMs);
    EXPECT_EQ(call("127.0.0.22", "signIn", owner).status, 200);
}

// accountExists and sign-up answer a taken address as a free one; the taken
// account keeps its password.
TEST_F(AccountService, TakenAndFreeAddressesAreAnsweredAlike) {
    start();
    ASSERT_EQ(call("127.0.0.1", "signUp", credentials("taken@example.com", "Taken-Passw0rd")).status, 200);
    const Answer askTaken = call("127.0.0.1", "accountExists", {{"email", "taken@example.com"}});
    const Answer askFree = call("127.0.0.1", "accountExists", {{"email", "free@example.com"}});
    EXPECT_EQ(askTaken.status, 200);
    EXPECT_EQ(askTaken.status, askFree.status);
    EXPECT_EQ(askTaken.body, askFree.body);
    EXPECT_TRUE(askTaken.body.value("exists").isNull());

    const Answer signUpTaken = call("127.0.0.1", "signUp", credentials("TAKEN@example.com", "Other-Passw0rd"));
    const Answer signUpFree = call("127.0.0.1", "signUp", credentials("free@example.com", "Other-Passw0rd"));
    EXPECT_EQ(signUpTaken.status, 200);
    EXPECT_EQ(signUpTaken.status, signUpFree.status);
    EXPECT_EQ(signUpTaken.body, signUpFree.body);
    EXPECT_EQ(call("127.0.0.1", "signIn", credentials("taken@example.com", "Taken-Passw0rd")).status, 200);
    EXPECT_EQ(call("127.0.0.1", "signIn", credentials("taken@example.com", "Other-Passw0rd")).status, 403);
    EXPECT_EQ(call("127.0.0.1", "signIn", credentials("free@example.com", "Other-Passw0rd")).status, 200);
}

// Sign-ups are limited per client address and in all, come back over the
// window, are checked for sane lengths, and can be off: the seeded operator
// still signs in.
TEST_F(AccountService, SignUpsAreLimitedAndCanBeOff) {
    start();
    int n = 0;
    auto signUp = [&](const char* from) { return call(from, "signUp", credentials(QStringLiteral("new%1@example.com").arg(++n), "New-Passw0rd")); };
    for (int i = 0; i < StoreRoutes::signUpsPerAddress; ++i) ASSERT_EQ(signUp("127.0.0.1").status, 200) << i;
    const Answer perAddress = signUp("127.0.0.1");
    EXPECT_EQ(perAddress.status, 429);
    EXPECT_TRUE(perAddress.head.contains("Retry-After: "));
    for (int i = StoreRoutes::signUpsPerAddress; i < StoreRoutes::signUpsInAll; ++i)
        ASSERT_EQ(signUp(QByteArray("127.0.1." + QByteArray::number(i)).constData()).status, 200) << i;
    EXPECT_EQ(signUp("127.0.2.1").status, 429) << "the limit in all";
    wait(StoreRoutes::signUpWindowMs / StoreRoutes::signUpsInAll);
    EXPECT_EQ(signUp("127.0.2.1").status, 200);

    const struct {
        const char* what;
        QString email, password;
        const char* error;
    } refused[] = {
        {"address over 254 bytes", addressOf(AuthAccounts::maxEmailBytes + 1, 1), "Long-Passw0rd", "invalidEmail"},
        {"no domain", "nobody", "Long-Passw0rd", "invalidEmail"},
        {"password under 8 bytes", "short@example.com", "Short1!", "invalidPassword"},
        {"password over 1024 bytes", "long@example.com", QString(AuthAccounts::maxPasswordBytes + 1, 'P'), "invalidPassword"},
    };
    wait(StoreRoutes::signUpWindowMs);
    for (const auto& c : refused) {
        const Answer answer = call("127.0.0.3", "signUp", credentials(c.email, c.password));
        EXPECT_EQ(answer.status, 400) << c.what;
        EXPECT_EQ(answer.body.value("error").toString(), c.error) << c.what;
        EXPECT_FALSE(answer.body.value("reason").toString().isEmpty()) << c.what;
    }
    EXPECT_EQ(call("127.0.0.3", "signUp", credentials(addressOf(AuthAccounts::maxEmailBytes, 2), "Long-Passw0rd")).status, 200) << "at the limit";

    const SeedResult seeded = seed();
    start(false);
    const Answer off = call("127.0.0.4", "signUp", credentials("late@example.com", "Late-Passw0rd"));
    EXPECT_EQ(off.status, 403);
    EXPECT_EQ(off.body.value("error").toString(), "signUpOff");
    EXPECT_FALSE(AuthAccounts(project).accountByEmail("late@example.com"));
    EXPECT_EQ(call("127.0.0.4", "signIn", credentials(seeded.email, seeded.password)).status, 200);
    EXPECT_EQ(call("127.0.0.4", "signIn", credentials("new1@example.com", "New-Passw0rd")).status, 200);
}
