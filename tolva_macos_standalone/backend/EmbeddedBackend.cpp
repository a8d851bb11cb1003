/*
 * Settles which event backend address the program uses, starts a local service when none is
 * configured, and points the program's clients at the result. The address comes from the defaults,
 * then from the event app's options, then from the service started here. Once it is known, start()
 * writes it into shared state: the event and gallery clients, the storages and the online check. A
 * failed start returns before that state is touched. Separately, installAccountSession() fills
 * callbacks that link the start-up code and the root screen to the account session.
 */
#include "backend/EmbeddedBackend.h"
#include "services/GalleryWebSite.h"

#include "services/AppState.h"
#include "services/GalleryServiceFlags.h"
#include "services/Reachability.h"
#include "services/Presenter.h"
#include "services/ServiceSeams.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "backend/AccountSessionSeams.h"
#include "backend/APIBrismere.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Storage.h"
#include "platform/foundation/Defaults.h"
#include "support/WLog.h"

#include <QHostAddress>
#include <QUrl>

namespace tolva {

std::unique_ptr<EmbeddedBackend> EmbeddedBackend::start() {
    std::unique_ptr<EmbeddedBackend> backend(new EmbeddedBackend());
    auto& defaults = platform::Defaults::standard();
    backend->address_ = defaults.string(addressKey).value_or(QString());
    // An empty stored address counts as unset, so the app's own service address is tried next. A
    // non-empty defaults entry wins over it.
    if (const auto app = platform::cloud::CloudApp::instance(); backend->address_.isEmpty() && app)
        backend->address_ = app->options().serviceAddress;
    // Still empty here means that no running service was named, so one is started in this process
    // over the event app's store. When an address was found, service_ stays null, and the code
    // below uses that to tell the two cases apart.
    if (backend->address_.isEmpty()) {
        const auto app = platform::cloud::CloudApp::instance();
        if (!app) {
            WLog("EmbeddedBackend: no event backend configured");
            return nullptr;
        }
        platform::cloud::BackendService::Options options;
        // A missing port entry reads as 0.
        options.port = defaults.value(portKey).toInt();
        if (const auto host = defaults.string(hostKey); host && !host->isEmpty()) options.host = *host;
        options.eventProjectID = app->options().projectID;
        if (const auto gallery = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName))
            options.galleryProjectID = gallery->options().projectID;
        options.store = platform::cloud::Database::database(app)->store();
        options.storages.push_back(platform::cloud::Storage::storage(app));
        // The gallery store and storage are set only when the gallery app is configured; otherwise
        // those options keep their defaults.
        if (const auto gallery = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName)) {
            options.galleryStore = platform::cloud::Database::database(gallery)->store();
            options.galleryStorage = platform::cloud::Storage::storage(gallery);
        }
        backend->service_ = std::make_unique<platform::cloud::BackendService>(options);
        if (!backend->service_->start()) {
            WLog("EmbeddedBackend: could not serve on port " + QString::number(options.port));
            return nullptr;
        }
        // Read only after a successful start, since the service itself reports the address it
        // serves at.
        backend->address_ = backend->service_->baseAddress();
    }
    // Session addresses of a loopback-only service are dead for a phone.
    const QString host = QUrl(backend->address_).host();
    GalleryServiceFlags::sessionLinksOffered() = backend->service_ ? backend->service_->networkAddress().has_value()
                                                                   : host != QLatin1String("localhost") && !QHostAddress(host).isLoopback();
    // Download addresses of the apps' object storages point at the service.
    for (const auto& name : {QString::fromLatin1(platform::cloud::CloudApp::defaultAppName), QString::fromLatin1(GoogleEnvSwitcher::galleryAppName)})
        if (const auto storage = platform::cloud::Storage::storage(platform::cloud::CloudApp::instance(name)))
            storage->setDownloadBaseAddress(backend->address_);
    auto& client = APITolvaEvents::shared();
    // Both environments get the same address, so switching between them still reaches this
    // service.
    for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging}) {
        client.setBaseAddresses(env, {backend->address_, backend->address_});
        client.setDashboardAddress(env, QUrl(backend->address_));
        setGalleryWebSiteURL(env, QUrl(backend->address_));
        APIBrismere::shared().setBaseAddresses(env, {backend->address_, backend->address_});
    }
    // The online check asks the service, not the hosted site.
    const QString onlineTxt = backend->address_ + QStringLiteral("/online.txt");
    // The defaults entry and the live Reachability object are both set, so the stored value and
    // the one in use agree.
    defaults.setValue(Reachability::onlineTxtURLKey, onlineTxt);
    Reachability::shared().setOnlineTxtURL(QUrl(onlineTxt));
    WLog("EmbeddedBackend: serving " + backend->address_);
    return backend;
}

// Defined here because the header only forward-declares BackendService, and unique_ptr needs the
// complete type to delete it.
EmbeddedBackend::~EmbeddedBackend() = default;

void EmbeddedBackend::installAccountSession() {
    auto& seams = ServiceSeams::shared();
    // The keychain is loaded before listening starts, so the listener begins with the stored
    // session already read.
    seams.accountSessionStart = [] {
        auto& manager = AccountSessionManager::shared();
        manager.loadFromKeychain();
        manager.startListening();
    };
    seams.fetchUserResponseTime = [] { return AccountSessionManager::shared().fetchUserResponseTime(); };
    // The root screen is looked up when a fetch completes, not when the callback is installed;
    // without one the result is dropped. Only "signupFinishRequired" names a screen; every other
    // result lets the root choose the next one.
    AccountSessionSeams::shared().fetchUserCompleted = [](const QString& result) {
        auto* root = Presenter::shared();
        if (!root) return;
        if (result == QLatin1String("signupFinishRequired")) root->loadNextViewController(AppState::signInFinish());
        else root->loadNextViewController();
    };
}

}  // namespace tolva
