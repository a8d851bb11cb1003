// Scenes: loading a scene picture fitted to a photo, and compositing over it.
#include "imaging/ImageProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/LogText.h"
#include "imaging/ScenePictureCache.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"

#include <QFileInfo>
#include <cmath>

namespace tolva {

namespace {

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Crop mode photo: the scene covers the target (same orientation) or fits
// inside it (orientations differ, logged as a bad case).
QSizeF photoFit(double ws, double hs, double tw, double th) {
    // A square counts as landscape on both sides.
    const bool sceneLandscape = ws >= hs, targetLandscape = tw >= th;
    const bool anyZero = ws <= 0 || hs <= 0 || tw <= 0 || th <= 0;
    if (sceneLandscape == targetLandscape) {
        if (anyZero) return {ws, hs};
        const double rw = tw / ws, rh = th / hs;
        // The larger factor wins, so one side matches and the other may stick out. A 1600 by 900
        // scene for 3000 by 2000 has factors 1.875 and 2.222 and becomes about 3556 by 2000.
        return rh >= rw ? QSizeF(ws * rh, th) : QSizeF(tw, hs * rw);
    }
    QSizeF size(tw, th);
    // Here the tighter side limits the size: 1600 by 900 into 2000 by 3000 compares 0.8 with 0.3
    // and gives 2000 by 1125.
    if (!anyZero) size = ws / tw > hs / th ? QSizeF(tw, hs * tw / ws) : QSizeF(ws * th / hs, th);
    // Rounded for the log only; processScene rounds the returned size itself.
    const QSizeF rounded(std::round(size.width()), std::round(size.height()));
    WLog(QStringLiteral("ImageProcessor processDudidEzorurUrl: BAD case detected: sceneIsLandscape=") +
         boolText(sceneLandscape) + QStringLiteral(" targetExtentIsLandscape=") + boolText(targetLandscape) +
         QStringLiteral(", targetSize=") + sizeDescription(rounded));
    return size;
}

}  // namespace

std::optional<platform::Image> ImageProcessor::processScene(const std::optional<DudidEzorurScene>& scene,
                                                            std::optional<ImageFilter::FilterType> look,
                                                            const QRectF& targetExtent) {
    if (!scene) return std::nullopt;
    const auto url = LocalAssetSeam::localUrl(scene->storagePath);
    if (!url) return std::nullopt;
    const double tw = targetExtent.width(), th = targetExtent.height();
    WLog(QStringLiteral("ImageProcessor processScene - targetExtent.size=") + doubleDescription(tw) +
         QStringLiteral("x") + doubleDescription(th));
    if (!platform::isAcceptableImageSize(tw, th)) {
        WLog(QStringLiteral("ImageProcessor processScene: refusing target size"));
        return std::nullopt;
    }
    // A look that cannot be drawn leaves the scene as it is instead of failing it.
    auto withLook = [&look](platform::Image image) {
        if (look)
            if (auto filtered = ImageFilter::apply(*look, image)) return *filtered;
        return image;
    };
    // Only the file name is compared, in whatever folder, and the file is not read.
    if (QFileInfo(url->path()).fileName() == QLatin1String("transparentScene.png"))
        return withLook(platform::Image::color(Qt::transparent).cropped(targetExtent));

    const auto bitmap = uprightScenePicture(url->toLocalFile());
    if (!bitmap) return std::nullopt;

    platform::Image picture(*bitmap);
    const double ws = picture.extent().width(), hs = picture.extent().height();
    if (sceneCrop(*scene) == SceneCrop::photo) {
        const QSizeF size = photoFit(ws, hs, tw, th);
        // Each axis gets its own factor so that both sides come out as whole pixels. Nothing is
        // cropped in this mode, so the picture may be larger than the target.
        picture = picture.scaled(std::round(size.width()) / ws, std::round(size.height()) / hs);
    } else {
        // Covers the target and cuts its middle. A 2000 by 1000 scene for 1000 by 800 is scaled by
        // 0.8 to 1600 by 800, then cut from x = 300 to 1300.
        const double s = std::max(tw / ws, th / hs);
        picture = picture.scaled(s, s);
        const QRectF e = picture.extent();
        const QRectF cut(std::floor(e.center().x() - tw * 0.5), std::floor(e.center().y() - th * 0.5), std::floor(tw),
                         std::floor(th));
        picture = picture.cropped(cut);
        // Back to the origin, where compositeOverScene expects the scene when it crops the
        // subject.
        picture = picture.translated(-picture.extent().x(), -picture.extent().y());
    }
    return withLook(picture);
}

std::optional<platform::Image> ImageProcessor::compositeOverScene(const platform::Image& subject,
                                                                  const platform::Image& scene,
                                                                  std::optional<SceneCrop> crop) {
    platform::Image top = subject;
    // An absent crop also differs from SceneCrop::scene and takes this branch. In scene mode the
    // subject keeps its own size and place.
    if (crop != SceneCrop::scene) {
        const QRectF se = scene.extent(), pe = subject.extent();
        if (pe.width() <= 0 || pe.height() <= 0) return scene;
        // A 1000 by 1000 subject over a 1600 by 900 scene grows by 1.6 to 1600 by 1600, moves by
        // -350 in y, and loses what lies outside the scene.
        const double s = std::max(se.width() / pe.width(), se.height() / pe.height());
        top = top.scaled(s, s);
        const QRectF scaled = top.extent();
        top = top.translated(std::floor((se.width() - scaled.width()) * 0.5),
                             std::floor((se.height() - scaled.height()) * 0.5));
        top = top.cropped(QRectF(0, 0, se.width(), se.height()));
    }
    return top.compositedOver(scene);
}

}  // namespace tolva
