/*
 * Signs users in and holds one session per app, either against local accounts with tokens signed
 * here or, when the app has a service address, through requests to that service. Account work and
 * requests run on a serial queue; results come back on the main queue, where setSession swaps the
 * session, saves it and tells the listeners. mutex_ guards the session alone and is released
 * before saving, telling or calling out, because those paths lock it again. The saved state file
 * brings the session back when the next Auth for the same project and app name is made.
 */
#include "platform/cloud/Auth.h"

#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ProcessEnd.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

namespace platform::cloud {

namespace {

platform::Error authError(AuthErrorCode code, const QString& description) {
    return platform::Error(AuthErrorDomain, int(code), description);
}

// Turns an account store failure into the error callers see. storage leaves the switch and gets
// the internal error below it, as would a value without a case.
platform::Error errorFor(AuthAccounts::Failure failure) {
    switch (failure) {
    case AuthAccounts::Failure::emailInUse:
        return authError(AuthErrorCode::emailAlreadyInUse, QStringLiteral("The email address is already in use by another account."));
    case AuthAccounts::Failure::wrongPassword:
        return authError(AuthErrorCode::wrongPassword, QStringLiteral("The password is invalid."));
    case AuthAccounts::Failure::userNotFound:
        return authError(AuthErrorCode::userNotFound, QStringLiteral("There is no user record corresponding to this identifier."));
    case AuthAccounts::Failure::tooManyAttempts:
        return authError(AuthErrorCode::tooManyRequests, QStringLiteral("Too many unsuccessful sign-in attempts. Try again later."));
    case AuthAccounts::Failure::invalidEmail:
        return authError(AuthErrorCode::invalidEmail,
                         QStringLiteral("The email address is badly formatted or longer than %1 bytes.").arg(AuthAccounts::maxEmailBytes));
    case AuthAccounts::Failure::invalidPassword:
        return authError(AuthErrorCode::weakPassword, QStringLiteral("The password must be %1 to %2 bytes long.")
                                                          .arg(AuthAccounts::minPasswordBytes)
                                                          .arg(AuthAccounts::maxPasswordBytes));
    case AuthAccounts::Failure::storage:
        break;
    }
    return authError(AuthErrorCode::internal, QStringLiteral("The account store could not be read or written."));
}

QDateTime now() { return Clock::shared().currentDate(); }

}  // namespace

std::shared_ptr<Auth> Auth::auth() { return auth(CloudApp::instance()); }

std::shared_ptr<Auth> Auth::auth(const std::shared_ptr<CloudApp>& app) {
    if (!app) return nullptr;
    // Kept for the process; they end at its end.
    static std::mutex mutex;
    // Keyed by a weak pointer, so the list does not keep an app alive, while the Auth itself is
    // kept until its app is gone and a later call clears the entry.
    static std::vector<std::pair<std::weak_ptr<CloudApp>, std::shared_ptr<Auth>>> auths;
    static const bool endsWithTheProcess = (atProcessEnd([] {
        // Declared before the lock and so destroyed after it: the Auth objects end when the mutex
        // is free again.
        std::vector<std::pair<std::weak_ptr<CloudApp>, std::shared_ptr<Auth>>> ended;
        std::lock_guard lock(mutex);
        ended.swap(auths);
    }), true);
    (void)endsWithTheProcess;
    std::lock_guard lock(mutex);
    std::erase_if(auths, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [weakApp, found] : auths)
        if (weakApp.lock() == app) return found;
    // Without a signer nothing is added to the list, so the next call tries again.
    auto signer = TokenSigner::forProject(app->options().projectID);
    if (!signer) return nullptr;
    auto made = std::make_shared<Auth>(app, std::move(signer));
    auths.emplace_back(app, made);
    return made;
}

// The other initialisers read projectID_, so it has to stay declared before them in the class. The
// state file is named by project and app: project "demo" gives "cloud/demo.default.auth-state" for
// the default app and "cloud/demo.second.auth-state" for one named "second", so two apps of a
// project keep separate sessions.
Auth::Auth(const std::shared_ptr<CloudApp>& app, std::shared_ptr<TokenSigner> signer)
    : projectID_(app->options().projectID),
      statePath_(QDir(Folders::applicationSupport())
                     .filePath(QStringLiteral("cloud/%1.%2.auth-state").arg(projectID_, app->name() == CloudApp::defaultAppName ? QStringLiteral("default") : app->name()))),
      signer_(std::move(signer)),
      accounts_(std::make_unique<AuthAccounts>(projectID_)),
      queue_(DispatchQueue::serial(QStringLiteral("cloud.auth.") + projectID_)) {
    // remote_ is the switch between the two ways of working: the methods below test it, and it
    // stays null when no service address is set.
    if (const QString address = app->options().serviceAddress; !address.isEmpty())
        remote_ = std::make_unique<ServiceClient>(ServiceClient::Options{address, ServiceClient::pinFileFor(address), 20});
    loadState();
}

Auth::~Auth() = default;

std::optional<Auth::User> Auth::currentUser() const {
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    return session_->user;
}

// Used for local sessions; with a service, the ID token comes from its answer.
QString Auth::mintIDToken(const User& user) const {
    const QDateTime issued = now();
    return QString::fromLatin1(signer_->sign({user.uid, user.email, TokenSigner::idKind, issued,
                                              issued.addSecs(TokenSigner::idTokenLifetimeSeconds)}));
}

// The common end of each sign-in, good or bad. On an error the session that was there stays. A
// local sign-in passes no remoteSession and gets a token minted here, with no refresh token and no
// expiry time.
void Auth::finishSignIn(const std::optional<User>& user, const std::optional<platform::Error>& error, UserCompletion completion,
                        std::optional<Session> remoteSession) {
    DispatchQueue::main()->async([this, self = shared_from_this(), user, error, completion = std::move(completion), remoteSession] {
        // The session is set before completion runs, so completion already sees the new
        // currentUser.
        if (user) setSession(remoteSession ? *remoteSession : Session{*user, mintIDToken(*user), {}, {}});
        if (completion) completion(user, error);
    });
}

namespace {

// The error of a refused request to the service's sign-in routes; none when it was answered 200.
std::optional<platform::Error> serviceAuthError(const ServiceClient::Reply& reply, const QJsonObject& answer) {
    // A failed transport is looked at first, since status and body mean something only when an
    // answer came.
    if (reply.error) return authError(AuthErrorCode::internal, reply.error->localizedDescription());
    if (reply.status == 200) return std::nullopt;
    const QString code = answer.value("error").toString();
    using Failure = AuthAccounts::Failure;
    // Maps the service's error names to the local failures, so both ways of signing in give the
    // same codes and texts. A name that is neither here nor below ends in the internal error with
    // the HTTP status.
    for (const auto& [name, failure] : {std::pair{"wrongPassword", Failure::wrongPassword}, {"emailInUse", Failure::emailInUse},
                                        {"invalidEmail", Failure::invalidEmail}, {"invalidPassword", Failure::invalidPassword},
                                        {"tooManyRequests", Failure::tooManyAttempts}})
        if (code == QLatin1String(name)) return errorFor(failure);
    if (code == QLatin1String("invalidCustomToken"))
        return authError(AuthErrorCode::invalidCustomToken, QStringLiteral("The custom token format is incorrect."));
    if (code == QLatin1String("signUpOff"))
        return authError(AuthErrorCode::operationNotAllowed,
                         QStringLiteral("New accounts are not taken at this backend service: ask its operator for an account."));
    if (code == QLatin1String("accountsUnavailable"))
        return authError(AuthErrorCode::internal, QStringLiteral("The backend service cannot read its accounts: ask its operator."));
    return authError(AuthErrorCode::internal, QStringLiteral("The backend service refused the sign-in (%1).").arg(reply.status));
}

}  // namespace

// A sign-in at the service: its answer is the session.
void Auth::remoteSignIn(const char* route, const QJsonObject& body, UserCompletion completion, bool afterSignUp) {
    // Called on queue_, so that waiting for the service does not hold up the main queue.
    const auto reply = remote_->request("POST", "/auth-v1/" + projectID_.toStdString() + "/" + route, QJsonDocument(body).toJson(QJsonDocument::Compact), {});
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    if (auto error = serviceAuthError(reply, answer)) {
        // Right after a sign-up, a wrong password means that the address already had an account
        // with another password. If the password given is that account's own, the sign-in simply
        // succeeds.
        if (afterSignUp && error->code == int(AuthErrorCode::wrongPassword)) error = errorFor(AuthAccounts::Failure::emailInUse);
        return finishSignIn(std::nullopt, error, std::move(completion));
    }
    const User user{answer.value("uid").toString(), answer.value("email").toString()};
    // "expiresIn" is a span in seconds and is stored as a point in time: 3600 received at 12:00
    // gives 13:00.
    Session session{user, answer.value("idToken").toString(), answer.value("refreshToken").toString(),
                    now().addSecs(answer.value("expiresIn").toInteger())};
    finishSignIn(user, std::nullopt, std::move(completion), session);
}

void Auth::createUser(const QString& email, const QString& password, UserCompletion completion) {
    if (remote_) {
        // The service answers a sign-up alike whether or not the address is
        // taken; the sign-in that follows tells.
        queue_->async([this, self = shared_from_this(), body = QJsonObject{{"email", email}, {"password", password}}, completion = std::move(completion)] {
            const auto reply = remote_->request("POST", "/auth-v1/" + projectID_.toStdString() + "/signUp", QJsonDocument(body).toJson(QJsonDocument::Compact), {});
            // Only a refusal ends here, such as a badly formed address or sign-up being off; an
            // address already in use shows up in the sign-in below.
            if (const auto error = serviceAuthError(reply, QJsonDocument::fromJson(reply.body).object())) return finishSignIn(std::nullopt, error, completion);
            remoteSignIn("signIn", body, completion, true);
        });
        return;
    }
    queue_->async([this, self = shared_from_this(), email, password, completion = std::move(completion)]() mutable {
        const auto result = accounts_->create(email, password, now());
        // failure is read without a test, so the account store has to set it whenever it returns
        // no account.
        if (!result.account) return finishSignIn(std::nullopt, errorFor(*result.failure), std::move(completion));
        finishSignIn(User{result.account->uid, result.account->email}, std::nullopt, std::move(completion));
    });
}

void Auth::signIn(const QString& email, const QString& password, UserCompletion completion) {
    if (remote_) {
        queue_->async([this, self = shared_from_this(), body = QJsonObject{{"email", email}, {"password", password}}, completion = std::move(completion)] {
            remoteSignIn("signIn", body, completion);
        });
        return;
    }
    // self keeps this object alive until the queued work has run, even if the caller lets go of
    // its Auth.
    queue_->async([this, self = shared_from_this(), email, password, completion = std::move(completion)]() mutable {
        const auto result = accounts_->signIn(email, password, now());
        if (!result.account) return finishSignIn(std::nullopt, errorFor(*result.failure), std::move(completion));
        finishSignIn(User{result.account->uid, result.account->email}, std::nullopt, std::move(completion));
    });
}

void Auth::signInWithCustomToken(const QString& token, UserCompletion completion) {
    if (remote_) {
        queue_->async([this, self = shared_from_this(), body = QJsonObject{{"token", token}}, completion = std::move(completion)] {
            remoteSignIn("signInWithCustomToken", body, completion);
        });
        return;
    }
    queue_->async([this, self = shared_from_this(), token, completion = std::move(completion)]() mutable {
        // Asks for the custom kind, the one createCustomToken signs, not the ID kind. The user is
        // then taken from the token's claims.
        const auto claims = signer_->verify(token.toLatin1(), TokenSigner::customKind, now());
        if (!claims)
            return finishSignIn(std::nullopt, authError(AuthErrorCode::invalidCustomToken, QStringLiteral("The custom token format is incorrect.")),
                                std::move(completion));
        finishSignIn(User{claims->uid, claims->email}, std::nullopt, std::move(completion));
    });
}

// Has three outcomes: true or false when the answer is known, and no value when it is not. A 200
// answer without a boolean "exists" gives neither a value nor an error. completion is called
// without a test, so it must be set.
void Auth::accountExists(const QString& email, std::function<void(std::optional<bool>, const std::optional<platform::Error>&)> completion) {
    queue_->async([this, self = shared_from_this(), email, completion = std::move(completion)] {
        std::optional<bool> exists;
        std::optional<platform::Error> error;
        if (remote_) {
            const auto reply = remote_->request("POST", "/auth-v1/" + projectID_.toStdString() + "/accountExists",
                                                QJsonDocument(QJsonObject{{"email", email}}).toJson(QJsonDocument::Compact), {});
            // An unreachable or refused service says nothing about the account.
            if (reply.error) error = authError(AuthErrorCode::internal, reply.error->localizedDescription());
            else if (reply.status != 200)
                error = authError(AuthErrorCode::internal, QStringLiteral("The backend service refused the question (%1).").arg(reply.status));
            else if (const QJsonValue answer = QJsonDocument::fromJson(reply.body).object().value("exists"); answer.isBool()) exists = answer.toBool();
        } else {
            exists = accounts_->accountByEmail(email).has_value();
        }
        DispatchQueue::main()->async([exists, error, completion] { completion(exists, error); });
    });
}

// The service's token, refreshed through it when it has less than five minutes left.
std::optional<QString> Auth::tokenOnQueue(bool forceRefresh) {
    // Works on a copy, so that mutex_ is not held while the service is asked and currentUser stays
    // quick.
    std::optional<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session) return std::nullopt;
    // Exactly 300 seconds left already refreshes; 301 still returns the stored token. A session
    // without a valid expiry time refreshes as well.
    if (!forceRefresh && session->expiresAt.isValid() && now().secsTo(session->expiresAt) > 300) return session->idToken;
    const auto reply = remote_->request("POST", "/auth-v1/" + projectID_.toStdString() + "/token",
                                        QJsonDocument(QJsonObject{{"refreshToken", session->refreshToken}}).toJson(QJsonDocument::Compact), {});
    // The session stays as it is when the refresh fails, so a later call can try again.
    if (reply.error || reply.status != 200) return std::nullopt;
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    {
        std::lock_guard lock(mutex_);
        // The user may have signed out or changed during the request; the new token must not land
        // in another user's session.
        if (!session_ || session_->user != session->user) return std::nullopt;
        session_->idToken = answer.value("idToken").toString();
        session_->expiresAt = now().addSecs(answer.value("expiresIn").toInteger());
        session = session_;
    }
    // Comes after the locked block, because saveState locks mutex_ itself.
    saveState();
    return session->idToken;
}

