#pragma once
// The program's image work for the re-encoder's frame blocks: looks, the
// person cut out by segmentation, scenes and their compositing, and the
// template's layers drawn around a frame by the layer renderer.

#include "video/FrameImageServices.h"

namespace tolva {

class LayerFrameServices : public FrameImageServices {
public:
    Processed processImage(const QImage& image, bool createMaskData, const std::optional<QString>& filter) override;
    std::optional<QImage> processScene(QSize extent, const DudidEzorurScene& scene,
                                       const std::optional<QString>& filter) override;
    std::optional<QImage> compositeOverScene(const QImage& subject, const QImage& scene, Crop crop) override;
    std::optional<QImage> applyFilter(const QString& filter, const QImage& image) override;
    std::optional<QImage> renderTemplate(const Template& tmpl, const QImage& media, QSize size,
                                         std::optional<double> sharpenRadius,
                                         std::optional<double> sharpenAmount) override;

    // Installs these services unless some are installed already.
    static void installIfNone();
};

}  // namespace tolva
