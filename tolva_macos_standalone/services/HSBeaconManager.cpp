/*
 * Turns an article name into a help-site address and hands it to the browser. If that fails, the
 * address is logged and, when a screen is up, shown in an alert on top of it.
 */
#include "services/HSBeaconManager.h"

#include "services/Presenter.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"

#include <QDesktopServices>

namespace tolva {

QString HSBeaconManager::baseAddress() {
    return platform::Defaults::standard().string("HelpSite.baseAddress").value_or("https://help.tolva.events");
}

std::optional<QUrl> HSBeaconManager::articleAddress(const std::optional<QString>& slug) {
    const QString text = slug ? baseAddress() + "/article/" + *slug : baseAddress();
    // Strict parsing refuses malformed text that the default mode would try to repair. A base
    // address with a scheme other than https also gives nothing, and openArticle() then returns
    // silently.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https") return std::nullopt;
    return url;
}

void HSBeaconManager::openArticle(const std::optional<QString>& slug) {
    const auto url = articleAddress(slug);
    if (!url) return;
    // A set opener replaces the desktop's browser entirely; its false result leads to the same
    // alert.
    const bool opened = opener ? opener(*url) : QDesktopServices::openUrl(*url);
    if (opened) return;
    // A kiosk without a browser: the address, to open on another device.
    WLog(QStringLiteral("HSBeaconManager the system opened no browser for %1").arg(url->toString()));
    // Follows the chain of presented controllers to the last one, so the alert lands above any
    // dialog already open. Without a presenter or screen only the log entry remains.
    platform::ui::ViewController* top = Presenter::shared() ? Presenter::shared()->screen() : nullptr;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    if (!top) return;
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Help")),
        localizedString(QStringLiteral("This computer has no web browser to open the help site. Its address is %1"))
            .arg(url->toString()));
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    top->present(alert, true);
}

}  // namespace tolva