std::optional<QString> Auth::idTokenNow(bool forceRefresh) {
    // Waits for the queue, and so for a request if the token needs a refresh.
    if (remote_) return queue_->syncResult([&] { return tokenOnQueue(forceRefresh); });
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    // Checking the token as of five minutes from now replaces one that is about to run out: with
    // four minutes left it fails the check and a new one is minted.
    if (forceRefresh || !signer_->verify(session_->idToken.toLatin1(), TokenSigner::idKind, now().addSecs(300))) session_->idToken = mintIDToken(session_->user);
    return session_->idToken;
}

void Auth::getIDToken(bool forceRefresh, TokenCompletion completion) {
    if (remote_) {
        queue_->async([this, self = shared_from_this(), forceRefresh, completion = std::move(completion)] {
            const auto token = tokenOnQueue(forceRefresh);
            // Without a token there is one error for both causes, since tokenOnQueue does not tell
            // a missing session from a failed refresh.
            DispatchQueue::main()->async([token, completion] {
                if (!completion) return;
                if (token) completion(token, std::nullopt);
                else completion(std::nullopt, authError(AuthErrorCode::noSignedInUser, QStringLiteral("No user is signed in, or the backend service cannot be reached.")));
            });
        });
        return;
    }
    DispatchQueue::main()->async([this, self = shared_from_this(), forceRefresh, completion = std::move(completion)] {
        std::optional<QString> token;
        {
            // The token is copied out under the lock; saveState and completion follow without it,
            // so completion may call back into this object.
            std::lock_guard lock(mutex_);
            if (session_) {
                const auto claims = signer_->verify(session_->idToken.toLatin1(), TokenSigner::idKind, now().addSecs(300));
                if (forceRefresh || !claims) {
                    session_->idToken = mintIDToken(session_->user);
                }
                token = session_->idToken;
            }
        }
        if (!token) {
            if (completion) completion(std::nullopt, authError(AuthErrorCode::noSignedInUser, QStringLiteral("No user is signed in.")));
            return;
        }
        saveState();
        if (completion) completion(token, std::nullopt);
    });
}

