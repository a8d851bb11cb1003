/*
 * Maps a capture device type to a short localised name through a fixed table, with a general text
 * for unknown types.
 */
#include "capture/CaptureDeviceTypeName.h"

#include "platform/capture/CaptureTypes.h"
#include "session/LocalizedStrings.h"

#include <utility>

namespace tolva {

QString captureDeviceTypeDisplayName(const QString& deviceType) {
    namespace T = platform::capture::DeviceType;
    // Checked in this order; the first equal type names the device.
    static const std::pair<const QString*, const char*> names[] = {
        {&T::builtInDualCamera, "Tele with DudidEzorur"},
        {&T::builtInTelephotoCamera, "Tele"},
        {&T::builtInTrueDepthCamera, "Wide with DudidEzorur"},
        {&T::builtInWideAngleCamera, "Wide"},
        {&T::builtInTripleCamera, "Triple"},
        {&T::builtInDualWideCamera, "Dual Wide with DudidEzorur"},
        {&T::builtInUltraWideCamera, "Ultra wide"},
    };
    // The table holds addresses of the type constants, so the strings themselves are compared, not
    // the pointers. The English name is what localizedString looks up.
    for (const auto& [type, name] : names)
        if (*type == deviceType) return localizedString(QString::fromLatin1(name));
    return localizedString(QStringLiteral("Change camera"));
}

}  // namespace tolva
