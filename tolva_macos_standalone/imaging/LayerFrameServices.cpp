/*
 * Puts a QImage and text interface in front of the filter, segmentation, scene and layer code,
 * whose results are platform::Image values that render() turns back into bitmaps. Filter names go
 * through look(), and a name that does not parse counts as no filter. Failures come back as an
 * empty optional, except in processImage, which falls back to the picture as given and leaves the
 * cutout empty.
 */
#include "imaging/LayerFrameServices.h"

#include "imaging/ImageFilter.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LayerRenderer.h"
#include "imaging/PersonSegmentation.h"
#include "platform/imaging/Image.h"

namespace tolva {
namespace {

std::optional<ImageFilter::FilterType> look(const std::optional<QString>& filter) {
    if (!filter) return std::nullopt;
    return fromRawValue(platform::RawTag<ImageFilter::FilterType>{}, *filter);
}

}  // namespace

FrameImageServices::Processed LayerFrameServices::processImage(const QImage& image, bool createMaskData,
                                                               const std::optional<QString>& filter) {
    Processed out{image, std::nullopt};
    // The look goes into picture alone. The matte and the cutout below are made from the
    // unfiltered image, so a cutout carries no look.
    if (const auto type = look(filter))
        if (auto looked = applyFilter(rawValue(*type), image)) out.picture = *looked;
    if (!createMaskData) return out;
    const auto matte = segmentedPersonMatte(image);
    if (!matte) return out;
    const auto cut = ImageProcessor::cutOut(*matte, true, 1, platform::Image(image), QSizeF(image.size())).render();
    if (cut && !cut->isNull()) out.cutout = *cut;
    return out;
}

std::optional<QImage> LayerFrameServices::processScene(QSize extent, const DudidEzorurScene& scene,
                                                       const std::optional<QString>& filter) {
    const auto picture = ImageProcessor::processScene(scene, look(filter), QRectF(QPointF(0, 0), QSizeF(extent)));
    if (!picture) return std::nullopt;
    return picture->render();
}

std::optional<QImage> LayerFrameServices::compositeOverScene(const QImage& subject, const QImage& scene, Crop crop) {
    // For any other Crop value mode stays empty, and the compositor is called without a crop
    // choice.
    std::optional<SceneCrop> mode;
    if (crop == Crop::scene) mode = SceneCrop::scene;
    if (crop == Crop::photo) mode = SceneCrop::photo;
    const auto composed = ImageProcessor::compositeOverScene(platform::Image(subject), platform::Image(scene), mode);
    if (!composed) return std::nullopt;
    return composed->render();
}

std::optional<QImage> LayerFrameServices::applyFilter(const QString& filter, const QImage& image) {
    const auto type = look(filter);
    if (!type) return std::nullopt;
    const auto looked = ImageFilter::apply(*type, platform::Image(image));
    if (!looked) return std::nullopt;
    return looked->render();
}

std::optional<QImage> LayerFrameServices::renderTemplate(const Template& tmpl, const QImage& media, QSize size,
                                                         std::optional<double> sharpenRadius,
                                                         std::optional<double> sharpenAmount) {
    // With one medium passed, the renderer accepts just those templates whose media layers share a
    // single order value; several layers with that order all show this frame. Scale 1.0 makes size
    // a pixel size.
    LayerRenderer::MediaDataContainer frame;
    frame.cgImage = media;
    const auto rendered = LayerRenderer::shared().renderToCIImage(
        tmpl.layers(), {frame}, LayerRenderer::ResizeMethod::ciImageAffineTransform, sharpenRadius, sharpenAmount,
        QSizeF(size), 1.0);
    if (!rendered) return std::nullopt;
    return rendered->render();
}

void LayerFrameServices::installIfNone() {
    if (!FrameImageServices::shared()) FrameImageServices::setShared(std::make_shared<LayerFrameServices>());
}

}  // namespace tolva
