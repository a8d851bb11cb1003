/*
 * Keeps the account and device records of the signed-in user in step between the auth service, the
 * event backend, the keychain and the rest of the app. A sign-in reaches authStateDidChange, which
 * starts fetchAndSaveToKeychain; finishFetch applies the reply, and saveToKeychain and setDevice
 * store and publish it. signOut clears local data and ends the auth session, and the state change
 * that follows clears the records themselves. The state is used on the main queue, and fetching_
 * lets one fetch run at a time.
 */
#include "backend/AccountSessionManager.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionSerializer.h"
#include "capture/CaptureDiagnostics.h"
#include "services/GoogleEnvSwitcher.h"
#include "services/KeychainItem.h"
#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/Presenter.h"
#include "backend/AccountSessionSeams.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/DeviceSettingsOwner.h"
#include "model/FirebaseBackedObject.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/VendorIdentifier.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "services/WebData.h"
#include "platform/foundation/AssertOn.h"
#include "support/WeakAsync.h"

#include <QGuiApplication>
#include <QLocale>
#include <QSysInfo>
#include <QUuid>
#include <mutex>

namespace tolva {

namespace {

using platform::cloud::Auth;

// One manager per context, with its own once_flag, so that separate contexts do not share
// accounts.
struct SharedManager {
    std::once_flag made;
    std::shared_ptr<AccountSessionManager> instance;
};

std::shared_ptr<Auth> defaultAuth() { return Auth::auth(); }

// Gives none both when there is no auth object and when nobody is signed in; callers treat the two
// alike.
std::optional<Auth::User> signedInUser() {
    const auto auth = defaultAuth();
    return auth ? auth->currentUser() : std::nullopt;
}

// The text-message settings reply: any JSON object.
struct CommunicationContentReply {
    // Kept whole, so that members this code does not know survive for those who read the settings
    // later.
    QJsonObject object;
    static QString typeName() { return QStringLiteral("CommunicationContent"); }
    static std::optional<CommunicationContentReply> decode(const QJsonDocument& doc, QString* error) {
        if (!doc.isObject()) {
            if (error) *error = QStringLiteral("the reply is no JSON object");
            return std::nullopt;
        }
        // Only this member's type is checked. Absent, null or an object passes;
        // {"twilioCredentials":"x"} fails the whole reply, so nothing is stored and a later fetch
        // asks again.
        const QJsonValue credentials = doc.object().value("twilioCredentials");
        if (!credentials.isUndefined() && !credentials.isNull() && !credentials.isObject()) {
            if (error) *error = QStringLiteral("twilioCredentials: member of another type");
            return std::nullopt;
        }
        return CommunicationContentReply{doc.object()};
    }
};

// Decodes one keychain record into R. The error string is written without a check, so callers must
// pass a real one.
template <class R>
std::optional<R> decodeItem(const QByteArray& bytes, QString* error) {
    // Broken JSON gives a null document, so the isObject test below catches both a parse failure
    // and a root that is not an object.
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (!doc.isObject()) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    return R::decode(doc.object(), error);
}

}  // namespace

// These words leave the class: finishFetch passes them to the seams and puts them into the
// "result" entry of its notification, so listeners may compare against them.
QString AccountSessionManager::FetchUserResult::name() const {
    switch (kind) {
    case Kind::error: return QStringLiteral("error");
    case Kind::success: return QStringLiteral("success");
    case Kind::signupFinishRequired: return QStringLiteral("signupFinishRequired");
    }
    return {};
}

// Production keychain access as three functions, so that the manager can be built over another
// store. A KeychainItem is made anew for each call from the same service, accessibility and access
// group; only the key differs.
AccountSessionManager::Keychain AccountSessionManager::Keychain::system() {
    auto item = [](const QString& key) {
        return KeychainItem(keychainService, QStringLiteral("kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly"), false, key,
                            QStringLiteral("Q4R6T2W9KX.com.vorlap.tolva"));
    };
    return Keychain{
        [item](const QString& key) { return item(key).readItem(); },
        [item](const QString& key, const QByteArray& data) { item(key).saveItem(data); },
        [item](const QString& key) {
            // A failed delete is swallowed so that the sign-out branch of authStateDidChange runs
            // to its end. Failures of saving are not caught here; saveToKeychain deals with those.
            try {
                item(key).deleteItem();
            } catch (const std::exception&) {
            }
        },
    };
}

// Built over the shared event client of the same context, which is therefore created first and
// must outlive the manager, since only a reference is kept.
AccountSessionManager& AccountSessionManager::shared() {
    SharedManager& slot = contextSlot<SharedManager>();
    std::call_once(slot.made, [&slot] { slot.instance = std::make_shared<AccountSessionManager>(APITolvaEvents::shared(), Keychain::system()); });
    return *slot.instance;
}

// Registers only the observer for a postponed sign-out. Auth, network and activation events start
// to arrive with startListening, which leaves room to call loadFromKeychain before it.
AccountSessionManager::AccountSessionManager(APITolvaEvents& client, Keychain keychain) : client_(client), keychain_(std::move(keychain)) {
    const auto app = platform::cloud::CloudApp::instance();
    const QStringList languages = QLocale::system().uiLanguages();
    // A refused sign-out goes ahead once the stored actions are gone.
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        actionProgressUpdated, nullptr, platform::DispatchQueue::main(), [this](const auto&) {
            // All three conditions count: a sign-out was refused earlier, the last stored action
            // is gone, and somebody is still signed in. With a count of zero signOut cannot take
            // its refusal branch again.
            if (signOutPending_ && storedActions() == 0 && signedInUser()) {
                WLog("AccountSessionManager: no stored actions left, signing out as asked before");
                signOut();
            }
        }));
    WLog("AccountSessionManager init, projectId=" + (app ? app->options().projectID : QString()) + " locale=" + QLocale::system().name() +
         " appLang=en preferredLang=" + (languages.isEmpty() ? QStringLiteral("nil") : "Optional(\"" + languages.first() + "\")"));
}

