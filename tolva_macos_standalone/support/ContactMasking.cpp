/*
 * Shortens contact details for log lines by keeping a small part of each and putting "***" in
 * place of the rest.
 */
#include "support/ContactMasking.h"

namespace tolva {

QString maskedEmail(const QString& address) {
    // The last "@" starts the domain, since a quoted local part may hold one too.
    const qsizetype at = address.lastIndexOf('@');
    if (at < 0) return QStringLiteral("***");
    return address.left(at > 0 ? 1 : 0) + "***" + address.mid(at);
}

QString maskedPhoneNumber(const QString& number) {
    QString digits;
    for (const QChar c : number)
        if (c.isDigit()) digits += c;
    return "***" + digits.right(2);
}

QString maskedEmails(const QStringList& addresses) {
    QStringList out;
    for (const QString& a : addresses) out << maskedEmail(a);
    return out.join(',');
}

}  // namespace tolva
