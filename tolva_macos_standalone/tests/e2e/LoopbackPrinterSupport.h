#pragma once
// The printer record of a printer on loopback, as the operator's printer
// setup writes it: into the settings in force and the account's stored
// settings (which the program reads back), for the 2:3 seed template.
#include "model/DeviceSettings.h"
#include "model/FirebaseBackedObject.h"
#include "printing/AirprintPrinter.h"
#include "printing/AirprintPrinters.h"
#include "printing/UIPrinter.h"
#include "printing/UIPrinterHolder.h"
#include "session/Current.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "testsupport/printing/IppEvePrinter.h"

#include <gtest/gtest.h>

namespace tolva::e2e {

inline void useLoopbackPrinter(testsupport::IppEvePrinter& printer, const QString& name) {
    ASSERT_TRUE(runUntil([] { return Current::deviceSettings().has_value(); }));
    DeviceSettings settings = *Current::deviceSettings();
    settings.printingEnabled = true;
    settings.maxCopiesPerPrint = 4;
    auto record = std::make_shared<AirprintPrinter>();
    record->name = name;
    record->encodedUrl = printer.url();
    record->printer = UIPrinter::make(printer.url(), record->name);
    UIPrinterHolder::shared().remember(record->printer);
    record->templatePrintOptions[QStringLiteral("seed-template")] = TemplatePrintOptions{};
    AirprintPrinters::write(settings, {record});
    Current::setDeviceSettings(settings);
    persistChanges(settings, true);
    ASSERT_TRUE(runUntil([] {
        const auto in = Current::deviceSettings();
        return in && in->printingEnabled && AirprintPrinters::usable(in).size() == 1;
    }));
}

}  // namespace tolva::e2e
