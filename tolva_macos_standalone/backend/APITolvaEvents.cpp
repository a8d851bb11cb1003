/*
 * Builds requests to the event backend and opens the operator dashboard in the browser. fetch
 * checks the sign-in and the network, then makeFetchPrep turns an endpoint into method, address,
 * query and body and adds the identity token; the prepared request goes back to the caller, who
 * sends it with performFetch or fetchDecoded. fetchWebToken runs both halves for one endpoint, and
 * openDashboardPage builds on it. The base addresses and the forced-refresh flag are state shared
 * by the requests, so they are to be used on the main queue.
 */
#include "backend/APITolvaEvents.h"

#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/Presenter.h"
#include "platform/ui/AlertController.h"
#include "platform/cloud/Auth.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"

#include <QDesktopServices>
#include <QUrlQuery>
#include <mutex>

namespace tolva {

namespace {

using Case = APITolvaEvents::EndpointCase;

// Holds one client per context. The once_flag lies beside the pointer, so that each context runs
// its own first-use construction, and two threads that ask at once get the same instance.
struct SharedClient {
    std::once_flag made;
    std::shared_ptr<APITolvaEvents> instance;
};

// Hosted addresses of the deployment; the embedded backend replaces them.
const std::map<GoogleEnvSwitcher::Env, APITolvaEvents::BaseAddresses> hostedBases{
    {GoogleEnvSwitcher::Env::production, {"https://api.tolva.events", "https://tolva-events.web.app"}},
    {GoogleEnvSwitcher::Env::staging, {"https://api.staging.tolva.events", "https://tolva-events-staging.web.app"}},
};

// Queues the block even when the caller is already on the main queue, so a completion handed to it
// runs after the calling method has returned.
void toMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

// Needs a presenter to show the alert on; without one the failure passes with no message. Called
// on the main queue by openDashboardPage.
void showConnectionErrorAlert() {
    auto* root = Presenter::shared();
    if (!root) return;
    auto* alert = new platform::ui::AlertController(localizedString("Error"), localizedString("Please check your internet connection and try again."));
    alert->addAction({localizedString("Close"), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    root->screen()->present(alert, true);
}

}  // namespace

// Strict about the one member it needs: {"token":"abc"} decodes, while {"token":5}, a missing
// token or an array at the root give none. Looking up the member before the isObject test does no
// harm, because object() of any other document is empty. The error text is written only if the
// caller passed a string for it.
std::optional<APITolvaEvents::GetTokenResponse> APITolvaEvents::GetTokenResponse::decode(const QJsonDocument& doc, QString* error) {
    const QJsonValue token = doc.object().value("token");
    if (!doc.isObject() || !token.isString()) {
        if (error) *error = QStringLiteral("keyNotFound or typeMismatch: \"token\" is no string");
        return std::nullopt;
    }
    return GetTokenResponse{token.toString()};
}

// Each path starts with a slash because openDashboardPage appends it directly to the dashboard
// address. The return after the switch serves values outside the enum; a new page needs its own
// case, or the bare address is opened.
QString APITolvaEvents::path(DashboardPage page) {
    switch (page) {
    case DashboardPage::newEvent: return QStringLiteral("/events/create");
    case DashboardPage::deleteAccount: return QStringLiteral("/account/delete");
    case DashboardPage::signupFinish: return QStringLiteral("/signup/finish");
    }
    return {};
}

// The online check asks for the shared Reachability at each request, not once at construction, so
// making the client does not touch it.
APITolvaEvents& APITolvaEvents::shared() {
    SharedClient& slot = contextSlot<SharedClient>();
    std::call_once(slot.made, [&slot] {
        slot.instance = std::make_shared<APITolvaEvents>([](std::function<void(bool)> answer) {
            Reachability::shared().checkOnline(std::move(answer));
        });
    });
    return *slot.instance;
}

// Works on a copy of the hosted addresses, so setBaseAddresses changes this client alone. The
// environment is a function and is asked anew for each request, which lets a switch take effect
// without making a new client.
APITolvaEvents::APITolvaEvents(OnlineCheck onlineCheck, OpenURL openURL)
    : onlineCheck_(std::move(onlineCheck)),
      openURL_(openURL ? std::move(openURL) : OpenURL([](const QUrl& url) { QDesktopServices::openUrl(url); })),
      env_([] { return GoogleEnvSwitcher::shared().env(); }),
      bases_(hostedBases) {}

void APITolvaEvents::setBaseAddresses(GoogleEnvSwitcher::Env env, BaseAddresses bases) { bases_[env] = std::move(bases); }
void APITolvaEvents::setDashboardAddress(GoogleEnvSwitcher::Env env, QUrl address) { dashboards_[env] = std::move(address); }
void APITolvaEvents::setEnvironment(std::function<GoogleEnvSwitcher::Env()> env) { env_ = std::move(env); }

// Throws std::out_of_range for an environment without an entry. Production and staging are filled
// in by the constructor; a further environment must be set before a request uses it.
APITolvaEvents::BaseAddresses APITolvaEvents::baseAddresses(GoogleEnvSwitcher::Env env) const { return bases_.at(env); }

// An address set by setDashboardAddress wins over the web site's default for that environment.
QUrl APITolvaEvents::dashboardAddress(GoogleEnvSwitcher::Env env) const {
    const auto found = dashboards_.find(env);
    return found != dashboards_.end() ? found->second : webSiteURL(GoogleEnvSwitcher::Site::operatorDashboard, env);
}

// The items come out sorted by name, as the map holds them: {b:2, a:1} gives a=1, b=2.
API::QueryItems APITolvaEvents::queryItems(const std::map<QString, QString>& dictionary) {
    API::QueryItems items;
    for (const auto& [name, value] : dictionary) items.append({name, value});
    return items;
}

// Rejects in order: no user, then no network, then whatever makeFetchPrep finds. The sign-in test
// comes first, so a signed-out client never runs the online check. Both ways go through the main
// queue, so the completion does not run inside this call.
void APITolvaEvents::fetch(const Endpoint& endpoint, std::function<void(const Preparation&)> completion) {
    const auto auth = platform::cloud::Auth::auth();
    if (!auth || !auth->currentUser()) {
        toMain([completion] { completion(FetcherError(FetcherError::Case::notSignedIn)); });
        return;
    }
    asyncIfAlive(platform::DispatchQueue::main(), this, [this, endpoint, completion] {
        onlineCheck_(ifAlive(this, [this, endpoint, completion](bool online) {
            if (!online) return completion(FetcherError(FetcherError::Case::noInternet));
            makeFetchPrep(endpoint, completion);
        }));
    });
}

// Fills the request first and fetches the token last, so that bad input ends the call without
// asking for a token. Each early return has already called the completion once; a new case must
// keep to that.
void APITolvaEvents::makeFetchPrep(const Endpoint& endpoint, std::function<void(const Preparation&)> completion) {
    const bool force = forceRefreshToken_;
    // Cleared before the token is asked for, so that of several requests started together only the
    // first one forces a refresh.
    forceRefreshToken_ = false;

    const BaseAddresses bases = baseAddresses(env_());
    const EndpointInput input = endpoint.input.value_or(EndpointInput{});
    FetchPrep prep;
    auto api = [&](const QString& method, const QString& path) {
        prep.method = method;
        prep.url = bases.backendApi + path;
    };
    // A false result means that the completion has already received the error, so the caller has
    // to return at once; going on would answer a second time.
    auto recordBody = [&](const char* logLine) -> bool {
        if (endpoint.record && endpoint.record->isObject()) {
            prep.body = QJsonDocument(endpoint.record->toObject()).toJson(QJsonDocument::Compact);
            return true;
        }
        if (logLine) WLog(logLine);
        completion(FetcherError(FetcherError::Case::badInputCouldNotMakeAPICall));
        return false;
    };

    switch (endpoint.kind) {
    case Case::getUser:
        api("GET", "/api-v1/user");
        prep.queryParams = input.queryParams;
        break;
    case Case::createEvent:
        api("PUT", "/api-v1/event");
        prep.body = input.body;
        break;
    case Case::uploadToken:
        // The device id is the first path part, and without it there is no address to build. It is
        // percent-encoded to stay one path segment: "a/b" becomes
        // /api-v1/user/device/a%2Fb/uploadToken.
        if (input.pathParts.isEmpty()) return completion(FetcherError(FetcherError::Case::badInputCouldNotMakeAPICall));
        api("GET", "/api-v1/user/device/" + QString::fromLatin1(QUrl::toPercentEncoding(input.pathParts.first())) + "/uploadToken");
        prep.queryParams = input.queryParams;
        break;
    case Case::fabricGenerateImage:
        prep.method = "POST";
        prep.url = bases.webHosting + "/fabric-v1/generateImage";
        prep.body = input.body;
        break;
    case Case::publicUrl:
        api("PUT", "/publicUrl");
        prep.body = input.body;
        break;
    case Case::reportAudioData:
        api("POST", "/api-v1/user/report-audio-data");
        prep.body = input.body;
        break;
    case Case::reportAttribution:
        api("POST", "/api-v1/user/report-attribution");
        prep.body = input.body;
        break;
    case Case::vivrelImage:
        api("POST", "/api-v1/ai-portrait/image");
        if (!recordBody("APITolvaEvents: could not make vivrel image JSON")) return;
        break;
    case Case::vivrelProcess:
        api("POST", "/api-v1/ai-portrait/process");
        if (!recordBody("APITolvaEvents: could not make vivrel process JSON")) return;
        break;
    case Case::vivrelCancel:
        api("POST", "/api-v1/ai-portrait/cancel");
        if (!recordBody(nullptr)) return;
        break;
    case Case::getToken:
        api("GET", "/api-v1/user/token");
        break;
    case Case::vivrelWarmup:
        prep.method = "GET";
        prep.url = bases.webHosting + "/ai-portrait-v1";
        prep.queryParams = API::QueryItems{{"warmup", "true"}};
        break;
    case Case::getCommunicationContent:
        api("POST", "/api-v1/communication/uid");
        break;
    }

    if (force) WLog("APITolvaEvents: refreshing IDToken");
    const auto auth = platform::cloud::Auth::auth();
    if (!auth) return completion(FetcherError(FetcherError::Case::couldNotGetToken));
    auth->getIDToken(force, ifAlive(this, [prep, completion](const std::optional<QString>& token, const std::optional<platform::Error>& error) mutable {
        if (error) {
            WLog("API fetch: warning, error getting token: " + error->localizedDescription());
            return completion(FetcherError(FetcherError::Case::couldNotGetToken));
        }
        if (!token) return completion(FetcherError(FetcherError::Case::couldNotGetToken));
        prep.token = *token;
        completion(prep);
    }));
}

void APITolvaEvents::performFetch(const Preparation& prepared, DataCompletion completion) {
    fetchBody(prepared, std::nullopt, std::move(completion));
}

// Drops the kind of failure: a refused preparation and a reply that does not decode both arrive as
// none, which openDashboardPage answers with the connection alert.
void APITolvaEvents::fetchWebToken(std::function<void(const std::optional<QString>&)> completion) {
    fetch(Endpoint::plain(Case::getToken), ifAlive(this, [this, completion](const Preparation& prepared) {
        fetchDecoded<GetTokenResponse>(prepared, std::nullopt, [completion](const std::optional<GetTokenResponse>& reply, const std::optional<FetcherError>&) {
            completion(reply ? std::optional<QString>(reply->token) : std::nullopt);
        });
    }));
}

// The completion is called before the address is checked, so it tells the caller that waiting is
// over, not that a page was opened.
void APITolvaEvents::openDashboardPage(DashboardPage page, std::optional<std::map<QString, QString>> extraParameters,
                                       std::function<void()> completion) {
    const auto extra = extraParameters.value_or(std::map<QString, QString>{});
    fetchWebToken(ifAlive(this, [this, page, extra, completion](const std::optional<QString>& token) {
        asyncIfAlive(platform::DispatchQueue::main(), this, [this, page, extra, completion, token] {
            if (completion) completion();
            // StrictMode makes a malformed dashboard address invalid instead of having it
            // repaired, so it ends in the alert below.
            QUrl url(dashboardAddress(env_()).toString() + path(page), QUrl::StrictMode);
            if (!token || !url.isValid()) {
                showConnectionErrorAlert();
                return;
            }
            API::QueryItems items{{"token", *token}, {"ios", "true"}};
            // Extras follow the two fixed items: page newEvent with {ref: x} opens
            // /events/create?token=...&ios=true&ref=x. setQuery then replaces any query the
            // dashboard address itself had.
            items.append(queryItems(extra));
            QUrlQuery query;
            query.setQueryItems(items);
            url.setQuery(query);
            openURL_(url);
        });
    }));
}

}  // namespace tolva
