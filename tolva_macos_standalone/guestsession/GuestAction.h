#pragma once
// The sharing channels an event offers. Stored as their text; "print" reads
// as `_unused`, which has no channel of its own.

#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <vector>

namespace tolva {

enum class GuestAction { email, sms, qrCode, airdrop, _unused };

namespace guest_action {
const std::vector<GuestAction>& allCases();
// email, sms and qrCode.
const std::set<GuestAction>& defaultActions();
QString rawValue(GuestAction action);
// None for a text that names no channel.
std::optional<GuestAction> fromRawValue(const QString& raw);
// The channels of stored texts; none when one of them names no channel.
std::optional<std::set<GuestAction>> decodeSet(const QStringList& raws);
QStringList encodeSet(const std::set<GuestAction>& actions);
// The channels of an event's settings list (its stored texts); the defaults
// when it does not read.
std::set<GuestAction> fromSettings(const std::set<QString>& raws);
}  // namespace guest_action

}  // namespace tolva
