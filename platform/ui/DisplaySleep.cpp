/*
 * One process-wide flag holds what was asked for, and each change of it is passed to the session's
 * screen saver. The cookie from Inhibit is kept because UnInhibit needs it.
 */
#include "platform/ui/DisplaySleep.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace platform::ui {
namespace {
bool disabled = false;
unsigned cookie = 0;

QDBusInterface* screenSaver() {
    if (!QDBusConnection::sessionBus().isConnected()) return nullptr;
    static QDBusInterface iface("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver", QDBusConnection::sessionBus());
    return iface.isValid() ? &iface : nullptr;
}
}  // namespace

void DisplaySleep::setIdleTimerDisabled(bool value) {
    if (value == disabled) return;
    // The flag changes even when no screen saver service answers, so the getter tells the request,
    // not its effect.
    disabled = value;
    QDBusInterface* iface = screenSaver();
    if (!iface) return;
    if (value) {
        QDBusReply<unsigned> reply = iface->call("Inhibit", "tolva", "An event is running");
        // A failed call leaves the cookie at 0, which means that nothing is held and nothing needs
        // releasing.
        if (reply.isValid()) cookie = reply.value();
    } else if (cookie) {
        iface->call("UnInhibit", cookie);
        cookie = 0;
    }
}

bool DisplaySleep::isIdleTimerDisabled() { return disabled; }

}  // namespace platform::ui