// The registered callbacks hold a plain this pointer, so they have to be taken off before the
// object goes.
AccountSessionManager::~AccountSessionManager() {
    if (authListener_)
        if (const auto auth = defaultAuth()) auth->removeStateDidChangeListener(*authListener_);
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::optional<UserAccount> AccountSessionManager::userAccount() { return shared().account(); }

// Updates the member and the copy in Current together, so that readers of either see the same
// account. None clears both.
void AccountSessionManager::setUserAccount(std::optional<UserAccount> account) {
    platform::assertOnMain();
    userAccount_ = std::move(account);
    Current::setUserAccount(userAccount_ ? std::optional<QVariantMap>(userAccount_->encode().toVariantMap()) : std::nullopt);
}

// The owner ids are set before the two loads, so that the settings are loaded for the new owner.
// Call it after each change of user or device_; with no device the device id is published as none.
void AccountSessionManager::publishOwner() {
    const auto user = signedInUser();
    DeviceSettingsOwner::setUserId(user ? std::optional<QString>(user->uid) : std::nullopt);
    DeviceSettingsOwner::setDeviceId(device_ ? std::optional<QString>(device_->id) : std::nullopt);
    DeviceSettings::loadIfPossible([](auto&&...) {});
    DeviceSettingsGlobal::loadIfPossible();
}

// Without a processor the count is 0, so a sign-out is not held back.
int AccountSessionManager::storedActions() const {
    const auto processor = Actions::ActionProcessor::shared();
    return processor ? processor->processingRemaining() : 0;
}

// Fills only what memory lacks: the account first, then the device. A record that belongs to
// another uid signs the user out instead of being used, and a missing or unreadable record leaves
// the gap for the next fetch.
void AccountSessionManager::loadFromKeychain() {
    platform::assertOnMain();
    const auto user = signedInUser();
    if (!user) {
        WLog("AccountSessionManager loadFromKeychain: firebase auth not signed in, no-op");
        return;
    }
    WLog("AccountSessionManager loadFromKeychain: crash reporter user id set");
    // A keychain that cannot be read reads as no item: nothing is wiped for it.
    auto unreadable = [](const QString& why) {
        WLog("AccountSessionManager loadFromKeychain: unable to decode keychain data, ignoring it. Error: " + why);
    };
    // An account already in memory is at least as new as the stored one, because saveToKeychain
    // sets memory before it writes.
    if (!userAccount_) {
        if (const auto bytes = keychain_.read(accountItem)) {
            QString why;
            const auto account = decodeItem<UserAccount>(*bytes, &why);
            if (!account) {
                unreadable(why);
            } else if (account->uid != user->uid) {
                WLog("AccountSessionManager loadFromKeychain ERROR: keychain contains a userAccount for other uid=" + account->uid + ", I am uid=" + user->uid);
                signOut();
            } else {
                WLog("AccountSessionManager loadFromKeychain: loaded userAccount.uid=" + account->uid);
                setUserAccount(account);
            }
        }
    }
    if (device_) return;
    const auto bytes = keychain_.read(deviceItem);
    if (!bytes) return;
    QString why;
    const auto device = decodeItem<Device>(*bytes, &why);
    if (!device) return unreadable(why);
    // The user is asked for again because a signOut above may have ended the session meanwhile. In
    // that case value_or falls back to the user read at the start, so the comparison still has a
    // uid.
    if (device->uid != signedInUser().value_or(*user).uid) {
        WLog("AccountSessionManager loadFromKeychain ERROR: keychain contains a device for other uid=" + device->uid);
        signOut();
        return;
    }
    WLog("AccountSessionManager loadFromKeychain: loaded device.id=" + device->id);
    setDevice(*device);
}

// Takes over the device, publishes its id and, on arrival, wakes the action processor. Publishing
// comes first, so the uploads that wake up find the device id in place.
void AccountSessionManager::setDevice(const Device& device) {
    // Must be read before the assignment below. finishFetch empties device_ before it saves, so
    // each applied reply with a device counts as an arrival, even if the id is the same as before.
    const bool arrived = !device_;
    device_ = device;
    publishOwner();
    // Stored uploads wait for the device: they go now, not at the next retry.
    if (arrived)
        if (const auto processor = Actions::ActionProcessor::shared()) processor->reachabilityChanged();
}

// To be called once: authListener_ has room for one token, and the destructor removes just that
// one. Records loaded from the keychain beforehand let the first auth event go on without waiting
// for the server.
void AccountSessionManager::startListening() {
    platform::assertOnMain();
    if (const auto auth = defaultAuth())
        authListener_ = auth->addStateDidChangeListener([this](const std::optional<Auth::User>& user) { authStateDidChange(user); });
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        Reachability::wentOfflineToOnline, nullptr, platform::DispatchQueue::main(), [this](const auto&) { reachabilityWentOfflineToOnline(); }));
    // The cast gives null when the process runs without a GUI application; activation is then not
    // watched.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, app, ifAlive(this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) didBecomeActive();
        }));
    }
}

