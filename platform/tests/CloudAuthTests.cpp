// Embedded sign-in: accounts with salted hashes, signed identity tokens,
// custom tokens, the kept signed-in state and the installation's id.
#include "CloudTestSupport.h"

#include "platform/cloud/Auth.h"
#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/cloud/VendorIdentifier.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Folders.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <memory>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <sys/stat.h>

using namespace cloudtest;

namespace {

// Creates accounts, signs in and out, and signs and verifies tokens, checking both the answers and
// the files left behind. Calls on Auth answer later through completions, so await and awaitToken
// start a call and spin until its answer has come. Where throttling or token renewal depends on
// time, a test puts a manual clock in place and advances it instead of sleeping. The CloudAuth
// fixture gives each test an Auth belonging to the app that CloudTest set up.
struct SignInAnswer {
    std::optional<Auth::User> user;
    std::optional<platform::Error> error;
};

// Password hashing is slow under the sanitizers and load: a generous bound.
constexpr int answerBoundMs = 60000;

// The answers are kept in shared state, so an answer after a timed-out wait
// writes into nothing of a stack frame that has gone.
SignInAnswer await(const std::function<void(Auth::UserCompletion)>& start) {
    struct State {
        bool done = false;
        SignInAnswer answer;
    };
    auto state = std::make_shared<State>();
    start([state](const std::optional<Auth::User>& u, const std::optional<platform::Error>& e) {
        // The state is plain data without a lock, read by the spinning loop below, so the answer
        // has to arrive on that same thread.
        EXPECT_TRUE(onMainThread());
        state->answer = {u, e};
        state->done = true;
    });
    // A timeout fails the test but does not end it: the answer then comes back with neither user
    // nor error, so callers check one of them before using it.
    EXPECT_TRUE(testsupport::spinUntil([&] { return state->done; }, answerBoundMs));
    return state->answer;
}

// The error is dropped: a refused request and a timeout both give an empty string, which callers
// have to tell from a token.
QString awaitToken(Auth& auth, bool force) {
    struct State {
        bool done = false;
        QString token;
    };
    auto state = std::make_shared<State>();
    auth.getIDToken(force, [state](const std::optional<QString>& t, const std::optional<platform::Error>&) {
        state->token = t.value_or(QString());
        state->done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return state->done; }, answerBoundMs));
    return state->token;
}

// Only the permission bits are kept. If stat fails, the zeroed struct gives 0, which cannot pass
// for the expected 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

QString cloudFile(const QString& name) { return QDir(platform::Folders::applicationSupport()).filePath("cloud/" + name); }

class CloudAuth : public CloudTest {
protected:
    void SetUp() override {
        // The base class has to run first, because app is ready only after its SetUp.
        CloudTest::SetUp();
        auth = Auth::auth(app);
        ASSERT_TRUE(auth);
    }
    std::shared_ptr<Auth> auth;
};

}  // namespace

