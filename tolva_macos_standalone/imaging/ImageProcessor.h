#pragma once
// JPEG encoding of photos and collages with the quality fixed by their use,
// 144 DPI and the EXIF orientation.

#include "imaging/ImageFilter.h"
#include "imaging/ImageOrientation.h"
#include "imaging/SceneCrop.h"
#include "model/DudidEzorurScene.h"
#include "platform/foundation/RawValue.h"
#include "platform/imaging/Image.h"

#include <QByteArray>
#include <QImage>
#include <optional>

namespace tolva {

// A photo as the screens hold it: a bitmap (pixels as stored, with their
// orientation) or, without one, an image recipe.
struct OrientedImage {
    std::optional<QImage> bitmap;
    std::optional<platform::Image> recipe;
    ImageOrientation orientation = ImageOrientation::up;
};

class ImageProcessor {
public:
    enum class JPGCompressionUseCase {
        print,
        preview,
        uploadCollage,
        uploadPhoto,
        downloadedAssetResize,
        photoCapture,
        filterOptionsPreview,
        applyScene,
        applyFilter,
    };

    // The quality of the use; logs it.
    static double jpgCompressionQuality(JPGCompressionUseCase useCase);
    // The recipe rendered over its extent in sRGB; none when it cannot be.
    static std::optional<QByteArray> ciImageToJPGData(const platform::Image& image, JPGCompressionUseCase useCase);
    // The bitmap as stored with its orientation in EXIF, else the recipe
    // path; none (with a log line) when there is nothing to encode.
    static std::optional<QByteArray> uiImageToJPGData(const OrientedImage& image, JPGCompressionUseCase useCase);

    // The scene's picture fitted to targetExtent by its crop mode, with the
    // look; none without a scene, a downloaded file or a readable picture.
    // "transparentScene.png" stands for a clear picture of the extent.
    static std::optional<platform::Image> processScene(const std::optional<DudidEzorurScene>& scene,
                                                       std::optional<ImageFilter::FilterType> look,
                                                       const QRectF& targetExtent);
    // subject over scene; with crop mode photo (or none) the subject first
    // covers the scene and is cut to it.
    static std::optional<platform::Image> compositeOverScene(const platform::Image& subject,
                                                             const platform::Image& scene,
                                                             std::optional<SceneCrop> crop);
};

QString rawValue(ImageProcessor::JPGCompressionUseCase useCase);
std::optional<ImageProcessor::JPGCompressionUseCase> fromRawValue(
    platform::RawTag<ImageProcessor::JPGCompressionUseCase>, const QString& raw);

}  // namespace tolva