// Forces a new identity token whenever the app comes to the front. The result is not looked at
// here, and a failure shows up at the next request that needs a token.
void AccountSessionManager::didBecomeActive() {
    if (const auto auth = defaultAuth(); auth && auth->currentUser()) auth->getIDToken(true, {});
}

// The one place where a change of user is carried through. A sign-in publishes the owner and
// fetches the account; a sign-out drops every record of the user. Cached upload tokens go in both
// cases, since they belong to the previous state.
void AccountSessionManager::authStateDidChange(const std::optional<Auth::User>& user) {
    platform::assertOnMain();
    WLog("auth stateDidChange: " + (user ? "signed in uid=" + user->uid : QStringLiteral("signed out")));
    auto& seams = AccountSessionSeams::shared();
    seams.clearUploadTokenCache();
    auto* root = Presenter::shared();
    if (user) {
        seams.downloadManagerStart();
        publishOwner();
        // One flag per sign-in, shared by this fetch and the later retry on the network's return,
        // so that whichever gets the account first starts the listeners and the other does
        // nothing.
        auto started = std::make_shared<bool>(false);
        listenersStarted_ = started;
        // An account already in memory with a resellerUid is enough to start the listeners and
        // move to the next screen; the fetch below then only refreshes it. Without one the spinner
        // stays up, because the next screen depends on the reply.
        if (userAccount_ && userAccount_->resellerUid) {
            *started = true;
            seams.addGlobalListeners(*userAccount_->resellerUid);
            WLog("AccountSessionManager authStateDidChange: calling loadNextViewController without waiting for server response");
            if (root) root->loadNextViewController();
        } else {
            WLog("AccountSessionManager authStateDidChange: forcing wait til fetch user server response...");
            if (root) root->showSpinner();
        }
        fetchAndSaveToKeychain(ifAlive(this, [this, started](const std::optional<FetchUserResult>&) {
            startFirebaseListeners(*started);
        }));
        return;
    }
    // Letting go of the flag also disarms a retry still under way: reachabilityWentOfflineToOnline
    // compares its own copy with this member.
    listenersStarted_.reset();
    seams.listenersDidSignOut();
    // The records are removed here and not in signOut, so that a session which ends in some other
    // way also leaves none behind.
    keychain_.remove(deviceItem);
    keychain_.remove(accountItem);
    seams.setBrismereToken(std::nullopt);
    fetchUserResponseTime_.reset();
    setUserAccount(std::nullopt);
    Current::clearAccountState();
    device_.reset();
    signOutPending_ = false;
    // Comes after the records are emptied, so that the user id and the device id are both
    // published as none.
    publishOwner();
    WLog("Calling loadNextViewController: authStateDidChange, no user");
    if (root) root->loadNextViewController();
}

