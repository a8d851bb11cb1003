#pragma once
// The printer a template prints on. Printers that serve a template (its id
// among their template options; every printer for the blank one-shot
// template) and have a live printer take turns in name order, after the one
// that the last advancing call chose (one remembered address for all
// templates, Current::airPrintPrinterUrl). Main thread only.

#include "model/DeviceSettings.h"
#include "printing/AirprintPrinter.h"

#include <optional>

namespace tolva {

// The next printer for the template; with `advance` it is remembered (or
// the memory emptied when none serves). No id: none, memory untouched.
std::shared_ptr<AirprintPrinter> printersForTemplate(const DeviceSettings& settings,
                                                     const std::optional<QString>& templateId, bool advance);

}  // namespace tolva
