// The frame blocks of the re-encoder and the template step they end with.
#include "support/WLog.h"
#include "session/Current.h"
#include "video/FrameImageServices.h"
#include "video/VideoBlockEditor.h"

#include <cmath>

namespace tolva {

namespace {
using Result = std::pair<QImage, std::optional<QImage>>;
}

// Under a longest-side rule the longer side becomes n and the other keeps the ratio, rounded to
// the nearest pixel: 1080 x 1920 with n = 1280 gives 720 x 1280. Without a rule the template's own
// size is used, with fractions cut off.
QSize VideoBlockEditor::templateRenderSize(QSizeF t, WriteSize rule) {
    const double w = t.width(), h = t.height();
    if (!rule.longestSide)
        return QSize(int(w), int(h));
    const double n = *rule.longestSide;
    // Guards the divisions below: a side or limit of zero or less gives an n by n size.
    if (n <= 0 || w <= 0 || h <= 0)
        return QSize(int(n), int(n));
    if (w > h)
        return QSize(int(std::lround(n)), int(std::lround(h * n / w)));
    return QSize(int(std::lround(w * n / h)), int(std::lround(n)));
}

QImage VideoBlockEditor::blockApplyTemplate(const Template& tmpl, const QImage& image, bool sharpen) const {
    std::optional<double> radius, amount;
    // Without sharpening, or without global settings, both values go to the renderer empty.
    if (sharpen) {
        if (const auto global = Current::deviceSettingsGlobal()) {
            radius = global->sharpenScreenRadius;
            amount = global->sharpenScreenAmount;
        }
    }
    const auto services = FrameImageServices::shared();
    const QSize size = templateRenderSize(tmpl.sizePixels, writeSize_);
    std::optional<QImage> rendered =
        services ? services->renderTemplate(tmpl, image, size, radius, amount) : std::nullopt;
    if (!rendered || rendered->isNull()) {
        WLog(QStringLiteral("VideoBlockEditor blockApplyTemplate: WARNING, LAYER RENDERER FAILED"));
        return image;
    }
    return *rendered;
}

VideoBlockEditor::FrameBlock VideoBlockEditor::makeProcessingBlock(bool createMaskData, std::optional<QString> filter,
                                                                   std::optional<DudidEzorurScene> scene,
                                                                   Template tmpl, bool sharpen) {
    // The cache sits behind a shared pointer because the lambda captures by value: copies of the
    // block share one scene image, and the const call operator can still fill it. It has no lock,
    // so the block must not run for two frames at once.
    auto sceneImageCache = std::make_shared<std::optional<QImage>>();
    // Weak, so that the block does not keep the editor alive. Once the editor is gone, frames pass
    // through unchanged.
    std::weak_ptr<VideoBlockEditor> weak = weak_from_this();
    return [=](const QImage& frame) -> Result {
        auto self = weak.lock();
        const auto services = FrameImageServices::shared();
        if (!self || !services)
            return {frame, std::nullopt};
        const auto processed = services->processImage(frame, createMaskData, filter);
        // Without a cut-out nothing can be laid over the scene, so the processed picture gets the
        // template and there is no portrait picture.
        if (!processed.cutout)
            return {self->blockApplyTemplate(tmpl, processed.picture, sharpen), std::nullopt};
        if (!scene)
            return {self->blockApplyTemplate(tmpl, processed.picture, sharpen), processed.cutout};
        // Rendered at the size of the first cut-out and reused for later frames. An empty result
        // stays uncached, so the next frame tries again.
        if (!*sceneImageCache)
            *sceneImageCache = services->processScene(processed.cutout->size(), *scene, filter);
        if (!*sceneImageCache)
            return {frame, std::nullopt};
        auto composed = services->compositeOverScene(*processed.cutout, **sceneImageCache, cropMode(scene->_crop));
        if (!composed)
            return {frame, std::nullopt};
        // The look goes over the finished composite; if it fails, the composite is kept as it is.
        if (filter) {
            if (auto looked = services->applyFilter(*filter, *composed))
                composed = looked;
        }
        return {self->blockApplyTemplate(tmpl, *composed, sharpen), processed.cutout};
    };
}

// Works like makeProcessingBlock, but the frame itself is the foreground: processImage is not
// called, so there is no portrait picture, and the scene takes the size of the first frame.
VideoBlockEditor::FrameBlock VideoBlockEditor::makeSceneBlock(DudidEzorurScene scene, std::optional<QString> filter,
                                                              Template tmpl, bool sharpen) {
    auto sceneImageCache = std::make_shared<std::optional<QImage>>();
    std::weak_ptr<VideoBlockEditor> weak = weak_from_this();
    return [=](const QImage& frame) -> Result {
        auto self = weak.lock();
        const auto services = FrameImageServices::shared();
        if (!self || !services)
            return {frame, std::nullopt};
        if (!*sceneImageCache)
            *sceneImageCache = services->processScene(frame.size(), scene, filter);
        if (!*sceneImageCache)
            return {frame, std::nullopt};
        auto composed = services->compositeOverScene(frame, **sceneImageCache, cropMode(scene._crop));
        if (!composed)
            return {frame, std::nullopt};
        if (filter) {
            if (auto looked = services->applyFilter(*filter, *composed))
                composed = looked;
        }
        return {self->blockApplyTemplate(tmpl, *composed, sharpen), std::nullopt};
    };
}

}  // namespace tolva
