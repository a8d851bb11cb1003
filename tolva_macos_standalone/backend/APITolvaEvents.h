#pragma once
// The event backend client: the endpoint table, the preparation of a
// request (signed-in check, online check, identity token, forced refresh on
// the first request of the run) and the dashboard pages opened with a web
// token. Addresses come from the base addresses of the current environment.

#include "services/GoogleEnvSwitcher.h"
#include "backend/API.h"

#include <QJsonObject>
#include <QUrl>
#include <functional>
#include <map>

namespace tolva {

class APITolvaEvents : public API {
public:
    enum class EndpointCase {
        getUser,
        createEvent,
        uploadToken,
        fabricGenerateImage,
        publicUrl,
        reportAudioData,
        reportAttribution,
        vivrelImage,
        vivrelProcess,
        vivrelCancel,
        getToken,
        vivrelWarmup,
        getCommunicationContent,
    };

    struct Endpoint {
        EndpointCase kind;
        std::optional<EndpointInput> input;
        // The Vivrel request records as encoded (absent: could not encode).
        std::optional<QJsonValue> record;

        static Endpoint withInput(EndpointCase kind, EndpointInput input) { return {kind, std::move(input), std::nullopt}; }
        static Endpoint withRecord(EndpointCase kind, std::optional<QJsonValue> record) { return {kind, std::nullopt, std::move(record)}; }
        static Endpoint plain(EndpointCase kind) { return {kind, std::nullopt, std::nullopt}; }
    };

    using FetchPrep = API::Prepared;

    struct GetTokenResponse {
        QString token;
        static QString typeName() { return QStringLiteral("GetTokenResponse"); }
        static std::optional<GetTokenResponse> decode(const QJsonDocument& doc, QString* error);
        QJsonObject encode() const { return QJsonObject{{"token", token}}; }
    };

    enum class DashboardPage { newEvent, deleteAccount, signupFinish };
    static QString path(DashboardPage page);

    // The backend API base and the web-hosting base of one environment.
    struct BaseAddresses {
        QString backendApi;
        QString webHosting;
    };

    // Hooks the client runs on: the online check (answers on the main
    // queue) and the opening of an address in the system browser.
    using OnlineCheck = std::function<void(std::function<void(bool)>)>;
    using OpenURL = std::function<void(const QUrl&)>;

    // The current context's client, made on first use over the default
    // app's sign-in and the shared reachability.
    static APITolvaEvents& shared();

    explicit APITolvaEvents(OnlineCheck onlineCheck, OpenURL openURL = {});

    // Addresses of an environment: the bases of the endpoints and the
    // operator dashboard's (default: webSiteURL of the environment).
    void setBaseAddresses(GoogleEnvSwitcher::Env env, BaseAddresses bases);
    void setDashboardAddress(GoogleEnvSwitcher::Env env, QUrl address);
    BaseAddresses baseAddresses(GoogleEnvSwitcher::Env env) const;
    QUrl dashboardAddress(GoogleEnvSwitcher::Env env) const;
    // Which environment requests go to (default: the shared switcher's).
    void setEnvironment(std::function<GoogleEnvSwitcher::Env()> env);

    bool forceRefreshToken() const { return forceRefreshToken_; }
    void setForceRefreshToken(bool force) { forceRefreshToken_ = force; }

    // Prepares a request; sends nothing. Exactly one of the two arrives.
    void fetch(const Endpoint& endpoint, std::function<void(const Preparation&)> completion);
    // Sends a prepared request whose reply is read as bytes.
    void performFetch(const Preparation& prepared, DataCompletion completion);
    // The web token for the dashboard pages, or none on any failure.
    void fetchWebToken(std::function<void(const std::optional<QString>&)> completion);
    // Opens a dashboard page in the browser with a fresh web token; the
    // completion runs first, whatever the outcome.
    void openDashboardPage(DashboardPage page, std::optional<std::map<QString, QString>> extraParameters = std::nullopt,
                           std::function<void()> completion = {});

    static API::QueryItems queryItems(const std::map<QString, QString>& dictionary);

private:
    void makeFetchPrep(const Endpoint& endpoint, std::function<void(const Preparation&)> completion);

    OnlineCheck onlineCheck_;
    OpenURL openURL_;
    std::function<GoogleEnvSwitcher::Env()> env_;
    std::map<GoogleEnvSwitcher::Env, BaseAddresses> bases_;
    std::map<GoogleEnvSwitcher::Env, QUrl> dashboards_;
    bool forceRefreshToken_ = true;  // main queue only
};

}  // namespace tolva
