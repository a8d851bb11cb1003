/*
 * Makes the shared manager, which registers the look kernels in its constructor, and reads lookup
 * images from its bundle. Images are decoded anew on each call, as nothing here keeps them.
 */
#include "imaging/MTFilterManager.h"

#include "imaging/LookKernels.h"
#include "platform/imaging/ImageCodec.h"

namespace tolva {

MTFilterManager::MTFilterManager() : resourceBundle(FilterAssetBundle{}), context(platform::PipelineContext{}) {
    registerLookKernels();
}

MTFilterManager& MTFilterManager::shared() {
    static MTFilterManager manager;  // made once, thread-safe
    return manager;
}

std::optional<platform::PipelineImage> MTFilterManager::loadLookupImage(const QString& name) {
    const auto& bundle = shared().resourceBundle;
    if (!bundle) return std::nullopt;
    if (name.endsWith(QLatin1String(".pvr"))) return std::nullopt;
    auto bytes = bundle->file(name);
    if (!bytes) return std::nullopt;
    auto decoded = platform::decodeImage(*bytes);
    if (!decoded) return std::nullopt;
    // The curve and overlay code reads rows as QRgb, so the bitmap must have 32-bit pixels
    // whatever format the file was decoded to.
    return platform::PipelineImage(decoded->bitmap.convertToFormat(QImage::Format_RGB32), platform::AlphaType::alphaIsOne);
}

}  // namespace tolva