// Asks whether the signed-in account still exists. A missing account is reported through
// completion, and the session is left in place.
void Auth::reload(std::function<void(const std::optional<platform::Error>&)> completion) {
    const auto user = currentUser();
    if (remote_) {
        // The service's accounts: a token it refreshes means the account is there.
        queue_->async([this, self = shared_from_this(), user, completion = std::move(completion)] {
            std::optional<platform::Error> error;
            // The refresh is forced, because a stored token that is still valid would be returned
            // without asking the service.
            if (!user || !tokenOnQueue(true)) error = authError(AuthErrorCode::noSignedInUser, QStringLiteral("No user is signed in."));
            DispatchQueue::main()->async([error, completion] {
                if (completion) completion(error);
            });
        });
        return;
    }
    queue_->async([this, self = shared_from_this(), user, completion = std::move(completion)] {
        std::optional<platform::Error> error;
        std::optional<AuthAccount> account;
        if (!user)
            error = authError(AuthErrorCode::noSignedInUser, QStringLiteral("No user is signed in."));
        else if (!(account = accounts_->account(user->uid)))
            error = errorFor(AuthAccounts::Failure::userNotFound);
        DispatchQueue::main()->async([this, self = shared_from_this(), account, error, completion] {
            if (account) {
                std::lock_guard lock(mutex_);
                // The session may have changed while the account was looked up, so the email is
                // taken over only if the same uid is still signed in.
                if (session_ && session_->user.uid == account->uid) session_->user.email = account->email;
            }
            if (completion) completion(error);
        });
    });
}

