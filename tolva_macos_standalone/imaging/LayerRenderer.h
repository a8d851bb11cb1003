#pragma once
// Composes the layers of a template (or any layered design) with the guest's
// media into one Image of a pixel size. Template images are decoded and
// resized once per (file, slot size, behaviour) and kept until clearCache().
// Callable from any thread.

#include "model/LayerContainer.h"
#include "model/LayerResizingBehavior.h"
#include "platform/foundation/RawValue.h"
#include "platform/imaging/Image.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QUrl>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tolva {

class LayerRenderer {
public:
    enum class ResizeMethod { vImage, ciImageAffineTransform, uiImageRenderer };

    // One guest medium; the first present of image, cgImage, data, uiImage
    // is used.
    struct MediaDataContainer {
        std::optional<QByteArray> data;       // an encoded image file
        std::optional<QImage> cgImage;        // a decoded bitmap
        std::optional<platform::Image> image;  // an Image recipe (a video frame, ...)
        std::optional<QImage> uiImage;        // a screen image
        bool mirror = false;
    };

    // A placed sticker as the screen shows it: its transform about its
    // centre, its own size, its centre in the canvas view, its opacity.
    struct StickerView {
        QTransform transform;
        QSizeF bounds;
        QPointF center;
        double alpha = 1.0;
    };

    static LayerRenderer& shared();
    // The stickers as layers of the canvas (size of the view that holds
    // them; none: no layers), each rotated about its top-left corner so that
    // it renders where it is shown.
    static std::vector<NoneLayer> stickerLayers(const std::vector<StickerView>& views,
                                                const std::optional<QSizeF>& canvas);
    // The main screen's scale factor, used for scale 0 (settable for tests).
    static std::function<double()>& mainScreenScale();

    // The layers (bottom first) with one medium per distinct media order, at
    // size x scale (1.0: size is pixels; 0: the screen's factor). Extent
    // (0, 0, W, H); none with a log line for an invalid template.
    std::optional<platform::Image> renderToCIImage(const std::vector<LayerContainer>& layers,
                                                   const std::vector<MediaDataContainer>& media,
                                                   ResizeMethod resizeMethod, std::optional<double> sharpenRadius,
                                                   std::optional<double> sharpenIntensity, const QSizeF& size,
                                                   double scale, bool cropFillFromTop = false);

    // Template images kept at most (the oldest goes first).
    static constexpr size_t maxCachedImages = 64;
    void clearCache();
    // Entries of the template image cache (tests, memory checks).
    int cachedImageCount() const;

    // One layer's picture at slot size (w, h); none when it cannot be made.
    std::optional<platform::Image> generateCIImageFromLayer(const LayerContainer& layer,
                                                            const MediaDataContainer* media,
                                                            const QHash<QString, QUrl>& photoUrls,
                                                            LayerResizingBehavior behavior, ResizeMethod resizeMethod,
                                                            const QSizeF& slot);

    static platform::Image scaledByAffineTransform(const platform::Image& image, LayerResizingBehavior behavior,
                                                   const QSizeF& size);
    // The bitmap scaled for the behaviour (fill: larger than the slot one way).
    static std::optional<platform::Image> scaledBitmap(const QImage& bitmap, LayerResizingBehavior behavior,
                                                       const QSizeF& size);
    // The target size of scaledBitmap.
    static QSizeF scaledBitmapSize(QSize bitmap, LayerResizingBehavior behavior, const QSizeF& size);

private:
    struct CachedImageLayer {
        QUrl url;
        platform::Image image;
        QSizeF size;
        LayerResizingBehavior resizingBehavior;
    };
    std::optional<platform::Image> photoPicture(const QUrl& url, LayerResizingBehavior behavior,
                                                ResizeMethod resizeMethod, const QSizeF& slot);
    static std::optional<platform::Image> mediaPicture(const MediaDataContainer& media, LayerResizingBehavior behavior,
                                                       ResizeMethod resizeMethod, const QSizeF& slot);

    mutable std::mutex cacheMutex_;
    std::vector<CachedImageLayer> photoCache_;
};

QString rawValue(LayerRenderer::ResizeMethod method);
std::optional<LayerRenderer::ResizeMethod> fromRawValue(platform::RawTag<LayerRenderer::ResizeMethod>,
                                                        const QString& raw);

}  // namespace tolva
