/*
 * Keeps the picked printers in a list, comparing them by the address that printing would use.
 */
#include "printing/UIPrinterHolder.h"

#include "platform/foundation/AssertOn.h"
#include "support/ContextSlots.h"

namespace tolva {

UIPrinterHolder& UIPrinterHolder::shared() { return contextSlot<UIPrinterHolder>(); }

void UIPrinterHolder::remember(const std::shared_ptr<UIPrinter>& printer) {
    platform::assertOnMain();
    const std::optional<QUrl> url = UIPrinter::printerSafeURLAccess(printer);
    for (std::shared_ptr<UIPrinter>& held : printers) {
        if (UIPrinter::printerSafeURLAccess(held) == url) {
            // Replaced in place: the entry keeps its position and later readers get the newly
            // picked object.
            held = printer;
            return;
        }
    }
    printers.push_back(printer);
}

}  // namespace tolva
