#pragma once
// Guests' e-mail addresses and phone numbers as log lines show them: enough
// to tell entries apart, never the whole address or number.

#include <QString>
#include <QStringList>
#include <optional>

namespace tolva {

// "j***@example.com"; "***" when there is no "@".
QString maskedEmail(const QString& address);
// "***67": only the last two digits.
QString maskedPhoneNumber(const QString& number);
// Each address masked, joined with ",".
QString maskedEmails(const QStringList& addresses);

}  // namespace tolva
