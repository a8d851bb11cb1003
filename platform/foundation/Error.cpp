/*
 * Turns an error into text: a missing or empty stored description falls back to the domain and
 * code.
 */
#include "platform/foundation/Error.h"

namespace platform {

QString Error::localizedDescription() const {
    const QString d = userInfo.value(QString::fromLatin1(LocalizedDescriptionKey)).toString();
    if (!d.isEmpty()) return d;
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(domain).arg(code);
}

}  // namespace platform
