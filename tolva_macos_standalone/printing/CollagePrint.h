#pragma once
// The print of a guest's collage for a printer: the QR code stamped where the
// device settings place it, the picture twice with the printer's centre-cut
// bleed between when the printer prints the template doubled, the printer's
// insets, JPEG at the quality for prints. Producers of guest media render
// their prints with it.

#include "printing/GuestMediaProducer.h"

namespace tolva {

class CollagePrint {
public:
    // Main thread. Without a template: at once, no data. Otherwise rendered
    // on a background queue; answers on the main queue.
    static void generate(const platform::Image& collage, const std::optional<QString>& templateId,
                         std::optional<GuestMediaProducer::Insets> insets, const std::shared_ptr<AirprintPrinter>& printer,
                         std::optional<platform::Image> qrCode, GuestMediaProducer::PrintDataCompletion completion);
};

}  // namespace tolva
