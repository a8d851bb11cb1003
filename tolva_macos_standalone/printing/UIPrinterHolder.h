#pragma once
// The live printers picked during this run, one per address; it only grows.
// Main thread only.

#include "printing/UIPrinter.h"

#include <vector>

namespace tolva {

class UIPrinterHolder {
public:
    // The current context's holder.
    static UIPrinterHolder& shared();

    // Replaces the held printer with the same address (two without an address
    // count as the same), else appends.
    void remember(const std::shared_ptr<UIPrinter>& printer);

    std::vector<std::shared_ptr<UIPrinter>> printers;
};

}  // namespace tolva