TEST_F(CloudAuth, SignUpThenSignInChecksTheStoredHash) {
    testsupport::TestEnvironment time;  // manual clock
    const auto made = await([&](auto c) { auth->createUser("Op@Example.com", "s3cret-Pass", c); });
    ASSERT_TRUE(made.user) << made.error->localizedDescription().toStdString();
    // The address is stored in lower case, which is why differently cased spellings below reach
    // the same account.
    EXPECT_EQ(made.user->email, "op@example.com");
    EXPECT_EQ(auth->currentUser(), made.user);

    const QString accountsFile = cloudFile(options.projectID + ".accounts.sqlite");
    // SQLite's write-ahead log holds fresh rows before they reach the main file, so it needs the
    // same mode and the same search for the password.
    for (const QString& file : {accountsFile, accountsFile + "-wal"}) {
        EXPECT_EQ(modeOf(file), 0600u);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("s3cret-Pass")) << "only a salted hash is kept";
    }

    auth->signOut();
    // An empty failure means the sign-in must succeed. The second case has capitals and a trailing
    // space, so the address is trimmed as well as lower-cased; the password stays case-sensitive.
    const struct {
        const char* email;
        const char* password;
        std::optional<AuthErrorCode> failure;
    } cases[] = {
        {"op@example.com", "s3cret-Pass", std::nullopt},
        {"OP@example.com ", "s3cret-Pass", std::nullopt},
        {"op@example.com", "s3cret-pass", AuthErrorCode::wrongPassword},
        {"op@example.com", "", AuthErrorCode::wrongPassword},
        // The same answer as a wrong password: no telling which addresses have accounts.
        {"nobody@example.com", "s3cret-Pass", AuthErrorCode::wrongPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        // Past any wait an earlier failure set.
        platform::Clock::shared().advance(platform::seconds(AuthAccounts::maxWaitMs / 1000.0));
        // Signs out the user of an earlier successful case, so that the check for no current user
        // after a failure is about this attempt alone.
        auth->signOut();
        const auto answer = await([&](auto done) { auth->signIn(c.email, c.password, done); });
        if (c.failure) {
            EXPECT_FALSE(answer.user);
            ASSERT_TRUE(answer.error);
            EXPECT_EQ(answer.error->domain, AuthErrorDomain);
            EXPECT_EQ(answer.error->code, int(*c.failure));
            EXPECT_FALSE(auth->currentUser());
        } else {
            ASSERT_TRUE(answer.user);
            EXPECT_EQ(answer.user->uid, made.user->uid);
        }
    }

    // Here a taken address is reported as such, unlike the service's signUp route, which answers
    // taken and free addresses alike.
    const auto again = await([&](auto c) { auth->createUser("op@EXAMPLE.com", "other-pass", c); });
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->code, int(AuthErrorCode::emailAlreadyInUse));
    // "@example.com" is 12 bytes, so 243 letters make an address of 255, one over the limit. The
    // last check of this test uses 242 letters, which gives exactly 254 and must be accepted.
    const struct {
        const char* what;
        QString email, password;
        AuthErrorCode error;
    } refused[] = {
        {"not an address", "not-an-address", "long-enough", AuthErrorCode::invalidEmail},
        {"address over 254 bytes", QString(243, 'a') + "@example.com", "long-enough", AuthErrorCode::invalidEmail},
        {"password under 8 bytes", "new@example.com", "short", AuthErrorCode::weakPassword},
        {"password over 1024 bytes", "new@example.com", QString(1025, 'p'), AuthErrorCode::weakPassword},
    };
    for (const auto& c : refused) {
        const auto bad = await([&](auto done) { auth->createUser(c.email, c.password, done); });
        ASSERT_TRUE(bad.error) << c.what;
        EXPECT_EQ(bad.error->code, int(c.error)) << c.what;
    }
    EXPECT_TRUE(await([&](auto c) { auth->createUser(QString(242, 'a') + "@example.com", "long-enough", c); }).user) << "254 bytes";
}

TEST_F(CloudAuth, SignedInStateOutlivesTheAppAndSignOutRemovesIt) {
    const auto made = await([&](auto c) { auth->createUser("keep@example.com", "pw-123456", c); });
    ASSERT_TRUE(made.user);
    // The file is named after the app as well as the project, so two apps on one project keep
    // separate signed-in users.
    const QString stateFile = cloudFile(options.projectID + "." + appName + ".auth-state");
    ASSERT_TRUE(QFile::exists(stateFile));
    EXPECT_EQ(modeOf(stateFile), 0600u);

    // A new start: the app is configured again and finds the user.
    auth.reset();
    // With auth, db and app all let go, the test's own handles keep nothing of the old app alive,
    // and the user found afterwards has to come from the kept state.
    db.reset();
    app.reset();
    CloudApp::remove(appName);
    // Name and options must be the same as before, since the state file's name is made from both.
    app = CloudApp::configure(appName, options);
    auth = Auth::auth(app);
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->uid, made.user->uid);

    auth->signOut();
    EXPECT_FALSE(auth->currentUser());
    EXPECT_FALSE(QFile::exists(stateFile));
}

