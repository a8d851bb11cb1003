#pragma once
// The client of the gallery service: keeps the gallery backend app (named
// "brismere") signed in with the custom token that the event backend hands
// out, and sends the service's requests with the gallery user's identity
// token. Requests made while that sign-in runs wait for it; when it fails
// they end with `notSignedIn` (so that no action waits for ever). Ids put
// into request paths are percent-encoded. State lives on the main queue.

#include "services/GoogleEnvSwitcher.h"
#include "backend/API.h"
#include "platform/cloud/Auth.h"

#include <QJsonObject>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tolva {

class APIBrismere : public API {
public:
    enum class EndpointCase {
        getGallery,
        createGallery,
        getSession,
        sendSession,
        uploadV2,
        uploadFailed,
        sendSessionV2,
        processMedia,
        getMedia,
        countMedia,
        listSessions,
    };

    struct Endpoint {
        EndpointCase kind;
        QString tenant;
        QString gallery;
        QString item;  // the session, the guest session uuid or the medium
        std::optional<EndpointInput> input;

        static Endpoint getGallery(QString tenant, QString gallery) { return {EndpointCase::getGallery, tenant, gallery, {}, {}}; }
        static Endpoint createGallery(QString tenant, EndpointInput input) { return {EndpointCase::createGallery, tenant, {}, {}, input}; }
        static Endpoint getSession(QString tenant, QString gallery, QString session) { return {EndpointCase::getSession, tenant, gallery, session, {}}; }
        static Endpoint sendSession(QString tenant, QString gallery, QString session, EndpointInput input) {
            return {EndpointCase::sendSession, tenant, gallery, session, input};
        }
        static Endpoint uploadV2(EndpointInput input) { return {EndpointCase::uploadV2, {}, {}, {}, input}; }
        static Endpoint uploadFailed(EndpointInput input) { return {EndpointCase::uploadFailed, {}, {}, {}, input}; }
        static Endpoint sendSessionV2(QString tenant, QString gallery, QString guestSessionUuid, EndpointInput input) {
            return {EndpointCase::sendSessionV2, tenant, gallery, guestSessionUuid, input};
        }
        static Endpoint processMedia(QString tenant, QString gallery) { return {EndpointCase::processMedia, tenant, gallery, {}, {}}; }
        static Endpoint getMedia(QString tenant, QString gallery, QString medium) { return {EndpointCase::getMedia, tenant, gallery, medium, {}}; }
        static Endpoint countMedia(QString tenant, QString gallery) { return {EndpointCase::countMedia, tenant, gallery, {}, {}}; }
        static Endpoint listSessions(QString tenant, QString gallery, EndpointInput input) {
            return {EndpointCase::listSessions, tenant, gallery, {}, input};
        }
    };

    using FetchPrep = API::Prepared;

    // The gallery service's interface address and the gallery web site's.
    struct BaseAddresses {
        QString api;
        QString web;
    };

    using OnlineCheck = std::function<void(std::function<void(bool)>)>;
    using SignInCompletion = std::function<void(const std::optional<platform::cloud::Auth::User>& user)>;

    // The current context's client over the shared reachability.
    static APIBrismere& shared();
    explicit APIBrismere(OnlineCheck onlineCheck);

    void setBaseAddresses(GoogleEnvSwitcher::Env env, BaseAddresses bases);
    BaseAddresses baseAddresses(GoogleEnvSwitcher::Env env) const;

    // Setting a token starts a sign-in; main queue.
    const std::optional<QString>& brismereToken() const { return brismereToken_; }
    void setBrismereToken(std::optional<QString> token);
    bool didCallReachabilityChanged() const;

    void signIn(SignInCompletion completion = {});

    // The request's address, method, query and body (no token yet).
    std::optional<FetchPrep> prepare(const Endpoint& endpoint) const;

    // The reply decoded as T (see API::fetchDecoded); exactly once, on the
    // main queue, unless left waiting for a sign-in.
    template <class T>
    void fetch(const Endpoint& endpoint, std::function<void(const std::optional<T>&, const std::optional<FetcherError>&)> completion) {
        fetch<T>(endpoint, std::nullopt, std::move(completion));
    }
    // The same with the request's own time-out (the client's default when none).
    template <class T>
    void fetch(const Endpoint& endpoint, std::optional<double> timeoutSeconds,
               std::function<void(const std::optional<T>&, const std::optional<FetcherError>&)> completion) {
        fetchPrepared(endpoint, [this, timeoutSeconds, completion](const Preparation& prepared) { fetchDecoded<T>(prepared, timeoutSeconds, completion); });
    }

private:
    void fetchPrepared(const Endpoint& endpoint, std::function<void(const Preparation&)> completion);
    void withIDToken(const platform::cloud::Auth::User& user, std::function<void(const std::optional<QString>&, const std::optional<platform::Error>&)> then);
    void pokeProcessor();

    OnlineCheck onlineCheck_;
    std::map<GoogleEnvSwitcher::Env, BaseAddresses> bases_;
    std::optional<QString> brismereToken_;
    bool forceRefreshToken_ = true;
    bool signingIn_ = false;
    std::vector<std::function<void(bool signedIn)>> fetchesPendingSignIn_;
};

}  // namespace tolva