// Takes the flag by reference so that all holders see the start. Repeated calls are harmless: the
// first one with an account and a resellerUid starts the listeners, later ones return at once.
void AccountSessionManager::startFirebaseListeners(bool& started) {
    if (started) return;
    if (userAccount_ && userAccount_->resellerUid) {
        started = true;
        AccountSessionSeams::shared().addGlobalListeners(*userAccount_->resellerUid);
        checkForAppleAttribution();
    } else {
        // Left to the next fetch that brings the account (the network's return).
        WLog("AccountSessionManager startFirebaseListeners: no userAccount / resellerUid yet, cannot start firebase database listeners");
    }
}

// Asks the backend for the account and device of the signed-in user. The completion gets none when
// no fetch was made, because nobody is signed in or one is running already; otherwise it gets a
// result from finishFetch, be it success or failure.
void AccountSessionManager::fetchAndSaveToKeychain(FetchCompletion completion) {
    platform::assertOnMain();
    WLog("AccountSessionManager fetchUserAndSaveToKeychain()");
    if (!signedInUser()) {
        WLog("AccountSessionManager fetchAndSaveToKeychain: not signed in, no-op");
        if (completion) completion(std::nullopt);
        return;
    }
    if (fetching_) {
        WLog("AccountSessionManager fetchAndSaveToKeychain already in progress, no-op");
        if (completion) completion(std::nullopt);
        return;
    }
    fetching_ = true;
    platform::NotificationCenter::defaultCenter().post(fetchUserInProgress);

    // The reload and the reply are joined: the fetch ends when both answered.
    struct Join {
        bool reloaded = false;
        bool replied = false;
        std::optional<GetUserResponse> reply;
        std::optional<API::FetcherError> error;
    };
    auto join = std::make_shared<Join>();
    // Called once by each side, in either order. If the reload answers first, replied is still
    // false and nothing happens; the reply then completes the pair, so finishFetch runs once.
    const std::function<void()> maybeFinish = ifAlive(this, [this, join, completion] {
        if (join->reloaded && join->replied) finishFetch(join->reply, join->error, completion);
    });
    defaultAuth()->reload([join, maybeFinish](const std::optional<platform::Error>& error) {
        if (error) WLog("AccountSessionManager user reload() ERROR, failed: " + error->localizedDescription());
        // Set even after an error: a failed reload is only logged and must not keep fetching_ set.
        join->reloaded = true;
        maybeFinish();
    });

    // A known device keeps its id; otherwise createDeviceId supplies one that stays the same for
    // further fetches of this run.
    const QString deviceId = device_ ? device_->id : createDeviceId();
    API::QueryItems items{{"deviceId", deviceId}, {"deviceName", QSysInfo::machineHostName()}, {"deviceIdiom", "1"}};
    if (const QStringList languages = QLocale::system().uiLanguages(); !languages.isEmpty()) items.append({"preferredLocale", languages.first()});
    const auto input = API::EndpointInput::make(std::nullopt, items);
    client_.fetch(APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::getUser, *input),
                  ifAlive(this, [this, join, maybeFinish](const API::Preparation& prepared) {
                      client_.fetchDecoded<GetUserResponse>(prepared, std::nullopt,
                                                            [join, maybeFinish](const std::optional<GetUserResponse>& reply, const std::optional<API::FetcherError>& error) {
                                                                join->reply = reply;
                                                                join->error = error;
                                                                join->replied = true;
                                                                maybeFinish();
                                                            });
                  }));

    // Runs beside the join and does not delay it. The content is asked for until one reply has
    // been stored; a failure is dropped quietly and the next account fetch tries again.
    if (!communicationContent_) {
        client_.fetch(APITolvaEvents::Endpoint::plain(APITolvaEvents::EndpointCase::getCommunicationContent),
                      ifAlive(this, [this](const API::Preparation& prepared) {
                          client_.fetchDecoded<CommunicationContentReply>(
                              prepared, std::nullopt,
                              ifAlive(this, [this](const std::optional<CommunicationContentReply>& reply, const std::optional<API::FetcherError>&) {
                                  if (reply) communicationContent_ = reply->object;
                              }));
                      }));
    }
}

