#include "services/HSBeaconManager.h"

#include "platform/foundation/Defaults.h"

#include <QDesktopServices>

namespace tolva {

QString HSBeaconManager::baseAddress() {
    return platform::Defaults::standard().string("HelpSite.baseAddress").value_or("https://help.tolva.events");
}

std::optional<QUrl> HSBeaconManager::articleAddress(const std::optional<QString>& slug) {
    const QString text = slug ? baseAddress() + "/article/" + *slug : baseAddress();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https") return std::nullopt;
    return url;
}

void HSBeaconManager::openArticle(const std::optional<QString>& slug) {
    const auto url = articleAddress(slug);
    if (!url) return;
    if (opener) opener(*url);
    else QDesktopServices::openUrl(*url);
}

}  // namespace tolva