TEST_F(CloudAuth, StateListenerHearsOnceAtRegistrationThenEachChange) {
    std::vector<std::optional<QString>> heard;
    // The listener writes into heard by reference, so it has to be removed before the test returns
    // and heard is gone.
    const auto handle = auth->addStateDidChangeListener([&](const std::optional<Auth::User>& u) {
        EXPECT_TRUE(onMainThread());
        heard.push_back(u ? std::optional(u->email) : std::nullopt);
    });
    EXPECT_TRUE(heard.empty()) << "never on the caller's stack";
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], std::nullopt);

    // createUser also signs the new user in. Signing out straight afterwards checks that the two
    // changes are heard one by one and not merged into the final state.
    await([&](auto c) { auth->createUser("listen@example.com", "pw-123456", c); });
    auth->signOut();
    // Waiting for at least three lets the exact comparison that follows catch an extra call as
    // well as a wrong one.
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(heard, (std::vector<std::optional<QString>>{std::nullopt, QString("listen@example.com"), std::nullopt}));

    auth->removeStateDidChangeListener(handle);
    // A listener added later hears the sign-in in the same round as the
    // removed one would have.
    std::vector<std::optional<QString>> later;
    const auto laterHandle = auth->addStateDidChangeListener(
        [&](const std::optional<Auth::User>& u) { later.push_back(u ? std::optional(u->email) : std::nullopt); });
    // The call owed at registration is waited for first, so that the second entry can only come
    // from the sign-in.
    ASSERT_TRUE(testsupport::spinUntil([&] { return later.size() == 1; }));
    await([&](auto c) { auth->signIn("listen@example.com", "pw-123456", c); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return later.size() == 2; }));
    EXPECT_EQ(heard.size(), 3u);
    auth->removeStateDidChangeListener(laterHandle);
}