// Applies the joined answers, then reports the outcome. With a reply for the current user the
// records are replaced; without any reply the records in memory stay as they were, so the app can
// go on offline.
void AccountSessionManager::finishFetch(const std::optional<GetUserResponse>& reply, const std::optional<API::FetcherError>& error,
                                        FetchCompletion completion) {
    auto& seams = AccountSessionSeams::shared();
    if (error) WLog("AccountSessionManager getUser failed: " + description(*error));
    const auto user = signedInUser();
    // Applied only to the user it was asked for: a sign-out and another
    // sign-in meanwhile must not give this account to the next user.
    if (reply && user && reply->userAccount.uid == user->uid) {
        const UserAccount account = reply->accountToStore();
        // The moment of the last applied reply, from which reachabilityWentOfflineToOnline works
        // out whether the account is old enough to fetch again.
        fetchUserResponseTime_ = platform::Clock::shared().currentDate();
        WLog("AccountSessionManager: userAccount retrieved: " + account.debugDescription() + ", device.id=" +
             (reply->device ? reply->device->id : QStringLiteral("NONE")) + ", brismereTenants=" +
             QString::number(reply->brismereTenants ? reply->brismereTenants->size() : 0));
        setUserAccount(account);
        // Emptied first so that a device of an earlier reply is not kept when this one brings
        // none. If it brings one, saveToKeychain sets it below and setDevice publishes the owner a
        // second time, now with the device id.
        device_.reset();
        publishOwner();
        saveToKeychain(account, reply->device);
        seams.setBrismereToken(reply->brismereToken);
        // The device manager is started by the first applied reply alone; later replies only give
        // it the notice below.
        if (!didStartTolvaDeviceManager_) {
            didStartTolvaDeviceManager_ = true;
            seams.startDeviceManager(account);
        }
        seams.deviceManagerServerResponseReceived();
    } else if (reply && user) {
        WLog("AccountSessionManager getUser: reply for uid=" + reply->userAccount.uid + " is not for the signed-in uid=" + user->uid + ", ignored");
    } else if (user) {
        // Reached when no reply came although a user is signed in. If the gallery app still has a
        // user of its own, its sign-in is started without waiting for a new token from the
        // backend.
        const auto gallery = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName);
        if (const auto galleryAuth = gallery ? Auth::auth(gallery) : nullptr; galleryAuth && galleryAuth->currentUser()) seams.brismereSignIn();
    }

    // Status 405 is how the backend answers a user whose sign-up is not finished, so it gets a
    // kind of its own. A noInternet error, for example, becomes kind error with the error
    // attached.
    FetchUserResult result;
    if (reply) result.kind = FetchUserResult::Kind::success;
    else if (error && error->kind == API::FetcherError::Case::methodNotAllowed405) result.kind = FetchUserResult::Kind::signupFinishRequired;
    else result = {FetchUserResult::Kind::error, error};
    seams.fetchUserCompleted(result.name());
    // Cleared before the notification and the completion, so that a listener may start the next
    // fetch from inside them.
    fetching_ = false;
    platform::NotificationCenter::defaultCenter().post(fetchUserCompleted, nullptr, {{"result", result.name()}});
    if (completion) completion(result);
}