// On the main queue the user is gone when this returns; from elsewhere the sign-out is queued and
// currentUser may still give the user for a moment.
void Auth::signOut() {
    if (DispatchQueue::main()->isCurrent()) return setSession(std::nullopt);
    DispatchQueue::main()->async([this, self = shared_from_this()] { setSession(std::nullopt); });
}

void Auth::setSession(std::optional<Session> session) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // Listeners hear of a change of user, not of tokens: signing in again as the same user
        // swaps the session silently. The second half reads session_ safely, since it is reached
        // only when both are set or both are empty, and session is tested first.
        changed = (session_.has_value() != session.has_value()) || (session && session_->user != session->user);
        session_ = std::move(session);
    }
    // Saved before the listeners run, so what they do next starts from a state file that matches
    // the session.
    saveState();
    if (changed) tellListeners();
}

void Auth::tellListeners() {
    // The user is read once, so each listener in this round gets the same value. The count test
    // below skips a listener that an earlier one has removed, and one added during the round hears
    // through its own first call.
    const auto user = currentUser();
    // A listener may add or remove listeners: tell a copy.
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners)
        if (listeners_.count(handle)) listener(user);
}

// The first call is queued, so the caller has the handle before its listener runs, and a listener
// removed by then is not called. listeners_ is not under mutex_, so add and remove belong on the
// main queue, where listeners are told.
quint64 Auth::addStateDidChangeListener(StateListener listener) {
    const quint64 handle = nextListener_++;
    listeners_.emplace(handle, std::move(listener));
    DispatchQueue::main()->async([this, self = shared_from_this(), handle] {
        const auto found = listeners_.find(handle);
        if (found != listeners_.end()) found->second(currentUser());
    });
    return handle;
}

