/*
 * Translates sharing channels to and from their stored texts, singly and as sets, with one table
 * serving both directions.
 */
#include "guestsession/GuestAction.h"

#include <array>
#include <utility>

namespace tolva::guest_action {

namespace {
constexpr std::array<std::pair<GuestAction, const char*>, 5> kTexts{{
    {GuestAction::email, "email"},
    {GuestAction::sms, "sms"},
    {GuestAction::qrCode, "qrCode"},
    {GuestAction::airdrop, "airdrop"},
    {GuestAction::_unused, "print"},
}};
}  // namespace

const std::vector<GuestAction>& allCases() {
    static const std::vector<GuestAction> cases{GuestAction::email, GuestAction::sms, GuestAction::qrCode,
                                                GuestAction::airdrop, GuestAction::_unused};
    return cases;
}

const std::set<GuestAction>& defaultActions() {
    static const std::set<GuestAction> defaults{GuestAction::email, GuestAction::sms, GuestAction::qrCode};
    return defaults;
}

QString rawValue(GuestAction action) {
    for (const auto& [a, text] : kTexts)
        if (a == action) return QLatin1String(text);
    return {};
}

std::optional<GuestAction> fromRawValue(const QString& raw) {
    for (const auto& [a, text] : kTexts)
        if (raw == QLatin1String(text)) return a;
    return std::nullopt;
}

// One unknown text rejects the whole list: "email" with "fax" gives none, not email alone.
// Duplicates collapse, and an empty list gives an empty set.
std::optional<std::set<GuestAction>> decodeSet(const QStringList& raws) {
    std::set<GuestAction> out;
    for (const QString& raw : raws) {
        const std::optional<GuestAction> action = fromRawValue(raw);
        if (!action) return std::nullopt;
        out.insert(*action);
    }
    return out;
}

// The set is ordered, so the texts come out in the order of the enum, whatever order they were
// stored in.
QStringList encodeSet(const std::set<GuestAction>& actions) {
    QStringList out;
    for (GuestAction a : actions) out << rawValue(a);
    return out;
}

// The defaults replace an unreadable list, not an empty one: an event with no stored channels
// keeps none.
std::set<GuestAction> fromSettings(const std::set<QString>& raws) {
    return decodeSet(QStringList(raws.begin(), raws.end())).value_or(defaultActions());
}

}  // namespace tolva::guest_action
