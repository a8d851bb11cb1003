#pragma once
// The device settings' printer list as shared records. The settings hold the
// stored forms; this keeps one record object per stored printer for as long
// as the stored form is the one the record came from or writes, so every
// screen and print sees the same object. Main thread only.

#include "model/DeviceSettings.h"
#include "printing/AirprintPrinter.h"

#include <optional>
#include <vector>

namespace tolva {

class AirprintPrinters {
public:
    using List = std::vector<std::shared_ptr<AirprintPrinter>>;

    // The records of the stored list, in stored order; empty (with a log
    // line) when one entry cannot be decoded.
    static List of(const DeviceSettings& settings);
    // The records of Current::deviceSettings(); empty without settings.
    static List current();
    // Records that have a live printer, in stored order; none without settings.
    static List usable(const std::optional<DeviceSettings>& settings);

    // Writes the records' stored forms into the settings.
    static void write(DeviceSettings& settings, const List& printers);
    // Writes them into Current::deviceSettings(); nothing without settings.
    static void writeToCurrent(const List& printers);
};

}  // namespace tolva