void Auth::removeStateDidChangeListener(quint64 handle) { listeners_.erase(handle); }

// Signs a token for an account in the local store, valid for 3600 seconds, or one hour; an unknown
// uid gives no value.
std::optional<QString> Auth::createCustomToken(const QString& uid) const {
    const auto account = accounts_->account(uid);
    if (!account) return std::nullopt;
    const QDateTime issued = now();
    return QString::fromLatin1(signer_->sign({uid, account->email, TokenSigner::customKind, issued, issued.addSecs(3600)}));
}

void Auth::saveState() const {
    QJsonObject state;
    {
        std::lock_guard lock(mutex_);
        if (session_) state = QJsonObject{{"uid", session_->user.uid}, {"email", session_->user.email}, {"idToken", session_->idToken}};
        // A refresh token marks a session from the service; a local one is saved without an expiry
        // time, as its ID token is checked directly.
        if (session_ && !session_->refreshToken.isEmpty()) {
            state.insert("refreshToken", session_->refreshToken);
            state.insert("expiresAt", session_->expiresAt.toMSecsSinceEpoch());
        }
    }
    if (state.isEmpty()) {
        // Signed out means no file, so the next start begins without a user.
        QFile::remove(statePath_);
        return;
    }
    writePrivateFile(statePath_, QJsonDocument(state).toJson(QJsonDocument::Compact));
}

// Runs in the constructor, so it sets session_ directly: there are no listeners to tell yet, and
// nothing new to save.
void Auth::loadState() {
    const auto bytes = readPrivateFile(statePath_, 64 * 1024);
    if (!bytes) return;
    // Content that is not a JSON object gives an empty one, so a damaged file ends at the uid test
    // and means signed out.
    const QJsonObject state = QJsonDocument::fromJson(*bytes).object();
    const QString uid = state.value("uid").toString();
    if (uid.isEmpty()) return;
    std::lock_guard lock(mutex_);
    // The token is taken as saved; its validity is tested when one is asked for. With no
    // "expiresAt" the time is invalid, which makes tokenOnQueue refresh.
    session_ = Session{User{uid, state.value("email").toString()}, state.value("idToken").toString(), state.value("refreshToken").toString(),
                       state.contains("expiresAt") ? QDateTime::fromMSecsSinceEpoch(state.value("expiresAt").toInteger(), Qt::UTC) : QDateTime()};
}

}  // namespace platform::cloud
