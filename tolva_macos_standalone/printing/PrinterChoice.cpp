/*
 * Picks the printer for a template by narrowing the usable printers to those that serve it,
 * sorting them by name and stepping one past the remembered address. The turn moves on only when
 * the caller asks for it, so a call without advancing can be repeated as a preview.
 */
#include "printing/PrinterChoice.h"

#include "model/Template.h"
#include "platform/foundation/AssertOn.h"
#include "printing/AirprintPrinters.h"
#include "session/Current.h"

#include <algorithm>

namespace tolva {

std::shared_ptr<AirprintPrinter> printersForTemplate(const DeviceSettings& settings,
                                                     const std::optional<QString>& templateId, bool advance) {
    platform::assertOnMain();
    if (!templateId) return nullptr;
    AirprintPrinters::List candidates = AirprintPrinters::usable(settings);
    const bool blank = *templateId == QLatin1String(Template::blankOneShotId);
    std::erase_if(candidates, [&](const std::shared_ptr<AirprintPrinter>& p) {
        return !blank && !p->templatePrintOptions.contains(*templateId);
    });
    // The remembered address is looked up in this order, so the sort must come before the search.
    // Printers with equal names keep their given order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a->name < b->name; });

    std::shared_ptr<AirprintPrinter> chosen;
    if (candidates.size() == 1) {
        chosen = candidates.front();
    } else if (!candidates.empty()) {
        chosen = candidates.front();
        if (const std::optional<QUrl> last = Current::airPrintPrinterUrl()) {
            const auto it = std::find_if(candidates.begin(), candidates.end(),
                                         [&](const auto& p) { return p->url() == *last; });
            // The remainder wraps the turn: with three candidates and the last one (index 2)
            // remembered, (2 + 1) % 3 gives index 0. A remembered printer that is no longer a
            // candidate leaves the first one chosen.
            if (it != candidates.end()) chosen = candidates[(std::size_t(it - candidates.begin()) + 1) % candidates.size()];
        }
    }
    if (advance) Current::setAirPrintPrinterUrl(chosen ? std::optional<QUrl>(chosen->url()) : std::nullopt);
    return chosen;
}

}  // namespace tolva
