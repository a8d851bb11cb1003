/*
 * Turns a camera family into its display name, and a set of network details into one line of text.
 * nameOfFamily() takes a raw integer and converts it back to the enum first, so a number outside
 * the enum never reaches the name table.
 */
#include "TarnwellCore/Discovery/TWLCameraWiFiDetails.h"

#include "platform/foundation/RawValue.h"

namespace TarnwellCore {

namespace {

constexpr platform::CaseTextTable<TWLCameraFamily, 6> kFamilyNames{{
    {TWLCameraFamily::Canon, "Canon"},
    {TWLCameraFamily::Olympus, "Olympus"},
    {TWLCameraFamily::Nikon, "Nikon"},
    {TWLCameraFamily::Sony, "Sony"},
    {TWLCameraFamily::Panasonic, "Panasonic"},
    {TWLCameraFamily::Fuji, "Fuji"},
}};

}  // namespace

QString TWLCameraWiFiDetails::nameOfFamily(int64_t family) {
    const auto value = TWLCameraFamilyFromRawValue(family);
    return value ? platform::textForCase(kFamilyNames, *value) : QStringLiteral("Unknown");
}

QString TWLCameraWiFiDetails::description() const {
    return QStringLiteral("TWLCameraWiFiDetails: %1 network: %2").arg(nameOfFamily(rawValue(cameraType)), ssid);
}

}  // namespace TarnwellCore
