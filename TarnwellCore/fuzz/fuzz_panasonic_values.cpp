// Reads each line of the input as the camera's notation of a value: stops,
// exposure compensation, ISO and menu value keys; values read are written back.
#include "TarnwellCore/Panasonic/PanasonicMenuItemId.h"
#include "TarnwellCore/Panasonic/PanasonicValueConversions.h"

#include <cstdint>

using namespace TarnwellCore;

// Every line goes through every reader, whatever notation it is in, and a reader that returns
// nothing is passed over. Apart from exposure compensation, the written-back values are discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (const auto stops = PanasonicStopsValue::fromString(line)) {
            // The same stops value is tried both as a shutter speed and as an aperture.
            if (const auto shutter = PanasonicInterop::shutterSpeedFromPanasonicStops(*stops)) PanasonicInterop::rawPanasonicValue(*shutter);
            if (const auto aperture = PanasonicInterop::apertureFromPanasonicStops(*stops)) PanasonicInterop::rawPanasonicValue(*aperture);
        }
        // Whatever is read as exposure compensation must also have a raw form, or the run traps.
        if (const auto ec = PanasonicInterop::exposureCompensationFromPanasonicValue(line))
            if (!PanasonicInterop::rawPanasonicValue(*ec)) __builtin_trap();
        if (const auto iso = PanasonicInterop::isoFromPanasonicValue(line)) PanasonicInterop::rawPanasonicValue(*iso);
        // Item ids are made by casting, from 0 up to and including driveMode; an id above it is
        // not reached.
        for (int item = 0; item <= int(PanasonicMenuItemId::driveMode); ++item) {
            const QVariant value = PanasonicMenuValues::universalValue(PanasonicMenuItemId(item), line);
            if (const auto property = PanasonicMenuValues::propertyIdentifier(PanasonicMenuItemId(item)); property && value.isValid())
                PanasonicMenuValues::panasonicRawValue(value, *property, std::nullopt);
        }
    }
    return 0;
}