TEST_F(CloudAuth, IdentityTokensAreKeptUntilForcedOrNearExpiry) {
    testsupport::TestEnvironment time;  // manual clock
    await([&](auto c) { auth->createUser("token@example.com", "pw-123456", c); });
    const QString first = awaitToken(*auth, false);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(awaitToken(*auth, false), first);
    const QString forced = awaitToken(*auth, true);
    // The test does not advance the clock between the two requests, so a forced token has to
    // differ by more than its times.
    EXPECT_NE(forced, first);

    const auto signer = TokenSigner::forProject(options.projectID);
    // Tokens are issued by the manual clock, so they are verified against its date and not the
    // system's.
    const QDateTime now = platform::Clock::shared().currentDate();
    ASSERT_TRUE(signer->verify(forced.toLatin1(), TokenSigner::idKind, now));

    // Less than five minutes left: a new one.
    platform::Clock::shared().advance(platform::seconds(TokenSigner::idTokenLifetimeSeconds - 200));
    const QString renewed = awaitToken(*auth, false);
    EXPECT_NE(renewed, forced);
    // The forced token is now 100 seconds past its lifetime (200 short of it, plus 300), while the
    // renewed one is only 300 seconds old.
    platform::Clock::shared().advance(platform::seconds(300));
    EXPECT_FALSE(signer->verify(forced.toLatin1(), TokenSigner::idKind, platform::Clock::shared().currentDate())) << "expired";
    EXPECT_TRUE(signer->verify(renewed.toLatin1(), TokenSigner::idKind, platform::Clock::shared().currentDate()));

    auth->signOut();
    bool done = false;
    std::optional<platform::Error> error;
    // The renewed token has not expired yet, but signing out must stop it from being handed out.
    auth->getIDToken(false, [&](const std::optional<QString>& t, const std::optional<platform::Error>& e) {
        EXPECT_FALSE(t);
        error = e;
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(AuthErrorCode::noSignedInUser));
}

TEST_F(CloudAuth, TokensThatWereNotSignedHereAreRefused) {
    const auto signer = TokenSigner::forProject(options.projectID);
    const auto other = TokenSigner::forProject(options.projectID + "-other");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Issued now and valid for 60 seconds, so the expired case verifies at 61. The time is passed
    // to verify explicitly, and no manual clock is needed.
    const TokenSigner::Claims claims{"uid1", "a@b.c", TokenSigner::idKind, now, now.addSecs(60)};
    const QByteArray good = signer->sign(claims);
    QByteArray tampered = good;
    // Changes the third character of the middle part, the claims. Choosing B when it is already A
    // makes sure the token differs, while its three parts and its length stay as they were.
    tampered[good.indexOf('.') + 3] = tampered[good.indexOf('.') + 3] == 'A' ? 'B' : 'A';
    // Each refused case departs from the good one in a single respect. The other kind is a
    // correctly signed identity token offered as a custom one; the two parts are the good token
    // without its signature.
    const struct {
        const char* name;
        QByteArray token;
        QString kind;
        QDateTime at;
        bool accepted;
    } cases[] = {
        {"good", good, TokenSigner::idKind, now, true},
        {"other kind", good, TokenSigner::customKind, now, false},
        {"expired", good, TokenSigner::idKind, now.addSecs(61), false},
        {"claims changed", tampered, TokenSigner::idKind, now, false},
        {"other project's key", other->sign(claims), TokenSigner::idKind, now, false},
        {"two parts", good.left(good.lastIndexOf('.')), TokenSigner::idKind, now, false},
        {"empty", QByteArray(), TokenSigner::idKind, now, false},
        {"oversized", QByteArray(TokenSigner::maxTokenBytes + 1, 'a'), TokenSigner::idKind, now, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verified = signer->verify(c.token, c.kind, c.at);
        EXPECT_EQ(verified.has_value(), c.accepted);
        if (verified) {
            EXPECT_EQ(verified->uid, "uid1");
        }
    }
    EXPECT_EQ(modeOf(cloudFile(options.projectID + ".signing-key")), 0600u);
}

TEST_F(CloudAuth, CustomTokenSignsInItsUser) {
    const auto made = await([&](auto c) { auth->createUser("custom@example.com", "pw-123456", c); });
    const auto token = auth->createCustomToken(made.user->uid);
    ASSERT_TRUE(token);
    // A token is made only for a uid that has an account.
    EXPECT_FALSE(auth->createCustomToken("no-such-uid"));
    auth->signOut();

    // One added character breaks the token's last part; the refusal must also leave nobody signed
    // in.
    const auto bad = await([&](auto c) { auth->signInWithCustomToken(*token + "x", c); });
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code, int(AuthErrorCode::invalidCustomToken));
    EXPECT_FALSE(auth->currentUser());

    const auto good = await([&](auto c) { auth->signInWithCustomToken(*token, c); });
    ASSERT_TRUE(good.user);
    EXPECT_EQ(good.user->uid, made.user->uid);
    bool reloaded = false;
    auth->reload([&](const std::optional<platform::Error>& e) {
        EXPECT_FALSE(e);
        reloaded = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return reloaded; }));
}

TEST(VendorIdentifier, StaysTheSameInItsOwnPrivateFile) {
    const QString first = platform::cloud::identifierForVendor();
    // QUuid::fromString gives a null id for text it cannot parse, so this checks the format too.
    EXPECT_FALSE(QUuid::fromString(first).isNull());
    EXPECT_EQ(platform::cloud::identifierForVendor(), first);
    const QString path = QDir(platform::Folders::applicationSupport()).filePath("device-id");
    EXPECT_EQ(modeOf(path), 0600u);
    // Asking again after the removal shows that no copy in memory outlives the file.
    QFile::remove(path);
    EXPECT_NE(platform::cloud::identifierForVendor(), first) << "a lost file gives a new id";
}

