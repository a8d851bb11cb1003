#include "session/ExitPasscode.h"

#include "session/Current.h"

#include <QCryptographicHash>

namespace tolva {

bool exitPasscodeMatches(const QString& entered) {
    const std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal();
    if (!global || !global->exitEventPasscode || global->exitEventPasscode->isEmpty()) return false;
    // Equal-length digests compared without an early exit; canonically
    // equivalent Unicode forms count as the same text, letter case counts.
    const auto digest = [](const QString& text) {
        return QCryptographicHash::hash(text.normalized(QString::NormalizationForm_C).toUtf8(), QCryptographicHash::Sha256);
    };
    const QByteArray a = digest(entered);
    const QByteArray b = digest(*global->exitEventPasscode);
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tolva
