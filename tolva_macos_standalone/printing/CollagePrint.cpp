#include "printing/CollagePrint.h"

#include "app/ImageHelpers.h"
#include "imaging/ImageProcessor.h"
#include "imaging/QRCode.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

void CollagePrint::generate(const platform::Image& collage, const std::optional<QString>& templateId,
                            std::optional<GuestMediaProducer::Insets> insets,
                            const std::shared_ptr<AirprintPrinter>& printer, std::optional<platform::Image> qrCode,
                            GuestMediaProducer::PrintDataCompletion completion) {
    if (!templateId) {
        if (completion) completion(std::nullopt, false);
        return;
    }
    // Printer records stay on the main thread: what the render needs is copied.
    bool doubled = false;
    double bleed = 0;
    if (printer) {
        const auto option = printer->templatePrintOptions.find(*templateId);
        doubled = option != printer->templatePrintOptions.end() && option->second.shortestSideDoubled;
        bleed = printer->centerBleed;
    }
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    const QString printerName = printer ? printer->name : QStringLiteral("none");
    auto main = platform::DispatchQueue::main();
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)->async([=] {
        platform::Image print = collage;
        if (qrCode) print = QRCode::withPrintQRCode(print, *qrCode, settings ? &*settings : nullptr);
        if (doubled) print = addingCenterBleed(print, bleed);
        if (insets)
            print = applyingPrintInsets(print, int((*insets)[0]), int((*insets)[1]), int((*insets)[2]), int((*insets)[3]));
        WLog(QStringLiteral("Lossy image coding (3) - generateCollageDataForPrinting, for printer ") + printerName);
        std::optional<QByteArray> data =
            ImageProcessor::ciImageToJPGData(print, ImageProcessor::JPGCompressionUseCase::print);
        main->async([completion, data, doubled] {
            if (completion) completion(data, data ? doubled : false);
        });
    });
}

}  // namespace tolva
