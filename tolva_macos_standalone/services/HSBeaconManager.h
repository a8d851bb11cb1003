#pragma once
// Opens articles of the help site in the system browser; where the system
// opens no address, the operator is shown the address instead.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace tolva {

class HSBeaconManager {
public:
    // The help site; the defaults key "HelpSite.baseAddress" may name another.
    static QString baseAddress();
    // "<base>/article/<slug>", or the home page without a slug; nothing when
    // the text does not form an address.
    static std::optional<QUrl> articleAddress(const std::optional<QString>& slug);
    static void openArticle(const std::optional<QString>& slug);
    // How an address is opened, true when the system took it (the desktop's
    // browser; tests record it).
    static inline std::function<bool(const QUrl&)> opener;
    HSBeaconManager() = delete;
};

}  // namespace tolva