// Sets each record in memory before writing it to the keychain. None for either leaves both the
// memory and the stored item of that record untouched.
void AccountSessionManager::saveToKeychain(const std::optional<UserAccount>& account, const std::optional<Device>& device) {
    // The records are held for this run whatever the keychain does: a cache
    // that cannot be written must not keep the device's settings from loading.
    const auto save = [this](const char* item, const QJsonObject& json) {
        try {
            keychain_.save(item, QJsonDocument(json).toJson(QJsonDocument::Compact));
        } catch (const std::exception& e) {
            WLog(QStringLiteral("AccountSessionManager saveToKeychain: unable to encode or write to keychain: ") + QString::fromUtf8(e.what()));
        }
    };
    if (account) {
        setUserAccount(account);
        save(accountItem, account->encode());
    }
    if (device) {
        setDevice(*device);
        save(deviceItem, device->encode());
    }
}

// Remembers its answer, which matters when the vendor identifier is empty: the random UUID would
// otherwise differ at each fetch, and the backend would be told of a new device every time.
QString AccountSessionManager::createDeviceId() {
    if (createdDeviceId_) return *createdDeviceId_;
    QString id = platform::cloud::identifierForVendor();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        WLog("AccountSessionManger createDeviceId: WARNING, idForVendor was nil, created UUID for deviceId instead");
    }
    WLog("AccountSessionManager createDeviceId: creating new deviceId=" + id);
    createdDeviceId_ = id;
    return id;
}

