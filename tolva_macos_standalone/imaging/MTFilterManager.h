#pragma once
// The one holder of the pipeline context and the "FilterAssets" bundle of the
// numbered looks, made on first use. Making it also registers the look
// kernels by their fragment names.

#include "imaging/FilterAssets.h"
#include "platform/imaging/Pipeline.h"

#include <optional>

namespace tolva {

class MTFilterManager {
public:
    static MTFilterManager& shared();

    std::optional<FilterAssetBundle> resourceBundle;
    // None stands for a machine without a pipeline (tests clear it).
    std::optional<platform::PipelineContext> context;

    // A lookup image of the bundle by its full file name, opaque; none when
    // the bundle or the file is missing, the file is not an image, or the
    // name ends in ".pvr" (textures of that kind need a GPU device).
    static std::optional<platform::PipelineImage> loadLookupImage(const QString& name);

private:
    MTFilterManager();
};

}  // namespace tolva
