/*
 * Builds a look's output from its lookup images, its kernel and the input, all at the input's
 * pixel size. Any piece that cannot be had yields none, never a partly built look.
 */
#include "imaging/MTFilter.h"

#include "imaging/MTFilterManager.h"

#include <algorithm>

namespace tolva {

std::optional<platform::PipelineImage> MTFilter::outputImage() const {
    if (!inputImage) return std::nullopt;
    auto names = lookupImageNames();
    // The kernels read their textures by index, so key order decides which picture lands where:
    // "gradient" sorts before "lookup", which makes the gradient textures[0] in oceanLook.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<platform::PipelineImage> textures;
    for (const auto& [key, file] : names) {
        if (file.isEmpty()) continue;
        auto image = MTFilterManager::loadLookupImage(file);
        if (!image) return std::nullopt;
        textures.push_back(*image);
    }
    auto fragment = kernel();
    if (!fragment) return std::nullopt;
    const QSize size = inputImage->size();  // whole pixels already
    return platform::PipelineImage::kernelOutput(std::move(fragment), *inputImage, std::move(textures),
                                                 {{QStringLiteral("strength"), strength}}, size);
}

platform::FragmentFunction MTFilter::kernel() const {
    MTFilterManager::shared();  // the kernels are registered with the manager
    return platform::KernelRegistry::fragment(fragmentFunctionName());
}

}  // namespace tolva
