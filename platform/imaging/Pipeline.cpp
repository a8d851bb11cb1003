/*
 * Describes image processing as a graph of immutable nodes and computes pixels when a
 * PipelineContext asks for them. A node is a bitmap, a kernel with its inputs, a function on
 * Image, or an unpremultiply step. bitmap() and evaluate() call each other down the graph:
 * evaluate() requests its inputs as ARGB32 bitmaps and fills an output of the node's size, and a
 * failure below makes the whole request fail. Results are not cached, so a node used twice is
 * computed twice. Kernels are looked up by name in a table guarded by a mutex.
 */
#include "platform/imaging/Pipeline.h"

#include "platform/imaging/ImageCodec.h"

#include <QHash>
#include <cstring>
#include <mutex>
#include <variant>

namespace platform {

namespace {
std::mutex kernelMutex;
QHash<QString, FragmentFunction>& kernels() {
    // Created on first use, so registration works even from static initialisers in other source
    // files.
    static QHash<QString, FragmentFunction> table;
    return table;
}

// Holding the buffer keeps it alive for as long as the node exists.
struct Bitmap {
    QImage bitmap;
    std::shared_ptr<PixelBuffer> buffer;
};
struct Kernel {
    FragmentFunction fragment;
    PipelineImage input;
    std::vector<PipelineImage> textures;
    std::map<QString, float> parameters;
};
struct Step {
    std::function<Image(const Image&)> step;
    PipelineImage input;
};
struct Unpremultiply {
    PipelineImage input;
};
}  // namespace

// The size is fixed when the node is made, so evaluate() can rely on it before any pixel exists.
struct PipelineImage::Node {
    std::variant<Bitmap, Kernel, Step, Unpremultiply> op;
    QSize size;
    AlphaType alphaType;
};

void KernelRegistry::registerFragment(const QString& name, FragmentFunction function) {
    std::lock_guard lock(kernelMutex);
    // A second registration under the same name replaces the first. Nodes already built keep the
    // function they were given.
    kernels().insert(name, std::move(function));
}

FragmentFunction KernelRegistry::fragment(const QString& name) {
    std::lock_guard lock(kernelMutex);
    // Returns a copy, so the lock is not held while a kernel runs. An unknown name gives a
    // default-constructed function.
    return kernels().value(name);
}

PipelineImage::PipelineImage(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

PipelineImage::PipelineImage(QImage bitmap, AlphaType alphaType)
    : PipelineImage(std::make_shared<const Node>(Node{Bitmap{bitmap, nullptr}, bitmap.size(), alphaType})) {}

// A null buffer gives an empty size, which bitmap() later answers with a null image.
PipelineImage::PipelineImage(std::shared_ptr<PixelBuffer> buffer, AlphaType alphaType)
    : PipelineImage(std::make_shared<const Node>(
          Node{Bitmap{buffer ? buffer->image() : QImage(), buffer}, buffer ? buffer->size() : QSize(), alphaType})) {}

PipelineImage PipelineImage::kernelOutput(FragmentFunction fragment, PipelineImage input,
                                          std::vector<PipelineImage> textures, std::map<QString, float> parameters,
                                          QSize size) {
    return PipelineImage(std::make_shared<const Node>(Node{
        Kernel{std::move(fragment), std::move(input), std::move(textures), std::move(parameters)}, size,
        AlphaType::nonPremultiplied}));
}

PipelineImage PipelineImage::imageStep(std::function<Image(const Image&)> step, PipelineImage input) {
    // Read before input is moved into the node; afterwards its node_ would be null.
    const QSize size = input.size();
    return PipelineImage(
        std::make_shared<const Node>(Node{Step{std::move(step), std::move(input)}, size, AlphaType::nonPremultiplied}));
}

QSize PipelineImage::size() const { return node_->size; }
AlphaType PipelineImage::alphaType() const { return node_->alphaType; }

PipelineImage PipelineImage::unpremultiplied() const {
    // Images not marked premultiplied come back unchanged, so repeated calls add no further nodes.
    if (node_->alphaType != AlphaType::premultiplied) return *this;
    return PipelineImage(std::make_shared<const Node>(Node{Unpremultiply{*this}, size(), AlphaType::nonPremultiplied}));
}

namespace {
// Fills out (ARGB32, the node's size) with the node's pixels.
bool evaluate(const PipelineImage::Node& node, QImage& out, const PipelineContext& context);

QImage asInput(const QImage& bitmap, AlphaType alpha) {
    // RGB32 has the same layout as ARGB32 with an opaque alpha byte, so neither needs converting.
    if (bitmap.format() == QImage::Format_ARGB32 || bitmap.format() == QImage::Format_RGB32) return bitmap;
    // Premultiplied pixels are read as stored, as the pipeline does;
    // unpremultiplying is a step of its own.
    if (alpha == AlphaType::premultiplied && bitmap.format() == QImage::Format_ARGB32_Premultiplied) {
        QImage raw = bitmap;
        raw.reinterpretAsFormat(QImage::Format_ARGB32);
        return raw;
    }
    return bitmap.convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

QImage PipelineContext::bitmap(const PipelineImage& image) const {
    const QSize size = image.size();
    if (size.isEmpty() || !isAcceptableImageSize(size.width(), size.height())) return QImage();
    // A bitmap node is already computed, so it skips the allocation and row copy in evaluate().
    if (auto* b = std::get_if<Bitmap>(&image.node_->op)) return asInput(b->bitmap, image.alphaType());
    QImage out(size, QImage::Format_ARGB32);
    if (out.isNull() || !evaluate(*image.node_, out, *this)) return QImage();
    return out;
}

std::optional<Image> PipelineContext::createImage(const PipelineImage& image) const {
    QImage out = bitmap(image);
    if (out.isNull()) return std::nullopt;
    return Image(out);
}

bool PipelineContext::render(const PipelineImage& image, PixelBuffer& buffer) const {
    // Nothing is scaled to fit: the buffer must have exactly the image's size.
    if (buffer.size() != image.size()) return false;
    // Relies on image() being a view of the buffer's own memory, since the pixels are written
    // through out and not copied back.
    QImage out = buffer.image();
    return evaluate(*image.node_, out, *this);
}

namespace {
bool evaluate(const PipelineImage::Node& node, QImage& out, const PipelineContext& context) {
    if (auto* b = std::get_if<Bitmap>(&node.op)) {
        const QImage source = asInput(b->bitmap, node.alphaType);
        if (source.size() != out.size()) return false;
        const qsizetype n = qsizetype(out.width()) * 4;
        // Copied row by row because the two images may have different strides.
        for (int y = 0; y < out.height(); ++y) std::memcpy(out.scanLine(y), source.constScanLine(y), size_t(n));
        return true;
    }
    if (auto* k = std::get_if<Kernel>(&node.op)) {
        // Catches a kernel node built from an empty function, such as the lookup of an
        // unregistered name.
        if (!k->fragment) return false;
        const QImage input = context.bitmap(k->input);
        if (input.isNull()) return false;
        std::vector<QImage> textures;
        textures.reserve(k->textures.size());
        // The textures keep their order, and one that cannot be computed fails the node before the
        // kernel runs.
        for (const auto& t : k->textures) {
            textures.push_back(context.bitmap(t));
            if (textures.back().isNull()) return false;
        }
        k->fragment(FragmentArguments{input, textures, k->parameters, out});
        return true;
    }
    if (auto* s = std::get_if<Step>(&node.op)) {
        auto input = context.createImage(s->input);
        if (!input) return false;
        const Image result = s->step(*input);
        // Draws exactly the node's rectangle from (0, 0). A step that moves a 100-pixel-wide image
        // 10 to the right loses 10 columns there and leaves 10 transparent ones on the left.
        const QImage drawn = result.render(QRectF(QPointF(0, 0), QSizeF(out.size()))).convertToFormat(QImage::Format_ARGB32);
        // Also catches a null bitmap from render(), whose size is 0 x 0.
        if (drawn.size() != out.size()) return false;
        for (int y = 0; y < out.height(); ++y)
            std::memcpy(out.scanLine(y), drawn.constScanLine(y), size_t(out.width()) * 4);
        return true;
    }
    if (auto* u = std::get_if<Unpremultiply>(&node.op)) {
        QImage input = context.bitmap(u->input);
        if (input.isNull()) return false;
        // asInput() labelled the premultiplied pixels ARGB32 without changing them. Putting the
        // true label back makes the conversion divide by alpha: a stored 64 at alpha 128 becomes
        // about 128.
        input.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage straight = input.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < out.height(); ++y)
            std::memcpy(out.scanLine(y), straight.constScanLine(y), size_t(out.width()) * 4);
        return true;
    }
    return false;
}
}  // namespace

}  // namespace platform
