#pragma once
// The CPU stand-in of a GPU filter pipeline: images that are either bitmaps or
// pending kernel runs, fragment functions registered by name, and a context
// that evaluates pipeline images into bitmaps, frame buffers or images.

#include "platform/imaging/Image.h"
#include "platform/imaging/PixelBufferPool.h"

#include <QImage>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

enum class AlphaType { nonPremultiplied, premultiplied, alphaIsOne };

// What a fragment function gets: the input (unpremultiplied ARGB32 unless
// the input said it is opaque), its textures in binding order, its float
// parameters, and an output bitmap of the described size to fill (ARGB32,
// unpremultiplied). Input and output may differ in size.
struct FragmentArguments {
    const QImage& input;
    const std::vector<QImage>& textures;
    const std::map<QString, float>& parameters;
    QImage& output;
};
using FragmentFunction = std::function<void(const FragmentArguments&)>;

class KernelRegistry {
public:
    // Registers (or replaces) name; any thread.
    static void registerFragment(const QString& name, FragmentFunction function);
    // The function, or an empty one for a name never registered.
    static FragmentFunction fragment(const QString& name);
};

class PipelineImage {
public:
    PipelineImage(QImage bitmap, AlphaType alphaType);
    // A buffer wrapped without a copy; it stays alive with the image.
    PipelineImage(std::shared_ptr<PixelBuffer> buffer, AlphaType alphaType);

    // The fragment run over input and textures into an output of size.
    static PipelineImage kernelOutput(FragmentFunction fragment, PipelineImage input, std::vector<PipelineImage> textures,
                                      std::map<QString, float> parameters, QSize size);
    // An image step over the input (for filters of the Image recipe kind).
    static PipelineImage imageStep(std::function<Image(const Image&)> step, PipelineImage input);

    QSize size() const;
    AlphaType alphaType() const;
    PipelineImage unpremultiplied() const;

    struct Node;

private:
    friend class PipelineContext;
    explicit PipelineImage(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> node_;
};

class PipelineContext {
public:
    // Evaluates the image into a new unpremultiplied ARGB32 bitmap; a null
    // bitmap when a kernel is missing or the size is refused.
    QImage bitmap(const PipelineImage& image) const;
    // The evaluated image as an Image with its extent at the origin.
    std::optional<Image> createImage(const PipelineImage& image) const;
    // Evaluates the image straight into buffer (same size required).
    bool render(const PipelineImage& image, PixelBuffer& buffer) const;
};

}  // namespace platform
