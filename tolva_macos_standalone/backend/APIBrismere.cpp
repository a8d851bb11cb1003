/*
 * Prepares requests to the gallery backend and looks after the sign-in they depend on.
 * fetchPrepared() takes an endpoint through the user check, the online check, the building of its
 * address and the fetching of an ID token, and answers with a complete request or an error. While
 * a sign-in begun by setBrismereToken() is under way and there is no user yet, requests wait in a
 * list, which signIn() releases once the token sign-in has succeeded or failed. Both functions
 * move to the main queue before they touch this state.
 */
#include "backend/APIBrismere.h"

#include "Actions/Core/ActionProcessor.h"
#include "services/GalleryServiceFlags.h"
#include "services/Reachability.h"
#include "backend/AccountSessionManager.h"
#include "backend/Database.h"
#include "platform/cloud/CloudApp.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"

#include <QJsonDocument>
#include <QUrl>
#include <mutex>

namespace tolva {

namespace {

using platform::cloud::Auth;

// The constructor copies this table into the client, so setBaseAddresses() changes one client and
// leaves the defaults alone. baseAddresses() uses at(), which throws for an environment without an
// entry.
const std::map<GoogleEnvSwitcher::Env, APIBrismere::BaseAddresses> hostedBases{
    {GoogleEnvSwitcher::Env::production, {"https://api.brismere.events", "https://brismere.events"}},
    {GoogleEnvSwitcher::Env::staging, {"https://api.staging.brismere.events", "https://staging.brismere.events"}},
};

void toMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

// Looked up anew on each use and may be null, so callers check it first.
std::shared_ptr<Auth> galleryAuth() { return Auth::auth(platform::cloud::CloudApp::instance(QString::fromLatin1(GoogleEnvSwitcher::galleryAppName))); }

// Ids from the backend go into paths as single, escaped segments.
QString segment(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

// Counts the top-level members of a JWT's payload for the log and verifies nothing. A payload of
// {"sub":"u","exp":1} gives 2; a token without exactly three parts, or with an unreadable payload,
// gives 0.
int claimCount(const QString& token) {
    const QStringList parts = token.split('.');
    if (parts.size() != 3) return 0;
    const QByteArray json = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return int(QJsonDocument::fromJson(json).object().size());
}

// The flag sits beside the pointer it guards, so each slot makes its client once even when several
// threads ask together.
struct SharedClient {
    std::once_flag made;
    std::shared_ptr<APIBrismere> instance;
};

}  // namespace

APIBrismere& APIBrismere::shared() {
    SharedClient& slot = contextSlot<SharedClient>();
    std::call_once(slot.made, [&slot] {
        // The client has to be owned by a shared_ptr, since ifAlive() and asyncIfAlive() rely on
        // that ownership. Reachability is looked up at each check and not when the client is made.
        slot.instance = std::make_shared<APIBrismere>([](std::function<void(bool)> answer) { Reachability::shared().checkOnline(std::move(answer)); });
    });
    return *slot.instance;
}

APIBrismere::APIBrismere(OnlineCheck onlineCheck) : onlineCheck_(std::move(onlineCheck)), bases_(hostedBases) {}

void APIBrismere::setBaseAddresses(GoogleEnvSwitcher::Env env, BaseAddresses bases) { bases_[env] = std::move(bases); }

APIBrismere::BaseAddresses APIBrismere::baseAddresses(GoogleEnvSwitcher::Env env) const { return bases_.at(env); }

bool APIBrismere::didCallReachabilityChanged() const { return GalleryServiceFlags::didCallReachabilityChanged().load(); }

// An absent token only clears the stored one; it neither signs out nor starts a sign-in. The flag
// is raised before signIn() so that requests arriving meanwhile wait and do not fail with
// notSignedIn.
void APIBrismere::setBrismereToken(std::optional<QString> token) {
    brismereToken_ = std::move(token);
    if (!brismereToken_) return;
    signingIn_ = true;
    signIn(ifAlive(this, [this](const std::optional<Auth::User>&) { signingIn_ = false; }));
}

// The flag is set even when there is no processor to tell.
void APIBrismere::pokeProcessor() {
    if (const auto processor = Actions::ActionProcessor::shared()) processor->reachabilityChanged();
    GalleryServiceFlags::didCallReachabilityChanged() = true;
}

void APIBrismere::withIDToken(const Auth::User& user, std::function<void(const std::optional<QString>&, const std::optional<platform::Error>&)> then) {
    Q_UNUSED(user);
    const bool force = forceRefreshToken_;
    // Cleared before the token is requested, so one raised flag forces one refresh, even if that
    // refresh fails.
    forceRefreshToken_ = false;
    if (force) WLog("APIBrismere: refreshing IDToken");
    const auto auth = galleryAuth();
    if (!auth) return then(std::nullopt, platform::Error(QStringLiteral("APIBrismere"), 0, QStringLiteral("no gallery backend")));
    // The answer comes later on main; a request whose client has gone by then
    // ends there.
    auth->getIDToken(force, ifAlive(this, [then](const std::optional<QString>& token, const std::optional<platform::Error>& error) {
        if (token) WLog("APIBrismere token retrieved, claims=" + QString::number(claimCount(*token)));
        then(token, error);
    }));
}

namespace {
// The account's first gallery tenant gets its gallery listeners once the
// gallery app is signed in; none without tenants.
void startGalleryListeners() {
    const auto account = AccountSessionManager::userAccount();
    if (!account || !account->brismereTenants || account->brismereTenants->isEmpty()) return;
    // Called by both successful paths of signIn(), so also each time it finds the user already
    // signed in.
    Database::Brismere::addGlobalFirebaseListeners(account->brismereTenants->first().tenantId);
}
}  // namespace

// Ends in one of three ways: the current user is kept, the stored token is used to sign in, or
// there is nothing to sign in with and the answer is an absent user. An empty completion is
// allowed.
void APIBrismere::signIn(SignInCompletion completion) {
    // Sign-in state is kept on the main queue.
    if (!platform::DispatchQueue::main()->isCurrent()) return asyncIfAlive(platform::DispatchQueue::main(), this, [this, completion] { signIn(completion); });
    auto done = [completion](const std::optional<Auth::User>& user) {
        if (completion) completion(user);
    };
    const auto auth = galleryAuth();
    if (!auth) {
        WLog("APIBrismere signIn: no brismereToken, no-op");
        return toMain([done] { done(std::nullopt); });
    }
    const auto account = AccountSessionManager::userAccount();
    // Signing out here makes the next check find no user, so the code goes on to the token
    // sign-in. Without an account there is nothing to compare and the current user stays.
    if (const auto current = auth->currentUser(); account && current && current->uid != account->uid) {
        WLog("APIBrismere signIn: WARNING, logged in as " + current->uid + " but userAccount uid = " + account->uid + " - signing out, then in again");
        auth->signOut();
    }
    if (const auto current = auth->currentUser()) {
        WLog("APIBrismere signIn: already signed in as uid=" + current->uid);
        startGalleryListeners();
        // The token's result is ignored: the user counts as signed in even if fetching it failed.
        // The processor is told without waiting for the answer.
        withIDToken(*current, [done, user = *current](const auto&, const auto&) { done(user); });
        pokeProcessor();
        return;
    }
    if (!brismereToken_) {
        WLog("APIBrismere signIn: no brismereToken, no-op");
        return toMain([done] { done(std::nullopt); });
    }
    WLog("APIBrismere signIn: signing in to brismere");
    auth->signInWithCustomToken(*brismereToken_, ifAlive(this, [this, done](const std::optional<Auth::User>& user, const std::optional<platform::Error>& error) {
        if (!user) {
            WLog("APIBrismere signIn ERROR: " + (error ? error->localizedDescription() : QStringLiteral("nil")));
            // Comes before the waiting requests are released, because the completion from
            // setBrismereToken() lowers signingIn_. A request made after that fails at once and
            // does not join a list that nobody would release.
            done(std::nullopt);
            // Waiting requests would otherwise wait for ever.
            for (auto& pending : std::exchange(fetchesPendingSignIn_, {})) pending(false);
            return;
        }
        WLog("APIBrismere signIn: signed in as uid=" + user->uid);
        startGalleryListeners();
        withIDToken(*user, ifAlive(this, [this, done, user = *user](const auto&, const auto&) {
            done(user);
            // exchange() empties the member before the loop, so a request that has to wait again
            // goes into a fresh list and not into the one being walked. Each released request now
            // finds a user and starts over.
            for (auto& pending : std::exchange(fetchesPendingSignIn_, {})) pending(true);
            pokeProcessor();
        }));
    }));
}

// Fills in everything but the token, which fetchPrepared() adds last. Body and query are copied
// only for the kinds that use them, so a body given with getGallery is ignored.
std::optional<APIBrismere::FetchPrep> APIBrismere::prepare(const Endpoint& e) const {
    const BaseAddresses bases = baseAddresses(GoogleEnvSwitcher::shared().env());
    const EndpointInput input = e.input.value_or(EndpointInput{});
    // Escaping keeps a slash inside an id from adding a path level: tenant "a/b" and gallery "g 1"
    // give /api-v1/a%2Fb/gallery/g%201.
    const QString gallery = "/api-v1/" + segment(e.tenant) + "/gallery/" + segment(e.gallery);
    FetchPrep p;
    auto set = [&p](const QString& method, const QString& url) {
        p.method = method;
        p.url = url;
    };
    switch (e.kind) {
    case EndpointCase::getGallery: set("GET", bases.api + gallery); break;
    case EndpointCase::createGallery:
        set("PUT", bases.api + "/api-v1/" + segment(e.tenant) + "/gallery");
        p.body = input.body;
        break;
    case EndpointCase::getSession: set("GET", bases.api + gallery + "/session/" + segment(e.item)); break;
    case EndpointCase::sendSession:
        set("POST", bases.api + gallery + "/session/" + segment(e.item) + "/send");
        p.body = input.body;
        break;
    // The two upload reports go to the web address and have no ids in their path, so the server
    // learns of tenant or gallery only from the body.
    case EndpointCase::uploadV2:
        set("POST", bases.web + "/upload-v2/didUpload");
        p.body = input.body;
        break;
    case EndpointCase::uploadFailed:
        set("POST", bases.web + "/upload-v2/uploadFailed");
        p.body = input.body;
        break;
    case EndpointCase::sendSessionV2:
        set("POST", bases.api + gallery + "/guestSessionUuid/" + segment(e.item) + "/send");
        p.body = input.body;
        break;
    case EndpointCase::processMedia: set("GET", bases.web + "/webhook/processMedia/" + segment(e.tenant) + "/" + segment(e.gallery) + "/pm"); break;
    case EndpointCase::getMedia: set("GET", bases.api + gallery + "/media/" + segment(e.item)); break;
    case EndpointCase::countMedia: set("GET", bases.api + gallery + "/media/count"); break;
    case EndpointCase::listSessions:
        set("GET", bases.api + gallery + "/session/list");
        p.queryParams = input.queryParams;
        break;
    }
    // Applies to each kind, GET requests included.
    p.idempotencyKey = input.idempotencyKey;
    return p;
}

void APIBrismere::fetchPrepared(const Endpoint& endpoint, std::function<void(const Preparation&)> completion) {
    if (!platform::DispatchQueue::main()->isCurrent()) return asyncIfAlive(platform::DispatchQueue::main(), this, [this, endpoint, completion] { fetchPrepared(endpoint, completion); });
    const auto auth = galleryAuth();
    const auto user = auth ? auth->currentUser() : std::nullopt;
    if (!user && signingIn_) {
        WLog("APIBrismere: fetch is pending sign-in...");
        // The entry may hold a plain this because it is stored in a list of the same client.
        fetchesPendingSignIn_.push_back([this, endpoint, completion](bool signedIn) {
            // Starts from the top, so user, online state and token are all determined after the
            // sign-in and not before it.
            if (signedIn) return fetchPrepared(endpoint, completion);
            toMain([completion] { completion(FetcherError(FetcherError::Case::notSignedIn)); });
        });
        return;
    }
    if (!user) return toMain([completion] { completion(FetcherError(FetcherError::Case::notSignedIn)); });
    // The online check comes before the token request, so an offline client answers noInternet and
    // not couldNotGetToken.
    onlineCheck_(ifAlive(this, [this, endpoint, completion, user = *user](bool online) {
        if (!online) return completion(FetcherError(FetcherError::Case::noInternet));
        auto prepared = prepare(endpoint);
        if (!prepared) return completion(FetcherError(FetcherError::Case::badInputCouldNotMakeAPICall));
        withIDToken(user, [completion, prepared = *prepared](const std::optional<QString>& token, const std::optional<platform::Error>& error) mutable {
            if (error) WLog("API fetch: warning, error getting token: " + error->localizedDescription());
            // An error outweighs a token: if both arrive, the request is still refused.
            if (error || !token) return completion(FetcherError(FetcherError::Case::couldNotGetToken));
            prepared.token = *token;
            completion(prepared);
        });
    }));
}

}  // namespace tolva
