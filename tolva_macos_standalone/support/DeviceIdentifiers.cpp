/*
 * Reads the machine name from the system and makes random text from the system's random generator.
 */
#include "support/DeviceIdentifiers.h"

#include <QRandomGenerator>
#include <cstring>
#include <sys/utsname.h>

namespace tolva {

QString deviceModelIdentifier() {
    struct utsname info;
    // Zeroed first, so a failing uname() gives an empty text.
    std::memset(&info, 0, sizeof info);
    uname(&info);
    QString out;
    for (char c : info.machine)
        if (c != 0) out.append(QChar::fromLatin1(c));
    return out;
}

QString randomAlphanumericString(int length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    if (length <= 0) return out;
    out.reserve(length);
    for (int i = 0; i < length; ++i)
        out.append(QChar::fromLatin1(alphabet[QRandomGenerator::system()->bounded(62)]));
    return out;
}

}  // namespace tolva