TEST_F(CloudAuth, FailedSignInsWaitLongerEachTimeUntilASuccess) {
    testsupport::TestEnvironment time;  // manual clock
    ASSERT_TRUE(await([&](auto c) { auth->createUser("slow@example.com", "right-pass", c); }).user);
    auth->signOut();
    // Returns 0 for a sign-in that succeeded. It signs out every time, so that no attempt starts
    // with a user left from the one before.
    auto attempt = [&](const char* email, const char* password) {
        const auto answer = await([&](auto done) { auth->signIn(email, password, done); });
        auth->signOut();
        return answer.error ? answer.error->code : 0;
    };
    auto wait = [](double s) { platform::Clock::shared().advance(platform::seconds(s)); };
    const int wrong = int(AuthErrorCode::wrongPassword), throttled = int(AuthErrorCode::tooManyRequests);
    // An address without an account goes through the same steps and must get the same answers, or
    // the waits would reveal which addresses exist.
    for (const char* email : {"slow@example.com", "nobody@example.com"}) {
        SCOPED_TRACE(email);
        const double first = AuthAccounts::waitAfterFirstFailureMs / 1000.0;
        // Counted in first waits, the failures come at 0, 1 and 3, and the waits fit 1, 2 and 4.
        // Attempts at 0, 2 and 6 are throttled, those at 1, 3 and 7 are let through. A throttled
        // attempt therefore does not lengthen the wait.
        EXPECT_EQ(attempt(email, "wrong"), wrong);
        EXPECT_EQ(attempt(email, "right-pass"), throttled) << "not even the right password during the wait";
        wait(first);
        EXPECT_EQ(attempt(email, "wrong"), wrong);
        wait(first);
        EXPECT_EQ(attempt(email, "right-pass"), throttled) << "the second wait is longer";
        wait(first);
        EXPECT_EQ(attempt(email, "wrong"), wrong);
        wait(3 * first);
        EXPECT_EQ(attempt(email, "wrong"), throttled);
        wait(first);
        // This address has no right password to end with. Its third wait has just run out, so the
        // next attempt on it, after the loop, is answered as wrong and not throttled.
        if (QByteArray(email) == "nobody@example.com") continue;
        EXPECT_EQ(attempt(email, "right-pass"), 0);
        // A success starts over: one failure waits the first wait again.
        EXPECT_EQ(attempt(email, "wrong"), wrong);
        wait(first);
        EXPECT_EQ(attempt(email, "right-pass"), 0);
    }
    // The waits are each address's own.
    EXPECT_EQ(attempt("nobody@example.com", "x"), wrong);
    EXPECT_EQ(attempt("nobody@example.com", "x"), throttled);
    EXPECT_EQ(attempt("slow@example.com", "right-pass"), 0);
    // They stop growing at the cap.
    for (int i = 0; i < 40; ++i) {
        // If the waits doubled without a cap, the fortieth would be 2^39 times the first. Getting
        // the wrong-password answer each time shows that maxWaitMs is enough however many failures
        // came before.
        EXPECT_EQ(attempt("slow@example.com", "wrong"), wrong);
        wait(AuthAccounts::maxWaitMs / 1000.0);
    }
}

TEST_F(CloudAuth, AnIssuedAtTimeInTheFutureIsRefused) {
    testsupport::TestEnvironment time;  // manual clock
    const auto signer = TokenSigner::forProject(options.projectID);
    ASSERT_TRUE(signer);
    const QDateTime now = platform::Clock::shared().currentDate();
    // The bound itself is still accepted and one second more is refused.
    const struct {
        const char* what;
        qint64 issuedInSeconds;
        bool accepted;
    } cases[] = {
        {"now", 0, true},
        {"a second ago", -1, true},
        {"within the clock difference", TokenSigner::maxClockSkewSeconds, true},
        {"beyond it", TokenSigner::maxClockSkewSeconds + 1, false},
        {"an hour ahead", 3600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QDateTime issued = now.addSecs(c.issuedInSeconds);
        // The expiry lies 7200 seconds after the issue time, so no case is near expiring and a
        // refusal can only come from the issue time.
        const QByteArray token = signer->sign({"uid1", "op@example.com", TokenSigner::idKind, issued, issued.addSecs(7200)});
        EXPECT_EQ(bool(signer->verify(token, TokenSigner::idKind, now)), c.accepted);
    }
}
