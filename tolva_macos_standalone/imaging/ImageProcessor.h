#pragma once
// JPEG encoding of photos and collages with the quality fixed by their use,
// 144 DPI and the EXIF orientation.

#include "imaging/ImageFilter.h"
#include "imaging/ImageOrientation.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/SceneCrop.h"
#include "model/DudidEzorurScene.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/MimeType.h"
#include "platform/foundation/RawValue.h"
#include "platform/imaging/Image.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <functional>
#include <optional>
#include <utility>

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

    // A captured photo and the event's choices for it.
    struct CGImageInput {
        QImage cgImage;                     // as the camera delivered it
        quint32 cgImageOrientation = 1;     // EXIF 1...8; others count as 1
        std::optional<QImage> maskPixelBuffer;  // the camera's person matte (one channel)
        bool createMaskData = false;
        std::optional<ImageFilter::FilterType> imageFilter;
        std::optional<quint32> glamFilter;  // the beauty filter's option bits
        std::optional<float> glamIntensity;
        std::optional<double> sharpenRadius;
        std::optional<double> sharpenAmount;
        bool mirrorOutput = false;
        JPGCompressionUseCase jpgCompressionUseCase = JPGCompressionUseCase::photoCapture;
    };
    // A live or video frame, already upright.
    struct CIImageInput {
        platform::Image ciImage;
        std::optional<QImage> maskPixelBuffer;
        bool createMaskData = false;
        std::optional<ImageFilter::FilterType> imageFilter;
        std::optional<double> sharpenRadius;
        std::optional<double> sharpenAmount;
    };
    struct CIProcessOutput {
        platform::Image image;
        std::optional<platform::Image> maskImage;
    };
    struct ProcessOutput {
        std::optional<std::pair<QByteArray, MimeType>> imageData;
        std::optional<std::pair<QByteArray, MimeType>> maskImageData;
        QSizeF size;
    };


    // Works on the shared camera-control queue; logs its creation.
    explicit ImageProcessor(bool useAutoReleasePools);

    // processSync on the queue, then completion (exactly once) on main.
    void process(const CGImageInput& input, bool useSequenceHandler,
                 std::function<void(std::optional<ProcessOutput>)> completion);
    // The still pipeline on the caller's thread; none when the photo cannot
    // be drawn or, with a cut-out, encoded.
    std::optional<ProcessOutput> processSync(const CGImageInput& input, bool useSequenceHandler) const;
    // Cut-out, sharpening and look of a frame, not rendered; never fails.
    CIProcessOutput processCIImage(const CIImageInput& input, PersonSegmentationQuality quality) const;
    // The person cut out of source with the matte (turned like the photo
    // when it came from the camera), scaled to target.
    static platform::Image cutOut(const QImage& matte, bool fromSegmentation, quint32 orientation,
                                  const platform::Image& source, const QSizeF& target);

    // The machine model that decides the low-memory downscale (tests).
    static std::function<QString()>& deviceModel();
    bool useAutoReleasePools() const { return useAutoReleasePools_; }
    const platform::DispatchQueuePtr& queue() const { return queue_; }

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

private:
    platform::DispatchQueuePtr queue_;
    bool useAutoReleasePools_;
};

QString rawValue(ImageProcessor::JPGCompressionUseCase useCase);
std::optional<ImageProcessor::JPGCompressionUseCase> fromRawValue(
    platform::RawTag<ImageProcessor::JPGCompressionUseCase>, const QString& raw);

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::OrientedImage)
