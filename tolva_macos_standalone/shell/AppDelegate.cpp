/*
 * Starts the program in a fixed order: the temporary folder and the backends first, then the
 * services, and the window last. The services are reached through the hooks of ServiceSeams, which
 * CompositionRoot::startProgram() fills before it calls didFinishLaunching(); the launch relies on
 * that order.
 */
#include "shell/AppDelegate.h"

#include "services/AppValues.h"
#include "services/GoogleEnvSwitcher.h"
#include "services/LocalNotificationSource.h"
#include "services/MyApplication.h"
#include "services/ServiceSeams.h"
#include "session/CurrentEventSeams.h"
#include "support/WLog.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/CaptureKey.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/PaintMoments.h"
#include "support/GuestMoments.h"

#include <QGuiApplication>
#include <QScreen>

namespace tolva {

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

bool AppDelegate::didFinishLaunching() {
    WLog("APP START " + appVersionDescription());
    // Only the program's own temporary folder, never the system's.
    platform::Folders::clearTemporary();
    GoogleEnvSwitcher::shared().configureDefaultApp();
    GoogleEnvSwitcher::shared().configureGalleryApp();
    auto& seams = ServiceSeams::shared();
    seams.actionDelegateInstall();
    seams.filterVendorWarmUp();
    seams.deviceListenerStart();
    seams.accountSessionStart();
    MyApplication::shared();
    LocalNotificationSource::shared();
    platform::ui::startKeyboardNotifications();
    platform::ui::CaptureKey::install();

    window_ = std::make_unique<platform::ui::Window>();
    root_ = new RootViewController;
    window_->setRootViewController(root_);
    // primaryScreen() is null when there is no display; the window then takes 1024 by 768.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The kiosk's one window fills the display it runs on.
    window_->resize(screen ? screen->availableSize() : QSize(1024, 768));
    // The watcher is attached before show(), so the window's first paint cannot come ahead of it.
    platform::ui::PaintMoments::watch(window_.get(), guestMoments::windowShown);
    window_->show();
    root_->showSpinner();
    root_->loadNextViewController();
    return true;
}

}  // namespace tolva
