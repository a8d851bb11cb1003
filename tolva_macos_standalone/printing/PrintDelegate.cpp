/*
 * Picks the sheet for a print from the papers offered, by comparing each one with the guest
 * session's template. An exact size in either orientation wins at once, otherwise the closest
 * aspect ratio does. Both outcomes are remembered in lastPaperUsed, which answers later calls made
 * without settings or without a usable printer.
 */
#include "printing/PrintDelegate.h"

#include "imaging/LogText.h"
#include "platform/foundation/AssertOn.h"
#include "printing/AirprintPrinters.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <cmath>
#include <limits>

namespace tolva {

namespace {
QString inches(double points) { return doubleDescription(points / 72.0); }
QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

PrintDelegate& PrintDelegate::shared() { return contextSlot<PrintDelegate>(); }

PrintPaper PrintDelegate::choosePaper(const std::vector<PrintPaper>& papers) {
    platform::assertOnMain();
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return lastPaperUsed.value_or(PrintPaper{});
    // This return and the one above leave papersSeen as it was; it changes only when the offered
    // papers are really considered.
    if (AirprintPrinters::usable(settings).empty() && lastPaperUsed) return *lastPaperUsed;
    papersSeen = papers;

    const std::optional<Template> tmpl = guestSessionTemplate ? guestSessionTemplate() : std::nullopt;
    // The first paper is a stopgap here and is not remembered as the last one used.
    if (!tmpl) return papers.empty() ? PrintPaper{} : papers.front();

    // Used as inches below: 4 by 6 is compared with a paper of 288 by 432 points, at 72 points to
    // the inch.
    const double width = tmpl->sizePixels.width();
    const double height = tmpl->sizePixels.height();
    WLog(QStringLiteral("choosePaper: begin with ") + QString::number(papers.size()) + QStringLiteral(" papers, template ") +
         tmpl->name + QStringLiteral(" / ") + tmpl->id.value_or(QStringLiteral("no ID")) +
         QStringLiteral(" has sizePixels  ") + doubleDescription(width) + QStringLiteral("x") + doubleDescription(height));

    const auto fallback = [&] {
        WLog(QStringLiteral("choosePaper: failing, using UIPrintPaper.bestPaper"));
        return PrintPaper::bestPaperForPageSize(QSizeF(width * 72, height * 72), papers);
    };
    if (papers.empty()) return fallback();

    const double target = width / height;
    double smallest = std::numeric_limits<double>::max();
    const PrintPaper* best = nullptr;
    for (const PrintPaper& paper : papers) {
        const double pw = paper.paperSize.width();
        const double ph = paper.paperSize.height();
        const double upright = pw / ph;
        const double turned = ph / pw;
        const double uprightDiff = std::abs(upright - target);
        const double turnedDiff = std::abs(turned - target);
        // For a 6 by 4 template the target is 1.5. A 288 by 432 paper is 0.67 upright and 1.5
        // turned, so it counts as rotated with difference 0. A tie stays upright.
        const bool rotated = !(uprightDiff <= turnedDiff);
        const double diff = rotated ? turnedDiff : uprightDiff;
        const double ratio = rotated ? turned : upright;
        const QString head = QStringLiteral("choosePaper: examining paper with w: ") + inches(pw) + QStringLiteral(" h: ") +
                             inches(ph) + QStringLiteral(" AR: ") + doubleDescription(ratio) +
                             QStringLiteral(" targetAR: ") + doubleDescription(target);
        // Strictly smaller, so the first of several papers with the same ratio is kept. A paper of
        // 0 by 0 gives NaN, which fails this test, so it cannot become the best.
        if (diff < smallest) {
            best = &paper;
            smallest = diff;
            WLog(head + QStringLiteral(" -> best yet, setting as paper, minARDiff=") + doubleDescription(smallest) +
                 QStringLiteral(", rotated=") + flag(rotated));
        } else {
            WLog(head + QStringLiteral("  rotated=") + flag(rotated) + QStringLiteral(" -> not better"));
        }
        // The ratio alone cannot tell 4 by 6 from 8 by 12, so both sides are compared too, to
        // within 0.1 inch. A 102 by 152 mm sheet, about 4.02 by 5.98 inches, passes for 4 by 6. It
        // wins even if an earlier paper had a closer ratio.
        const bool exact = rotated ? std::abs(width - ph / 72) <= 0.1 && std::abs(height - pw / 72) <= 0.1
                                   : std::abs(width - pw / 72) <= 0.1 && std::abs(height - ph / 72) <= 0.1;
        if (exact) {
            WLog(QStringLiteral("choosePaper: exact match found - w: ") + inches(pw) + QStringLiteral(" h: ") + inches(ph));
            lastPaperUsed = paper;
            return paper;
        }
    }
    if (best) {
        WLog(QStringLiteral("choosePaper: no exact match found, returning closest match by aspect ratio - w: ") +
             inches(best->paperSize.width()) + QStringLiteral(" h: ") + inches(best->paperSize.height()));
        lastPaperUsed = *best;
        return *best;
    }
    // Reached when no difference was a usable number, for example when the papers all measure 0 by
    // 0; lastPaperUsed stays unchanged.
    return fallback();
}

}  // namespace tolva
