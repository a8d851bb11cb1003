#pragma once
// A guest session's collage: its photos and stickers in the template, rendered
// once per template, size and purpose and shared by concurrent and later
// requests, the collage file of the finalisation, and the collage's print.
// Part of its session; reaches the session's state under the session lock.

#include "model/Template.h"
#include "platform/imaging/Image.h"
#include "printing/GuestMediaProducer.h"

#include <QImage>
#include <QSizeF>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class AirprintPrinter;
class GuestSession;

class GuestSessionCollage {
public:
    explicit GuestSessionCollage(GuestSession& session) : session_(session) {}
    GuestSessionCollage(const GuestSessionCollage&) = delete;
    GuestSessionCollage& operator=(const GuestSessionCollage&) = delete;

    // The collage of the session's photos and stickers in the template, at
    // most at the template's size; shared by concurrent and later requests
    // for the same template, size and purpose. Blocks: background threads.
    std::optional<QImage> generateCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                          const std::function<void()>& willRender, bool forPrinting,
                                          bool sharpenSmallPhotoAreas);
    // The collage at the template's size on a background queue; completion
    // runs there.
    void generateCollageAsync(const Template& t, std::function<void()> willRender, bool forPrinting,
                              std::function<void(std::optional<QImage>)> completion);
    // The collage's print for one printer; answers on the main queue.
    void generatePrintData(std::optional<GuestMediaProducer::Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                           std::optional<platform::Image> qrCode, GuestMediaProducer::PrintDataCompletion completion);
    // Empties the rendered-collage cache once the session's work has drained.
    void clearTemplateCache(std::function<void()> completion = {});
    // The screen's collage rendered ahead, in the session's group, while the
    // guest looks at the last photo.
    void makeAhead(const Template& t);
    // The collage rendered ahead for the template at its size, waiting for a
    // render under way; none when none was asked for or it failed.
    std::optional<QImage> madeAhead(const Template& t, bool forPrinting);
    // The finalisation's collage file, listed once written.
    void addCollageFile(const std::optional<QImage>& image, qint64 collageNumber,
                        const std::optional<QString>& templateId);

    static QSizeF collageRenderSize(const QSizeF& templateSize, const QSizeF& requested, bool useTemplateSize);
    static constexpr double smallPhotoAreaFraction = 0.66;

private:
    std::optional<QImage> renderCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                        const std::function<void()>& willRender, bool forPrinting,
                                        bool sharpenSmallPhotoAreas);

    GuestSession& session_;
};

}  // namespace tolva
