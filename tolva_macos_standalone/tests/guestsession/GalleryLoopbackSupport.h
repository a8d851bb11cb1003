#pragma once
// The gallery side on loopback for the upload tests: the program's action
// delegate with a standard processor forced online, the real backend service
// over the context's stores with the clients pointed at it, an operator
// signed in with the tenant "t1", and the gallery "g1" known. Numbers
// starting "+4930" are refused for text messages.
#include "Actions/Core/ActionProcessor.h"
#include "services/AppContext.h"
#include "services/Reachability.h"
#include "services/ServiceSeams.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "backend/APIBrismere.h"
#include "guestsession/ActionDelegate.h"
#include "guestsession/BrismereUploadV2.h"
#include "model/Gallery.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Defaults.h"
#include "support/WLog.h"
#include "testsupport/LeftoverWork.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>
#include <memory>

namespace gallerytest {

// An upload of a 640x480 photo named `name` to the gallery "g1" of tenant "t1".
inline tolva::BrismereUploadV2::Input uploadInput(const QString& name) {
    tolva::BrismereUploadV2::Input in;
    in.tenantId = "t1";
    in.galleryId = "g1";
    in.filenameNoPathNoExtension = name;
    in.width = 640;
    in.height = 480;
    in.guestSessionUuid = "GUEST";
    in.deviceIdCount = 1;
    in.eventName = "Summer party";
    return in;
}

using namespace tolva;
using platform::cloud::Auth;

class GalleryLoopbackSetup {
protected:
    void startGalleryLoopback() {
        platform::Defaults::standard().setValue(loggingEnabledKey, true);
        ActionDelegate::install();
        processor = Actions::ActionProcessor::makeStandard();
        Actions::ActionProcessor::setShared(processor);
        processor->setReachabilityOverridenToReachable(true);
        ServiceSeams::shared().actionDelegateInstall();

        galleryApp = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName);
        ASSERT_TRUE(galleryApp);
        platform::cloud::BackendService::Options options;
        options.eventProjectID = platform::cloud::CloudApp::instance()->options().projectID;
        options.galleryProjectID = galleryApp->options().projectID;
        options.store = AppContext::current().database()->store();
        options.galleryStore = AppContext::current().galleryDatabase()->store();
        options.galleryStorage = platform::cloud::Storage::storage(galleryApp);
        options.smsFailureReason = [](const QString& phone) -> std::optional<QString> {
            return phone.startsWith("+4930") ? std::optional<QString>("notAMobileNumber") : std::nullopt;
        };
        options.sessionListPageSize = sessionListPageSize;
        service = std::make_unique<platform::cloud::BackendService>(options);
        ASSERT_TRUE(service->start());
        const QString base = service->baseAddress();
        GoogleEnvSwitcher::shared();
        for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging}) {
            APITolvaEvents::shared().setBaseAddresses(env, {base, base});
            APIBrismere::shared().setBaseAddresses(env, {base, base});
        }
        Reachability::shared().setOnlineTxtURL(QUrl(base + "/online.txt"));
        Reachability::shared().notifyOfNewStateAndSet(true);
        signInOperator();
    }
    // Work the test sent (fetches and their answers) ends while the service
    // and the test's context are still there.
    void stopGalleryLoopback() {
        testsupport::settleSentWork();
        service.reset();
        testsupport::settleSentWork();
        Actions::ActionProcessor::setShared(nullptr);
        // Its waiting looks end with it, before the test's end is checked.
        processor.reset();
    }

    void signInOperator() {
        const auto auth = Auth::auth();
        bool done = false;
        std::optional<Auth::User> user;
        auth->createUser("op@example.com", "pw-123456", [&](auto u, auto) { user = u, done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(user);
        writeDoc(AppContext::current().database()->store(), {"users-v1", user->uid},
                 {{"uid", user->uid}, {"email", "op@example.com"}, {"privilegeFlags", QVariantList{}}, {"createdDate", 1},
                  {"colors", QVariantList{}}, {"resellerColors", QVariantList{}}, {"storagePath", "users/" + user->uid},
                  {"signupFinished", true}});
        writeDoc(AppContext::current().database()->store(), {"memberships-v1", user->uid},
                 {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}, {"name", "T"}, {"email", "op@example.com"}, {"origin", "kiosk"}, {"createdDate", 1}, {"uid", user->uid}}}}});
        // Dated, as the gallery listener of the signed-in client lists galleries by date.
        writeDoc(AppContext::current().galleryDatabase()->store(), {"tenants-v1", "t1", "galleries", "g1"},
                 {{"name", "G"}, {"mediaCount", 0}, {"sessionsOnlyFlag", false}, {"expired", QVariant()},
                  {"numberOfDaysTilExpiry", QVariant()}, {"date", 1}});
        bool fetched = false;
        AccountSessionManager::shared().fetchAndSaveToKeychain([&](const auto&) { fetched = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return fetched; }, 20000));
        ASSERT_TRUE(AccountSessionManager::shared().device());
        // The account's custom token signs the gallery app in.
        ASSERT_TRUE(testsupport::spinUntil([&] { return Auth::auth(galleryApp)->currentUser().has_value(); }, 20000));
        ASSERT_TRUE(testsupport::spinUntil([] { return Gallery::cache().contains("g1"); }, 20000));
    }

    static void writeDoc(const std::shared_ptr<platform::cloud::Store>& store, const QStringList& path, const QVariantMap& data) {
        platform::cloud::DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write(path, w); }));
    }

    int sessionListPageSize = 50;
    std::shared_ptr<Actions::ActionProcessor> processor;
    std::shared_ptr<platform::cloud::CloudApp> galleryApp;
    std::unique_ptr<platform::cloud::BackendService> service;
};

}  // namespace gallerytest
