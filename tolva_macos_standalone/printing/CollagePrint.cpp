/*
 * Turns a guest's collage into the JPEG sent to a printer. The main-thread part copies the
 * printer's and the device's settings, a background block does the image work, and the result goes
 * back through the main queue. The image steps build on each other: QR code, doubling, insets,
 * then encoding.
 */
#include "printing/CollagePrint.h"

#include "support/ImageHelpers.h"
#include "imaging/ImageProcessor.h"
#include "imaging/QRCode.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <algorithm>
#include <cmath>

namespace tolva {

void CollagePrint::generate(const platform::Image& collage, const std::optional<QString>& templateId,
                            std::optional<GuestMediaProducer::Insets> insets,
                            const std::shared_ptr<AirprintPrinter>& printer, std::optional<platform::Image> qrCode,
                            GuestMediaProducer::PrintDataCompletion completion) {
    if (!templateId) {
        // This answer comes before generate() returns, unlike the one after a render, so a caller
        // must be ready for both.
        if (completion) completion(std::nullopt, false);
        return;
    }
    // Printer records stay on the main thread: what the render needs is copied.
    bool doubled = false;
    double bleed = 0;
    if (printer) {
        const auto option = printer->templatePrintOptions.find(*templateId);
        // A template the printer has no options for prints single.
        doubled = option != printer->templatePrintOptions.end() && option->second.shortestSideDoubled;
        bleed = printer->centerBleed;
    }
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    const QString printerName = printer ? printer->name : QStringLiteral("none");
    auto main = platform::DispatchQueue::main();
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)->async([=] {
        platform::Image print = collage;
        // Stamped before the doubling, so both pictures on a doubled sheet carry the code.
        if (qrCode) print = QRCode::withPrintQRCode(print, *qrCode, settings ? &*settings : nullptr);
        // Stored values from before the settings screen checked them stay
        // inside the sheet: from 0 to below half its side.
        const auto within = [](double value, double side) {
            // A side of 1200 allows at most 599, a side of 5 at most 2, so two opposite insets at
            // their limit still leave a strip of picture. The outer max keeps the upper bound from
            // going below 0 for an empty side, as std::clamp needs low <= high. NaN and infinity
            // become 0.
            return std::clamp(std::isfinite(value) ? value : 0.0, 0.0, std::max(0.0, std::ceil(side / 2) - 1));
        };
        if (doubled) {
            const QSizeF size = print.extent().size();
            print = addingCenterBleed(print, within(bleed, std::min(size.width(), size.height())));
        }
        if (insets) {
            // Measured again because the doubling may have changed the extent; top and bottom are
            // limited by the height, right and left by the width.
            const QSizeF size = print.extent().size();
            print = applyingPrintInsets(print, int(within(double((*insets)[0]), size.height())),
                                        int(within(double((*insets)[1]), size.width())),
                                        int(within(double((*insets)[2]), size.height())),
                                        int(within(double((*insets)[3]), size.width())));
        }
        WLog(QStringLiteral("Lossy image coding (3) - generateCollageDataForPrinting, for printer ") + printerName);
        std::optional<QByteArray> data =
            ImageProcessor::ciImageToJPGData(print, ImageProcessor::JPGCompressionUseCase::print);
        main->async([completion, data, doubled] {
            // A failed encoding reports no data and not doubled, whatever the printer's option
            // says.
            if (completion) completion(data, data ? doubled : false);
        });
    });
}

}  // namespace tolva