// Returns false when refused and true once everything is cleared. A sign-out asked for by the
// program is refused while actions are stored: with 3 of them the notification carries
// storedActions = 3 and nothing is deleted. Any other origin goes ahead and loses them.
bool AccountSessionManager::signOut(SignOutOrigin origin) {
    platform::assertOnMain();
    if (const int stored = storedActions(); origin == SignOutOrigin::program && stored > 0) {
        WLog("AccountSessionManager SIGNOUT refused: " + QString::number(stored) + " stored uploads and sends");
        // Remembered so that the observer set up in the constructor can repeat the sign-out when
        // the count reaches zero.
        signOutPending_ = true;
        platform::NotificationCenter::defaultCenter().post(signOutRefused, nullptr, {{"storedActions", stored}});
        if (auto* root = Presenter::shared()) {
            auto* alert = new platform::ui::AlertController(
                localizedString("Still signed in"),
                localizedString("This device still holds uploads and sends that have not reached the server. Sign out from the account screen once they are sent, or confirm there to delete them."));
            alert->addAction({localizedString("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
            root->screen()->present(alert, true);
        }
        return false;
    }
    WLog("AccountSessionManager SIGNOUT");
    auto& seams = AccountSessionSeams::shared();
    seams.clearUploadTokenCache();
    // This device no longer runs an event.
    if (std::optional<DeviceSettings> settings = Current::deviceSettings()) {
        // Saved while the user is still signed in; the auth sign-out further down takes the owner
        // away.
        settings->eventIdLaunched.reset();
        settings->eventInProgressAppRole.reset();
        settings->eventInProgressLaunchSec.reset();
        persistChanges(*settings, true);
    }
    // Deletes what is still waiting to be sent, so it has to stay behind the refusal above.
    if (auto serializer = Actions::ActionSerializer::shared()) serializer->destroyAllActionDataOnDisk();
    seams.setBrismereToken(std::nullopt);
    if (const auto gallery = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName))
        if (const auto galleryAuth = Auth::auth(gallery)) galleryAuth->signOut();
    // Ends the session of the default app. The listener then takes the signed-out branch of
    // authStateDidChange, which removes the keychain items, the account and the device, so they
    // are not cleared here.
    if (const auto auth = defaultAuth()) auth->signOut();
    seams.clearRecordCaches();

    // Every defaults key goes except the environment choice.
    auto& defaults = platform::Defaults::standard();
    // The environment is read before the loop and put back after it. The stored campaign id and
    // its reported mark go with the other keys. If no environment was ever chosen the value is
    // invalid, and no key is written.
    const QString envKey = GoogleEnvSwitcher::shared().envPath();
    const QVariant env = defaults.value(envKey);
    for (const QString& key : defaults.allKeys()) defaults.remove(key);
    if (env.isValid()) defaults.setValue(envKey, env);
    removeAllWebData();
    signOutPending_ = false;
    return true;
}

// Waits a little after the network returns, then fetches the account if the last reply is too old.
// The age and the running fetch are looked at after the wait, so a fetch made in between is taken
// into account.
void AccountSessionManager::reachabilityWentOfflineToOnline() {
    platform::assertOnMain();
    asyncAfterIfAlive(platform::DispatchQueue::main(), refetchDelaySeconds, this, [this] {
        // With no reply so far the age is set one second above the limit, so the fetch goes ahead.
        // The absolute value makes a clock that was set back by more than the limit count as old
        // too; a negative age would otherwise block the fetch.
        const double age = fetchUserResponseTime_
                               ? std::abs(double(fetchUserResponseTime_->msecsTo(platform::Clock::shared().currentDate())) / 1000.0)
                               : refetchAgeSeconds + 1;
        if (age > refetchAgeSeconds && !fetching_) {
            WLog("AccountSessionManger reachabilityWentOfflineToOnline(): fetching userAccount shortly...");
            // Listeners a failed fetch at sign-in could not start start now.
            const std::shared_ptr<bool> pending = listenersStarted_;
            fetchAndSaveToKeychain(ifAlive(this, [this, pending](const std::optional<FetchUserResult>&) {
                // The same pointer means the same sign-in. After a sign-out, or another sign-in,
                // the member is empty or a new flag, and this late answer starts nothing.
                if (pending && pending == listenersStarted_) startFirebaseListeners(*pending);
            }));
        }
    });
}

void AccountSessionManager::checkForAppleAttribution() {
    // No attribution token on this platform; a stored id is still reported.
    if (const auto stored = platform::Defaults::standard().string(campaignIdKey)) reportAttribution(*stored);
}

// Reports a campaign id until the backend has accepted it once. It may be called before sign-in:
// the id is stored ahead of that check, and checkForAppleAttribution picks it up when the
// listeners start.
void AccountSessionManager::reportAttribution(const QString& campaignId) {
    platform::assertOnMain();
    auto& defaults = platform::Defaults::standard();
    if (defaults.boolean(campaignReportedKey)) return;
    defaults.setValue(campaignIdKey, campaignId);
    if (!signedInUser()) return;
    WLog("AccountSessionManager analytics: appleAttributionReported campaignId=apple-" + campaignId);
    analyticsEvent(QStringLiteral("appleAttributionReported"));
    if (campaignId == "1234567890") return;
    WLog("AccountSessionManager: reporting campaignId=" + campaignId);
    API::EndpointInput input;
    // Backslashes are escaped before quotes. For a"b this gives a\"b; in the other order the
    // backslash added for the quote would be doubled and the JSON string would end too early.
    const QString body = "{ \"network\": \"apple\", \"campaignId\": \"" + QString(campaignId).replace('\\', "\\\\").replace('"', "\\\"") + "\" }";
    input.body = body.toUtf8();
    client_.fetch(APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::reportAttribution, input),
                  ifAlive(this, [this, campaignId](const API::Preparation& prepared) {
                      client_.performFetch(prepared, ifAlive(this, [campaignId](const std::optional<QByteArray>&, const std::optional<API::FetcherError>& error) {
                          // A failure leaves the reported mark unset and the id stored, so the
                          // next check sends it again.
                          if (error) return;
                          WLog("AccountSessionManager: successfully reported campaignId=" + campaignId);
                          platform::Defaults::standard().setValue(campaignReportedKey, true);
                      }));
                  }));
}

// Changes no icon; the completion runs before the call returns.
void AccountSessionManager::updateAppIcon(std::function<void()> completion) {
    if (completion) completion();
}

}  // namespace tolva
