#pragma once
// The printer picker: the operator types the printer's ipp:// or ipps://
// address. Window-modal over the control it is shown from.

#include "platform/foundation/Error.h"
#include "printing/UIPrinter.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tolva {

class PrinterPickerController {
public:
    // Whether a printer was chosen, and the chosen printer (none when the
    // text names no address).
    using Completion =
        std::function<void(bool userDidSelect, std::shared_ptr<UIPrinter> selectedPrinter, std::optional<platform::Error>)>;

    static void present(QWidget* from, Completion completion);
};

}  // namespace tolva
