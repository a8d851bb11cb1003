/*
 * Loads a TFLite model built from a small set of float operators and runs it on the CPU. Loading
 * verifies the file, copies out the constant tensors, checks each operator against the shapes the
 * file declares and turns it into an Op, then gives the computed tensors memory. A run only walks
 * the list of Ops: the caller fills the input buffer, the kernels pass values from tensor to
 * tensor, and the output comes back by reference. The checks throw ModelError while loading, so
 * the kernels index without any. Runs of one network share its buffers and must not overlap in
 * time.
 */
#include "platform/ml/TfliteNetwork.h"

#include "tflite_subset_generated.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace platform::ml {

namespace fb = tflite_subset;

namespace {

// Limits on what a model file may ask for.
constexpr qint64 maxModelBytes = 64 << 20;
// Counted in elements, not bytes: 1 << 24 values take 64 MiB as float32. The total allows twice
// that over all tensors together.
constexpr int64_t maxTensorElements = 1 << 24;
constexpr int64_t maxTotalElements = 1 << 25;

// Builtin operator codes of the format.
enum : int32_t {
    opAdd = 0,
    opAveragePool2D = 1,
    opConv2D = 3,
    opDepthwiseConv2D = 4,
    opDequantize = 6,
    opLogistic = 14,
    opMul = 18,
    opRelu = 19,
    opResizeBilinear = 23,
    opCustom = 32,
    opMean = 40,
    opHardSwish = 117,
};

// The operators that do work in a run. DEQUANTIZE has no kind because it is resolved while
// loading.
enum class Kind {
    conv2D,
    depthwiseConv2D,
    transposeConvBias,
    add,
    mul,
    hardSwish,
    relu,
    logistic,
    averagePool2D,
    mean,
    resizeBilinear,
};

enum class Activation { none, relu, relu6, reluN1To1 };

// The kernels reach float values through ptr, which planMemory sets once. Neither data nor the
// arena may be resized after that, or ptr would dangle. Integer constants have no ptr and are read
// only while loading.
struct Tensor {
    std::vector<int> shape;
    std::vector<float> data;  // constants, the input and the output own theirs
    float* ptr = nullptr;      // the values: data or a slot of the shared arena
    size_t count = 0;
    bool constant = false;
    std::vector<int32_t> ints;  // constant int32 tensors (sizes, axes)
    int64_t elements() const {
        int64_t n = 1;
        for (int d : shape) n *= d;
        return n;
    }
    int dim(int i) const { return shape[size_t(i)]; }
};

// One step of a run, with its geometry worked out beforehand. The members in and out are indices
// into Impl::tensors, and for pooling the filter size is the window.
struct Op {
    Kind kind;
    std::vector<int> in;
    int out = -1;
    Activation activation = Activation::none;
    int strideH = 1, strideW = 1, padTop = 0, padLeft = 0;
    int dilationH = 1, dilationW = 1;
    int filterH = 1, filterW = 1;
    int depthMultiplier = 1;
    bool alignCorners = false, halfPixelCenters = false;
    // Left empty for a depthwise convolution, whose tensor already has its outputs innermost and
    // is read where it lies.
    std::vector<float> weights;     // conv weights rearranged to [ky][kx][c][o], or [c][ky][kx][o] with spreadBias
    // Being non-empty is also what makes runOperators choose transposeConvSpread.
    std::vector<float> spreadBias;  // the bias per (ky, kx, o) of a transposed convolution whose taps never overlap
};

[[noreturn]] void fail(const QString& text) { throw ModelError(text.toStdString()); }

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::conv2D: return "CONV_2D";
    case Kind::depthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case Kind::transposeConvBias: return "Convolution2DTransposeBias";
    case Kind::add: return "ADD";
    case Kind::mul: return "MUL";
    case Kind::hardSwish: return "HARD_SWISH";
    case Kind::relu: return "RELU";
    case Kind::logistic: return "LOGISTIC";
    case Kind::averagePool2D: return "AVERAGE_POOL_2D";
    case Kind::mean: return "MEAN";
    case Kind::resizeBilinear: return "RESIZE_BILINEAR";
    }
    return "?";
}

// Widens a half float by its fields: an exponent of bias 15 and ten fraction bits. A normal value
// is (1024 + fraction) · 2^(exponent − 25), so 0x3C00, with exponent 15 and fraction 0, gives 1024
// · 2^−10 = 1. Exponent 0 has no implied leading bit, and 31 holds infinity and NaN.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    float value;
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    // Negating at the end keeps the sign of a negative zero too.
    return sign ? -value : value;
}

Activation activationFrom(fb::ActivationFunctionType type, Kind kind)
{
    switch (type) {
    case fb::ActivationFunctionType_NONE: return Activation::none;
    case fb::ActivationFunctionType_RELU: return Activation::relu;
    case fb::ActivationFunctionType_RELU6: return Activation::relu6;
    case fb::ActivationFunctionType_RELU_N1_TO_1: return Activation::reluN1To1;
    default:
        fail(QStringLiteral("model refused: fused activation %1 on %2 is not supported")
                 .arg(int(type)).arg(QLatin1String(kindName(kind))));
    }
}

inline float activate(float v, Activation a)
{
    switch (a) {
    case Activation::none: return v;
    case Activation::relu: return std::max(v, 0.0f);
    case Activation::relu6: return std::clamp(v, 0.0f, 6.0f);
    case Activation::reluN1To1: return std::clamp(v, -1.0f, 1.0f);
    }
    return v;
}

// Output size and leading padding of one spatial axis.
struct AxisGeometry {
    int out;
    int padBefore;
};

// With SAME padding, input 256, filter 3 and stride 2 give 128 outputs and one unit of padding in
// all; 1 / 2 puts none before, so the odd unit falls after the input. Without padding the same
// axis gives (256 − 3) / 2 + 1 = 127. An input shorter than the filter gives 0, which no tensor
// shape can match, so the model is then refused.
AxisGeometry convAxis(int in, int filter, int stride, int dilation, fb::Padding padding)
{
    // The span the taps cover: filter 3 with dilation 2 reaches over 5 values.
    const int effective = (filter - 1) * dilation + 1;
    if (padding == fb::Padding_SAME) {
        const int out = (in + stride - 1) / stride;
        const int total = std::max((out - 1) * stride + effective - in, 0);
        return {out, total / 2};
    }
    if (in < effective) return {0, 0};
    return {(in - effective) / stride + 1, 0};
}

}  // namespace

struct TfliteNetwork::Impl {
    // The tables read while loading point into these bytes. Constants are copied out of them, so a
    // run does not touch them.
    QByteArray bytes;
    std::vector<Tensor> tensors;
    std::vector<Op> ops;
    int inputIndex = -1;
    int outputIndex = -1;

    void load();
    void loadTensors(const fb::Model* model, const fb::SubGraph* graph);
    // ready[i] is true once tensor i is the model's input or the output of an operator already
    // added. Constants are told by their own flag instead.
    void addOperator(const fb::Model* model, const fb::Operator* op, std::vector<bool>& ready);

    // Indices from the file pass through here before anything uses them, which lets planMemory and
    // the kernels index directly. A negative index, which the format uses for an omitted optional
    // input, is refused as well.
    Tensor& tensor(int index)
    {
        if (index < 0 || size_t(index) >= tensors.size()) fail(QStringLiteral("model refused: tensor index %1 out of range").arg(index));
        return tensors[size_t(index)];
    }

    void planMemory();
    void run();

    std::vector<std::vector<float>> arena;
    // Kept between runs so that its memory is reused.
    std::vector<float> scratch;  // a row of transposeConvSpread
};

namespace {

// An absent list reads as empty. For a shape that means a scalar, which counts one element.
std::vector<int> intList(const flatbuffers::Vector<int32_t>* v)
{
    if (!v) return {};
    return std::vector<int>(v->begin(), v->end());
}

void requireShape(const Tensor& t, const std::vector<int>& shape, const char* what)
{
    if (t.shape != shape) {
        QStringList have, want;
        for (int d : t.shape) have << QString::number(d);
        for (int d : shape) want << QString::number(d);
        fail(QStringLiteral("model refused: %1 has shape [%2], expected [%3]")
                 .arg(QLatin1String(what), have.join(','), want.join(',')));
    }
}

// Weights [o][ky][kx][c] rearranged to [ky][kx][c][o], so that the kernels'
// inner loops run over outputs.
std::vector<float> outputsInnermost(const Tensor& w)
{
    // Neighbouring outputs then lie side by side, and one vector load fetches the weights of
    // several. For a 1×1 filter with O = 8 and C = 2, the weight of output 3 and input channel 1
    // moves from index 3 · 2 + 1 = 7 to 1 · 8 + 3 = 11.
    const int O = w.dim(0), kh = w.dim(1), kw = w.dim(2), C = w.dim(3);
    std::vector<float> out(w.data.size());
    for (int o = 0; o < O; ++o)
        for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx)
                for (int c = 0; c < C; ++c)
                    out[size_t(((ky * kw + kx) * C + c) * O + o)] = w.data[size_t(((o * kh + ky) * kw + kx) * C + c)];
    return out;
}

// The kernels index by row, column and channel and ignore the batch, so it has to be one.
void requireRank4(const Tensor& t, const char* what)
{
    if (t.shape.size() != 4 || t.shape[0] != 1) fail(QStringLiteral("model refused: %1 is not a batch-of-one 4-D tensor").arg(QLatin1String(what)));
}

}  // namespace

// Fills tensors in the file's order, because operators refer to them by position. A tensor without
// stored data is left as one to be filled in a run.
void TfliteNetwork::Impl::loadTensors(const fb::Model* model, const fb::SubGraph* graph)
{
    const auto* buffers = model->buffers();
    const auto* list = graph->tensors();
    if (!list || list->size() == 0) fail(QStringLiteral("model refused: no tensors"));
    // The list keeps this size from here on, so references into it stay valid while operators are
    // added.
    tensors.resize(list->size());
    int64_t total = 0;
    for (flatbuffers::uoffset_t i = 0; i < list->size(); ++i) {
        const fb::Tensor* src = list->Get(i);
        Tensor& t = tensors[i];
        t.shape = intList(src->shape());
        int64_t n = 1;
        for (int d : t.shape) {
            // Tested after each factor: n is at most 1 << 24 before a multiplication by an int, so
            // the product cannot overflow 64 bits. Refusing zero and negative dimensions also lets
            // later code divide by a dimension.
            if (d <= 0) fail(QStringLiteral("model refused: tensor %1 has a dimension of %2").arg(i).arg(d));
            n *= d;
            if (n > maxTensorElements) fail(QStringLiteral("model refused: tensor %1 is too large").arg(i));
        }
        // Each tensor counts in full, even if it later shares its memory with others.
        total += n;
        if (total > maxTotalElements) fail(QStringLiteral("model refused: tensors too large in total"));
        // Only actual scales mark a tensor as quantised; a quantisation table without them is let
        // through.
        if (src->quantization() && src->quantization()->scale() && src->quantization()->scale()->size() > 0)
            fail(QStringLiteral("model refused: quantised tensor %1 is not supported").arg(i));

        const uint8_t* data = nullptr;
        size_t dataSize = 0;
        const uint32_t bufferIndex = src->buffer();
        // Buffer 0 is the format's empty buffer, so a tensor naming it has no stored values.
        if (bufferIndex != 0) {
            if (!buffers || bufferIndex >= buffers->size()) fail(QStringLiteral("model refused: tensor %1 names buffer %2 that does not exist").arg(i).arg(bufferIndex));
            const fb::Buffer* buffer = buffers->Get(bufferIndex);
            if (buffer->data() && buffer->data()->size() > 0) {
                data = buffer->data()->data();
                dataSize = buffer->data()->size();
            } else if (buffer->offset() > 1) {
                // Values stored outside the tables, at an offset from the start of the file. The
                // size is compared with what remains after the offset, since offset + size could
                // wrap around.
                const uint64_t offset = buffer->offset(), size = buffer->size();
                if (offset > uint64_t(bytes.size()) || size > uint64_t(bytes.size()) - offset)
                    fail(QStringLiteral("model refused: buffer %1 lies outside the file").arg(bufferIndex));
                data = reinterpret_cast<const uint8_t*>(bytes.constData()) + offset;
                dataSize = size_t(size);
            }
        }

        const auto type = src->type();
        if (type != fb::TensorType_FLOAT32 && type != fb::TensorType_FLOAT16 && type != fb::TensorType_INT32)
            fail(QStringLiteral("model refused: tensor %1 has element type %2, only float32, float16 and int32 are supported").arg(i).arg(int(type)));
        t.count = size_t(n);
        // The input or a tensor that an operator computes. The kernels work in float32 only, so no
        // other type can be written in a run.
        if (!data) {
            if (type != fb::TensorType_FLOAT32) fail(QStringLiteral("model refused: computed tensor %1 is not float32").arg(i));
            continue;
        }
        const size_t elementSize = type == fb::TensorType_FLOAT16 ? 2 : 4;
        // An exact match, so the copies below neither read past the buffer nor leave elements
        // unset.
        if (dataSize != size_t(n) * elementSize) fail(QStringLiteral("model refused: tensor %1 holds %2 bytes for %3 elements").arg(i).arg(dataSize).arg(n));
        t.constant = true;
        if (type == fb::TensorType_INT32) {
            t.ints.resize(size_t(n));
            std::memcpy(t.ints.data(), data, dataSize);
        } else if (type == fb::TensorType_FLOAT16) {
            // Kept as float32; DEQUANTIZE then only passes it on.
            t.data.resize(size_t(n));
            for (int64_t k = 0; k < n; ++k) {
                // Copied bytewise because the position in the file need not be aligned for a
                // uint16_t.
                uint16_t h;
                std::memcpy(&h, data + 2 * k, 2);
                t.data[size_t(k)] = halfToFloat(h);
            }
        } else {
            t.data.resize(size_t(n));
            std::memcpy(t.data.data(), data, dataSize);
        }
    }
}

// Checks one operator and appends its Op. Operators must stand in the order they run, since an
// input has to be constant or ready by the time it is named. A failed check throws before anything
// is appended, and one that passes marks its output as ready for the operators after it.
void TfliteNetwork::Impl::addOperator(const fb::Model* model, const fb::Operator* src, std::vector<bool>& ready)
{
    const auto* codes = model->operator_codes();
    if (!codes || src->opcode_index() >= codes->size()) fail(QStringLiteral("model refused: operator code index out of range"));
    const fb::OperatorCode* code = codes->Get(src->opcode_index());
    // The format has an old 8-bit code field and a newer wide one. A file may fill only the old
    // one, and codes too large for it leave a placeholder there, so the larger of the two is the
    // real code.
    const int32_t builtin = std::max<int32_t>(code->deprecated_builtin_code(), code->builtin_code());

    const std::vector<int> ins = intList(src->inputs());
    const std::vector<int> outs = intList(src->outputs());
    if (outs.size() != 1) fail(QStringLiteral("model refused: an operator with %1 outputs").arg(outs.size()));
    for (int index : ins) {
        if (!tensor(index).constant && !ready[size_t(index)]) fail(QStringLiteral("model refused: tensor %1 is read before it is computed").arg(index));
    }
    Tensor& out = tensor(outs[0]);
    // This also refuses writing to the model's input or to an operator's own input. Each tensor
    // therefore has a single writer, on which planMemory's lifetimes rest.
    if (out.constant || ready[size_t(outs[0])]) fail(QStringLiteral("model refused: tensor %1 is written twice").arg(outs[0]));
    auto needInputs = [&](size_t count, const char* name) {
        if (ins.size() != count) fail(QStringLiteral("model refused: %1 with %2 inputs").arg(QLatin1String(name)).arg(ins.size()));
    };
    // Addition and multiplication do not use this: either of their operands may be a constant.
    auto computed = [&](int index, const char* name) -> Tensor& {
        Tensor& t = tensor(index);
        if (t.constant) fail(QStringLiteral("model refused: %1 reads a constant as its data input").arg(QLatin1String(name)));
        return t;
    };
    auto constantFloat = [&](int index, const char* name) -> Tensor& {
        Tensor& t = tensor(index);
        // The second test catches int32 constants, whose values are in ints while data stays
        // empty.
        if (!t.constant || t.data.empty()) fail(QStringLiteral("model refused: %1 needs constant float weights").arg(QLatin1String(name)));
        return t;
    };

    Op op;
    op.out = outs[0];
    op.in = ins;

    // Half floats were widened when the tensors were read, so the values are copied and the output
    // becomes a constant. No Op is added, nothing is left to do in a run, and a later convolution
    // accepts the result as its weights.
    if (builtin == opDequantize) {
        needInputs(1, "DEQUANTIZE");
        Tensor& from = tensor(ins[0]);
        if (!from.constant || from.data.empty()) fail(QStringLiteral("model refused: DEQUANTIZE of a computed or integer tensor is not supported"));
        requireShape(out, from.shape, "DEQUANTIZE output");
        out.data = from.data;
        out.constant = true;
        return;
    }

    switch (builtin) {
    case opConv2D:
    case opDepthwiseConv2D: {
        const bool depthwise = builtin == opDepthwiseConv2D;
        const char* name = depthwise ? "DEPTHWISE_CONV_2D" : "CONV_2D";
        op.kind = depthwise ? Kind::depthwiseConv2D : Kind::conv2D;
        needInputs(3, name);
        const Tensor& x = computed(ins[0], name);
        const Tensor& w = constantFloat(ins[1], name);
        const Tensor& b = constantFloat(ins[2], name);
        requireRank4(x, name);
        if (w.shape.size() != 4) fail(QStringLiteral("model refused: %1 weights are not 4-D").arg(QLatin1String(name)));
        fb::Padding padding;
        if (depthwise) {
            const auto* o = src->builtin_options_as_DepthwiseConv2DOptions();
            if (!o) fail(QStringLiteral("model refused: DEPTHWISE_CONV_2D without options"));
            padding = o->padding();
            op.strideW = o->stride_w(); op.strideH = o->stride_h();
            op.dilationW = o->dilation_w_factor(); op.dilationH = o->dilation_h_factor();
            op.activation = activationFrom(o->fused_activation_function(), op.kind);
            if (w.dim(0) != 1) fail(QStringLiteral("model refused: DEPTHWISE_CONV_2D weights of batch %1").arg(w.dim(0)));
            const int channels = x.dim(3);
            // Each input channel feeds the same number of outputs: 16 input channels with weights
            // for 32 give a multiplier of 2.
            if (w.dim(3) % channels != 0) fail(QStringLiteral("model refused: DEPTHWISE_CONV_2D channel counts do not match"));
            op.depthMultiplier = w.dim(3) / channels;
            op.filterH = w.dim(1); op.filterW = w.dim(2);
        } else {
            const auto* o = src->builtin_options_as_Conv2DOptions();
            if (!o) fail(QStringLiteral("model refused: CONV_2D without options"));
            padding = o->padding();
            op.strideW = o->stride_w(); op.strideH = o->stride_h();
            op.dilationW = o->dilation_w_factor(); op.dilationH = o->dilation_h_factor();
            op.activation = activationFrom(o->fused_activation_function(), op.kind);
            if (w.dim(3) != x.dim(3)) fail(QStringLiteral("model refused: CONV_2D input channels do not match its weights"));
            op.filterH = w.dim(1); op.filterW = w.dim(2);
        }
        // A stride below one would divide by zero or walk backwards. The upper bound keeps the
        // geometry within int: a filter side of at most 1 << 24 times a dilation of 64 is 1 << 30.
        if (op.strideW < 1 || op.strideH < 1 || op.dilationW < 1 || op.dilationH < 1 || op.strideW > 64 || op.strideH > 64
            || op.dilationW > 64 || op.dilationH > 64)
            fail(QStringLiteral("model refused: %1 stride or dilation out of range").arg(QLatin1String(name)));
        const int outChannels = depthwise ? w.dim(3) : w.dim(0);
        // One bias per output channel is what convTile relies on when it loads whole vectors from
        // it.
        requireShape(b, {outChannels}, "convolution bias");
        const AxisGeometry gy = convAxis(x.dim(1), op.filterH, op.strideH, op.dilationH, padding);
        const AxisGeometry gx = convAxis(x.dim(2), op.filterW, op.strideW, op.dilationW, padding);
        op.padTop = gy.padBefore; op.padLeft = gx.padBefore;
        // The geometry is worked out afresh and the file's declared output must agree. The kernels
        // loop over the declared shape, and its memory is sized from it.
        requireShape(out, {1, gy.out, gx.out, outChannels}, name);
        // Depthwise weights have a first dimension of one, so they already are [ky][kx][o].
        if (!depthwise) op.weights = outputsInnermost(w);
        break;
    }
    case opCustom: {
        const QString custom = code->custom_code() ? QString::fromStdString(code->custom_code()->str()) : QString();
        if (custom != QLatin1String("Convolution2DTransposeBias"))
            fail(QStringLiteral("model refused: custom operator \"%1\" is not supported").arg(custom));
        op.kind = Kind::transposeConvBias;
        needInputs(3, "Convolution2DTransposeBias");
        const Tensor& x = computed(ins[0], "Convolution2DTransposeBias");
        const Tensor& w = constantFloat(ins[1], "Convolution2DTransposeBias");
        const Tensor& b = constantFloat(ins[2], "Convolution2DTransposeBias");
        requireRank4(x, "Convolution2DTransposeBias input");
        // Options: three native ints (padding 1 = same, 2 = valid; stride w; stride h).
        const auto* options = src->custom_options();
        if (!options || options->size() < 12) fail(QStringLiteral("model refused: Convolution2DTransposeBias without its options"));
        int32_t raw[3];
        // Copied because the option bytes need not be aligned for int32_t.
        std::memcpy(raw, options->data(), sizeof raw);
        if ((raw[0] != 1 && raw[0] != 2) || raw[1] < 1 || raw[2] < 1 || raw[1] > 64 || raw[2] > 64)
            fail(QStringLiteral("model refused: Convolution2DTransposeBias options out of range"));
        op.strideW = raw[1]; op.strideH = raw[2];
        if (w.shape.size() != 4 || w.dim(3) != x.dim(3)) fail(QStringLiteral("model refused: Convolution2DTransposeBias weights do not match its input"));
        op.filterH = w.dim(1); op.filterW = w.dim(2);
        const int outChannels = w.dim(0);
        requireShape(b, {outChannels}, "Convolution2DTransposeBias bias");
        // Here padding trims the output instead of widening the input. Input 8, filter 4 and
        // stride 2 spread over 7 · 2 + 4 = 18 values; "same" keeps 16 of them and drops one in
        // front, "valid" keeps all 18.
        auto axis = [&](int in, int k, int s) -> AxisGeometry {
            const int o = raw[0] == 1 ? in * s : (in - 1) * s + k;
            return {o, std::max((in - 1) * s + k - o, 0) / 2};
        };
        const AxisGeometry gy = axis(x.dim(1), op.filterH, op.strideH);
        const AxisGeometry gx = axis(x.dim(2), op.filterW, op.strideW);
        op.padTop = gy.padBefore; op.padLeft = gx.padBefore;
        requireShape(out, {1, gy.out, gx.out, outChannels}, "Convolution2DTransposeBias output");
        // With the filter no larger than the stride on both axes, the patches of neighbouring
        // input pixels do not overlap, and the work becomes a 1×1 convolution with K outputs for
        // each output channel. A 2×2 filter with stride 2 from 16 channels to one is a 1×1
        // convolution from 16 channels to 4.
        if (op.filterH <= op.strideH && op.filterW <= op.strideW) {
            const int K = op.filterH * op.filterW, C = w.dim(3);
            op.weights.resize(w.data.size());
            for (int o = 0; o < outChannels; ++o)
                for (int k = 0; k < K; ++k)
                    for (int c = 0; c < C; ++c)
                        op.weights[(size_t(c) * K + size_t(k)) * size_t(outChannels) + size_t(o)] = w.data[(size_t(o) * K + size_t(k)) * size_t(C) + size_t(c)];
            // The bias is repeated K times, giving that convolution one value for each of its K ·
            // outChannels outputs.
            for (int k = 0; k < K; ++k) op.spreadBias.insert(op.spreadBias.end(), b.data.begin(), b.data.end());
        } else {
            op.weights = outputsInnermost(w);
        }
        break;
    }
    case opAdd:
    case opMul: {
        const bool add = builtin == opAdd;
        op.kind = add ? Kind::add : Kind::mul;
        needInputs(2, kindName(op.kind));
        // A missing options table means no fused activation. Convolutions are refused without
        // theirs, because strides and padding have no default here.
        if (add) {
            if (const auto* o = src->builtin_options_as_AddOptions()) op.activation = activationFrom(o->fused_activation_function(), op.kind);
        } else if (const auto* o = src->builtin_options_as_MulOptions()) {
            op.activation = activationFrom(o->fused_activation_function(), op.kind);
        }
        const Tensor& a = tensor(ins[0]);
        const Tensor& b = tensor(ins[1]);
        // Integer constants get no ptr, so the kernel could not read them.
        if (!a.ints.empty() || !b.ints.empty()) fail(QStringLiteral("model refused: %1 of integer tensors").arg(QLatin1String(kindName(op.kind))));
        requireRank4(out, kindName(op.kind));
        for (const Tensor* t : {&a, &b}) {
            if (t->shape.size() > 4) fail(QStringLiteral("model refused: %1 operand of rank above 4").arg(QLatin1String(kindName(op.kind))));
            // Shapes are aligned at their last dimension: an operand of shape [16] has lead 3 and
            // is matched with the output's channels.
            const size_t lead = 4 - t->shape.size();
            for (size_t d = 0; d < t->shape.size(); ++d) {
                if (t->shape[d] != 1 && t->shape[d] != out.shape[d + lead])
                    fail(QStringLiteral("model refused: %1 operands do not broadcast to its output").arg(QLatin1String(kindName(op.kind))));
            }
        }
        break;
    }
    case opHardSwish:
    case opRelu:
    case opLogistic: {
        op.kind = builtin == opHardSwish ? Kind::hardSwish : builtin == opRelu ? Kind::relu : Kind::logistic;
        needInputs(1, kindName(op.kind));
        // Equal shapes let the kernels run over the output's count and index the input alike.
        requireShape(out, computed(ins[0], kindName(op.kind)).shape, kindName(op.kind));
        break;
    }
    case opAveragePool2D: {
        op.kind = Kind::averagePool2D;
        needInputs(1, "AVERAGE_POOL_2D");
        const Tensor& x = computed(ins[0], "AVERAGE_POOL_2D");
        requireRank4(x, "AVERAGE_POOL_2D input");
        const auto* o = src->builtin_options_as_Pool2DOptions();
        if (!o) fail(QStringLiteral("model refused: AVERAGE_POOL_2D without options"));
        op.strideW = o->stride_w(); op.strideH = o->stride_h();
        op.filterW = o->filter_width(); op.filterH = o->filter_height();
        op.activation = activationFrom(o->fused_activation_function(), op.kind);
        if (op.strideW < 1 || op.strideH < 1 || op.filterW < 1 || op.filterH < 1 || op.filterW > 4096 || op.filterH > 4096)
            fail(QStringLiteral("model refused: AVERAGE_POOL_2D geometry out of range"));
        // Pooling shares the convolutions' geometry, with a dilation of one.
        const AxisGeometry gy = convAxis(x.dim(1), op.filterH, op.strideH, 1, o->padding());
        const AxisGeometry gx = convAxis(x.dim(2), op.filterW, op.strideW, 1, o->padding());
        op.padTop = gy.padBefore; op.padLeft = gx.padBefore;
        requireShape(out, {1, gy.out, gx.out, x.dim(3)}, "AVERAGE_POOL_2D output");
        break;
    }
    case opMean: {
        op.kind = Kind::mean;
        needInputs(2, "MEAN");
        const Tensor& x = computed(ins[0], "MEAN");
        requireRank4(x, "MEAN input");
        const Tensor& axes = tensor(ins[1]);
        std::vector<int32_t> sorted = axes.ints;
        // Axes may count from the end: −3 and −2 become 1 and 2 in a 4-D input. Sorting then makes
        // their order irrelevant.
        for (int32_t& a : sorted) a = a < 0 ? a + 4 : a;
        std::sort(sorted.begin(), sorted.end());
        if (!axes.constant || sorted != std::vector<int32_t>{1, 2})
            fail(QStringLiteral("model refused: MEAN is supported over the two spatial axes only"));
        // Accepts both [1, 1, 1, C] and [1, C]: as the last dimension already holds all C
        // elements, the others must be one.
        if (out.elements() != x.dim(3) || (out.shape.size() != 4 && out.shape.size() != 2) || out.shape.back() != x.dim(3))
            fail(QStringLiteral("model refused: MEAN output shape does not match its input"));
        break;
    }
    case opResizeBilinear: {
        op.kind = Kind::resizeBilinear;
        needInputs(2, "RESIZE_BILINEAR");
        const Tensor& x = computed(ins[0], "RESIZE_BILINEAR");
        requireRank4(x, "RESIZE_BILINEAR input");
        const Tensor& size = tensor(ins[1]);
        if (!size.constant || size.ints.size() != 2 || size.ints[0] < 1 || size.ints[1] < 1)
            fail(QStringLiteral("model refused: RESIZE_BILINEAR needs a constant size"));
        // Without options both flags stay false, and positions are simply scaled.
        if (const auto* o = src->builtin_options_as_ResizeBilinearOptions()) {
            op.alignCorners = o->align_corners();
            op.halfPixelCenters = o->half_pixel_centers();
        }
        requireShape(out, {1, size.ints[0], size.ints[1], x.dim(3)}, "RESIZE_BILINEAR output");
        break;
    }
    default:
        fail(QStringLiteral("model refused: operator kind %1 is not supported").arg(builtin));
    }
    ready[size_t(op.out)] = true;
    ops.push_back(std::move(op));
}

// The order matters: the verifier has to pass before any table is read, tensors must exist before
// operators name them, and memory is planned once all operators are known.
void TfliteNetwork::Impl::load()
{
    // The identifier is in bytes 4 to 7, so the test on the next lines needs eight bytes.
    if (bytes.size() < 8) fail(QStringLiteral("model refused: file too short"));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (!fb::ModelBufferHasIdentifier(data)) fail(QStringLiteral("model refused: not a TFLite model (identifier \"TFL3\" missing)"));
    // Walks the file's offsets and lengths, so that the table reads that follow stay inside the
    // buffer.
    flatbuffers::Verifier verifier(data, size_t(bytes.size()));
    if (!fb::VerifyModelBuffer(verifier)) fail(QStringLiteral("model refused: malformed model file"));
    const fb::Model* model = fb::GetModel(data);
    if (!model->subgraphs() || model->subgraphs()->size() != 1) fail(QStringLiteral("model refused: exactly one subgraph is supported"));
    const fb::SubGraph* graph = model->subgraphs()->Get(0);
    loadTensors(model, graph);

    const std::vector<int> inputs = intList(graph->inputs());
    const std::vector<int> outputs = intList(graph->outputs());
    if (inputs.size() != 1 || outputs.size() != 1) fail(QStringLiteral("model refused: one input and one output are supported"));
    inputIndex = inputs[0];
    outputIndex = outputs[0];
    requireRank4(tensor(inputIndex), "the model input");
    if (tensor(inputIndex).constant) fail(QStringLiteral("model refused: the model input is a constant"));

    std::vector<bool> ready(tensors.size(), false);
    ready[size_t(inputIndex)] = true;
    if (const auto* list = graph->operators()) {
        for (const fb::Operator* op : *list) addOperator(model, op, ready);
    }
    // Called only for its range check, which must come before the index is used on ready.
    tensor(outputIndex);
    // The input is ready from the start, so an output that is the input itself needs a test of its
    // own.
    if (!ready[size_t(outputIndex)] || outputIndex == inputIndex) fail(QStringLiteral("model refused: the output is never computed"));
    planMemory();
}

// Computed tensors share arena slots: a slot is free again after the last
// operator that reads its tensor. The input and the output keep their own.
void TfliteNetwork::Impl::planMemory()
{
    // The caller fills the input before a run and reads the output after it. In a shared slot
    // either could be overwritten by another tensor.
    for (int index : {inputIndex, outputIndex}) tensors[size_t(index)].data.assign(tensors[size_t(index)].count, 0.0f);
    for (Tensor& t : tensors)
        if (!t.data.empty()) t.ptr = t.data.data();
    // Holds the position of the last operator reading each tensor, as later ones overwrite earlier
    // ones. The slot of a tensor that nothing reads is not given back.
    std::vector<size_t> lastUse(tensors.size(), 0);
    for (size_t k = 0; k < ops.size(); ++k)
        for (int index : ops[k].in) lastUse[size_t(index)] = k;
    std::vector<int> slotOf(tensors.size(), -1);
    std::vector<size_t> slotSize;
    std::vector<bool> slotFree;
    for (size_t k = 0; k < ops.size(); ++k) {
        Tensor& out = tensors[size_t(ops[k].out)];
        // Computed tensors other than the output still have no ptr here and need a slot.
        if (!out.ptr) {
            // The smallest free slot that is large enough wins: with free slots of 100 and 400
            // values, a tensor of 80 takes the first. Slots do not grow, so a tensor that fits
            // none opens a new one.
            int best = -1;
            for (size_t s = 0; s < slotSize.size(); ++s)
                if (slotFree[s] && slotSize[s] >= out.count && (best < 0 || slotSize[s] < slotSize[size_t(best)])) best = int(s);
            if (best < 0) {
                best = int(slotSize.size());
                slotSize.push_back(out.count);
                slotFree.push_back(false);
            }
            slotFree[size_t(best)] = false;
            slotOf[size_t(ops[k].out)] = best;
        }
        // Slots of inputs are given back only after the output has got its own. The other way
        // round, an operator could write over values it is still reading.
        for (int index : ops[k].in)
            if (slotOf[size_t(index)] >= 0 && lastUse[size_t(index)] == k) slotFree[size_t(slotOf[size_t(index)])] = true;
    }
    arena.resize(slotSize.size());
    // Zeroed only once. Later runs find old values here, so a kernel has to write its whole
    // output.
    for (size_t s = 0; s < slotSize.size(); ++s) arena[s].assign(slotSize[s], 0.0f);
    // Pointers are taken last, when no slot is moved or resized any more.
    for (size_t i = 0; i < tensors.size(); ++i)
        if (slotOf[i] >= 0) tensors[i].ptr = arena[size_t(slotOf[i])].data();
}

namespace {

// Vectors of floats (GCC/Clang vector extensions). Each lane is computed as
// the scalar code would: a product rounded, then added, in the same order.
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
// Float8 code only runs inlined into the AVX2 runner: no call passes one.
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename V>
constexpr int lanes = int(sizeof(V) / sizeof(float));

// The copy allows any alignment. V may also be plain float, with one lane, which is how the same
// kernels handle leftover channels.
template <typename V>
[[gnu::always_inline]] inline V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline void store(float* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename V>
[[gnu::always_inline]] inline V splat(float s)
{
    // Through memory: GCC makes this one broadcast, where a vector built
    // lane by lane becomes a chain of inserts.
    float copies[lanes<V>];
    for (float& c : copies) c = s;
    return load<V>(copies);
}

// activate() on every lane.
template <typename V>
[[gnu::always_inline]] inline V activated(V v, Activation a)
{
    // Compares in the order std::clamp does, so that a lane and the scalar activate() agree.
    const auto clamp = [&](float lo, float hi) {
        const V l = splat<V>(lo), h = splat<V>(hi);
        return v < l ? l : (h < v ? h : v);
    };
    switch (a) {
    case Activation::none: return v;
    case Activation::relu: {
        const V zero = splat<V>(0.0f);
        return v < zero ? zero : v;
    }
    case Activation::relu6: return clamp(0.0f, 6.0f);
    case Activation::reluN1To1: return clamp(-1.0f, 1.0f);
    }
    return v;
}

void applyActivation(float* v, size_t n, Activation a)
{
    if (a == Activation::none) return;
    for (size_t i = 0; i < n; ++i) v[i] = activate(v[i], a);
}

// A convolution's operands as its tiles read them. Weights are
// [ky][kx][c][o] (full) or [ky][kx][o] (depthwise).
struct ConvArgs {
    // convArgs and transposeConvSpread fill this struct by position, so adding or moving a member
    // means changing both lists. Input and output are laid out by row, column and channel.
    const float* x;
    int H, W, C;
    float* y;
    int OH, OW, O;
    const float* weights;
    const float* bias;
    int filterH, filterW, strideH, strideW, padTop, padLeft, dilationH, dilationW;
    int depthMultiplier;
    Activation activation;
};

// The taps [begin, end) of one axis that fall inside the input.
struct TapRange {
    int begin, end;
};

// Padding counts as zero, so taps on it can be left out. With filter 3, padding 1, stride 1 and
// size 5, position 0 starts at −1 and keeps taps 1 and 2, while position 4 starts at 3 and keeps
// taps 0 and 1.
TapRange taps(int at, int stride, int pad, int filter, int dilation, int size)
{
    const int first = at * stride - pad;
    int begin = 0, end = filter;
    while (begin < end && first + begin * dilation < 0) ++begin;
    while (end > begin && first + (end - 1) * dilation >= size) --end;
    return {begin, end};
}

// P output pixels of row oy from column ox, channels o to o + N lanes: each
// sum starts at the bias and takes the taps in ky, kx, c order, as one pixel
// alone would. Partial sums stay in registers.
template <bool depthwise, typename V, int P, int N>
[[gnu::always_inline]] inline void convTile(const ConvArgs& a, int oy, int ox, TapRange ky, TapRange kx, int o)
{
    constexpr int L = lanes<V>;
    // One sum per pixel and vector: with Float8, P = 4 and N = 2, a tile computes 16 channels of
    // four pixels at once.
    V acc[P][N];
    for (int j = 0; j < N; ++j) {
        const V b = load<V>(a.bias + o + j * L);
        for (int p = 0; p < P; ++p) acc[p][j] = b;
    }
    for (int ty = ky.begin; ty < ky.end; ++ty) {
        // The tap ranges keep the row and column indices from going negative; converted to size_t,
        // a negative one would become a huge offset.
        const float* row = a.x + size_t(oy * a.strideH - a.padTop + ty * a.dilationH) * a.W * a.C;
        for (int tx = kx.begin; tx < kx.end; ++tx) {
            const int k = ty * a.filterW + tx;
            // Pixel p's values start step * p past the first's.
            const float* px = row + size_t(ox * a.strideW - a.padLeft + tx * a.dilationW) * a.C;
            const size_t step = size_t(a.strideW) * a.C;
            if constexpr (depthwise) {
                const float* wk = a.weights + size_t(k) * a.O + o;
                for (int j = 0; j < N; ++j) {
                    const V w = load<V>(wk + j * L);
                    for (int p = 0; p < P; ++p) {
                        // Output channel o reads input channel o / depthMultiplier: with a
                        // multiplier of 2, outputs 6 and 7 both read input 3. The vector form
                        // reads consecutive input channels and so holds only for a multiplier of
                        // one, the case for which convPixels uses it.
                        if constexpr (L == 1)
                            acc[p][j] = acc[p][j] + px[p * step + size_t((o + j) / a.depthMultiplier)] * w;
                        else
                            acc[p][j] = acc[p][j] + load<V>(px + p * step + size_t(o + j * L)) * w;
                    }
                }
            } else {
                const float* wk = a.weights + size_t(k) * a.C * a.O + o;
                for (int c = 0; c < a.C; ++c) {
                    V w[N];
                    for (int j = 0; j < N; ++j) w[j] = load<V>(wk + size_t(c) * a.O + j * L);
                    for (int p = 0; p < P; ++p) {
                        // One input value multiplies the weights of many outputs at once, hence
                        // the layout with outputs innermost.
                        const V v = splat<V>(px[p * step + size_t(c)]);
                        for (int j = 0; j < N; ++j) acc[p][j] = acc[p][j] + v * w[j];
                    }
                }
            }
        }
    }
    // The activation is applied to the finished sum; clamping partial sums would give another
    // result.
    for (int p = 0; p < P; ++p) {
        float* out = a.y + (size_t(oy) * a.OW + ox + p) * a.O + o;
        for (int j = 0; j < N; ++j) store<V>(out + j * L, activated(acc[p][j], a.activation));
    }
}

// Every output channel of P pixels: wide tiles, then narrower, then single
// channels.
template <bool depthwise, typename V, int P>
void convPixels(const ConvArgs& a, int oy, int ox, TapRange ky, TapRange kx)
{
    constexpr int L = lanes<V>;
    int o = 0;
    // With Float8, 30 output channels are done as 16, 8 and 4, then 2 single ones. A depthwise
    // convolution with a multiplier above one goes channel by channel throughout.
    if (!depthwise || a.depthMultiplier == 1) {
        for (; o + 2 * L <= a.O; o += 2 * L) convTile<depthwise, V, P, 2>(a, oy, ox, ky, kx, o);
        for (; o + L <= a.O; o += L) convTile<depthwise, V, P, 1>(a, oy, ox, ky, kx, o);
        // With Float4 as V, the loop above has already taken the groups of four.
        if constexpr (L > 4)
            for (; o + 4 <= a.O; o += 4) convTile<depthwise, Float4, P, 1>(a, oy, ox, ky, kx, o);
    }
    for (; o < a.O; ++o) convTile<depthwise, float, P, 1>(a, oy, ox, ky, kx, o);
}

// Pixels whose taps all lie inside the input go four at a time; those at
// the edges one at a time with their own taps.
template <bool depthwise, typename V>
void convolve(const ConvArgs& a)
{
    constexpr int P = 4;
    // Tells whether the whole filter lies within the input's columns. Rows need no such test, as
    // all pixels of an output row share the range ky.
    const auto inside = [&](int ox) {
        const int first = ox * a.strideW - a.padLeft;
        return first >= 0 && first + (a.filterW - 1) * a.dilationW < a.W;
    };
    const TapRange allX{0, a.filterW};
    for (int oy = 0; oy < a.OH; ++oy) {
        const TapRange ky = taps(oy, a.strideH, a.padTop, a.filterH, a.dilationH, a.H);
        int ox = 0;
        while (ox < a.OW) {
            // Positions grow with ox, so testing the first and last of the four covers those
            // between. For width 8, filter 3, stride 1 and padding 1, pixel 0 goes alone, 1 to 4
            // together, and 5 to 7 alone.
            if (ox + P <= a.OW && inside(ox) && inside(ox + P - 1)) {
                convPixels<depthwise, V, P>(a, oy, ox, ky, allX);
                ox += P;
            } else {
                convPixels<depthwise, V, 1>(a, oy, ox, ky, taps(ox, a.strideW, a.padLeft, a.filterW, a.dilationW, a.W));
                ++ox;
            }
        }
    }
}

// The weights come separately because a full convolution reads the rearranged copy in its Op and a
// depthwise one reads the tensor itself.
ConvArgs convArgs(const Op& op, const Tensor& x, const float* weights, const Tensor& bias, Tensor& y)
{
    return {x.ptr,       x.dim(1),    x.dim(2),    x.dim(3),   y.ptr,     y.dim(1),   y.dim(2),      y.dim(3),
            weights,     bias.data.data(), op.filterH, op.filterW, op.strideH, op.strideW, op.padTop, op.padLeft,
            op.dilationH, op.dilationW, op.depthMultiplier, op.activation};
}

// Taps that never overlap (filter no larger than stride): each output takes
// one input pixel, bias + sum over c. That is a 1x1 convolution to every
// (ky, kx, o) at once, a row at a time, spread to the output afterwards.
template <typename V>
void transposeConvSpread(const Op& op, const Tensor& x, const Tensor& bias, Tensor& y, std::vector<float>& row)
{
    const int H = x.dim(1), W = x.dim(2), C = x.dim(3);
    const int OH = y.dim(1), OW = y.dim(2), O = y.dim(3);
    const int K = op.filterH * op.filterW;
    float* out = y.ptr;
    // Where filter and stride are equal every output takes a tap.
    if (op.filterH != op.strideH || op.filterW != op.strideW)
        for (size_t p = 0; p < size_t(OH) * OW; ++p) std::copy(bias.data.begin(), bias.data.end(), out + p * O);
    row.resize(size_t(W) * K * O);
    // Describes one input row as an image of height one, with a 1×1 filter, stride 1, no padding
    // and K · O output channels. The input pointer is set for each row in the loop.
    ConvArgs a{nullptr, 1, W, C, row.data(), 1, W, K * O, op.weights.data(), op.spreadBias.data(), 1, 1, 1, 1, 0, 0, 1, 1, 1,
               Activation::none};
    for (int iy = 0; iy < H; ++iy) {
        a.x = x.ptr + size_t(iy) * W * C;
        convolve<false, V>(a);
        for (int ky = 0; ky < op.filterH; ++ky) {
            const int oy = iy * op.strideH + ky - op.padTop;
            if (oy < 0 || oy >= OH) continue;
            for (int ix = 0; ix < W; ++ix) {
                for (int kx = 0; kx < op.filterW; ++kx) {
                    const int ox = ix * op.strideW + kx - op.padLeft;
                    if (ox < 0 || ox >= OW) continue;
                    // With a 2×2 filter, stride 2 and one output channel, input column 3 holds its
                    // results at row[12] to row[15]. The first two go to output columns 6 and 7 of
                    // one row, the other two to the same columns of the next.
                    const float* from = row.data() + (size_t(ix) * K + size_t(ky * op.filterW + kx)) * O;
                    float* to = out + (size_t(oy) * OW + ox) * O;
                    if (O == 1)
                        *to = *from;  // not a call per float
                    else
                        std::copy(from, from + O, to);
                }
            }
        }
    }
}

// The general form, for patches that overlap: each input pixel adds its share to all the outputs
// its filter reaches, so an output is complete only after the last input.
void transposeConv(const Op& op, const Tensor& x, const Tensor& bias, Tensor& y)
{
    const int H = x.dim(1), W = x.dim(2), C = x.dim(3);
    const int OH = y.dim(1), OW = y.dim(2), O = y.dim(3);
    float* out = y.ptr;
    // Starting from the bias also settles outputs that no tap reaches.
    for (size_t p = 0; p < size_t(OH) * OW; ++p) std::copy(bias.data.begin(), bias.data.end(), out + p * O);
    for (int iy = 0; iy < H; ++iy) {
        for (int ix = 0; ix < W; ++ix) {
            const float* px = x.ptr + (size_t(iy) * W + ix) * C;
            for (int ky = 0; ky < op.filterH; ++ky) {
                const int oy = iy * op.strideH + ky - op.padTop;
                // Padding trims the output's edges, so taps that fall outside it are dropped.
                if (oy < 0 || oy >= OH) continue;
                for (int kx = 0; kx < op.filterW; ++kx) {
                    const int ox = ix * op.strideW + kx - op.padLeft;
                    if (ox < 0 || ox >= OW) continue;
                    float* acc = out + (size_t(oy) * OW + ox) * O;
                    const float* wk = op.weights.data() + size_t(ky * op.filterW + kx) * C * O;
                    for (int c = 0; c < C; ++c) {
                        const float v = px[c];
                        const float* wr = wk + size_t(c) * O;
                        for (int o = 0; o < O; ++o) acc[o] += v * wr[o];
                    }
                }
            }
        }
    }
}

template <typename F>
void broadcast(const Tensor& a, const Tensor& b, Tensor& y, Activation act, F f)
{
    float* out = y.ptr;
    const size_t n = y.count;
    // Loading has checked that each operand dimension is one or the output's. Equal counts
    // therefore mean equal shapes, and one index serves all three.
    if (a.count == n && b.count == n) {
        for (size_t i = 0; i < n; ++i) out[i] = f(a.ptr[i], b.ptr[i]);
        applyActivation(out, n, act);
        return;
    }
    const size_t C = size_t(y.dim(3));
    if (a.count == n && b.count == C && b.shape.back() == int(C)) {
        for (size_t i = 0; i < n; i += C)
            for (size_t c = 0; c < C; ++c) out[i + c] = f(a.ptr[i + c], b.ptr[c]);
        applyActivation(out, n, act);
        return;
    }
    // General case: index every output element through both operands' strides.
    auto strides = [&](const Tensor& t) {
        std::array<size_t, 4> dims{1, 1, 1, 1}, s{0, 0, 0, 0};
        const size_t lead = 4 - t.shape.size();
        for (size_t d = 0; d < t.shape.size(); ++d) dims[d + lead] = size_t(t.shape[d]);
        size_t stride = 1;
        for (int d = 3; d >= 0; --d) {
            // A dimension of one gets stride 0, so the same values are read again along it. Shape
            // [1, 8, 8, 16] gives strides 0, 128, 16, 1, and [1, 1, 1, 16] gives 0, 0, 0, 1.
            s[size_t(d)] = dims[size_t(d)] == 1 ? 0 : stride;
            stride *= dims[size_t(d)];
        }
        return s;
    };
    const auto sa = strides(a), sb = strides(b);
    size_t i = 0;
    for (int n0 = 0; n0 < y.dim(0); ++n0)
        for (int h = 0; h < y.dim(1); ++h)
            for (int w = 0; w < y.dim(2); ++w)
                for (int c = 0; c < y.dim(3); ++c, ++i) {
                    const size_t ia = n0 * sa[0] + h * sa[1] + w * sa[2] + c * sa[3];
                    const size_t ib = n0 * sb[0] + h * sb[1] + w * sb[2] + c * sb[3];
                    out[i] = activate(f(a.ptr[ia], b.ptr[ib]), act);
                }
}

void averagePool(const Op& op, const Tensor& x, Tensor& y)
{
    const int H = x.dim(1), W = x.dim(2), C = x.dim(3);
    const int OH = y.dim(1), OW = y.dim(2);
    std::vector<double> acc(static_cast<size_t>(C));  // long sums in double
    for (int oy = 0; oy < OH; ++oy) {
        for (int ox = 0; ox < OW; ++ox) {
            std::fill(acc.begin(), acc.end(), 0.0);
            // The window is cut to the input, and only pixels inside it count towards the average.
            // A 3×3 window in a corner with padding 1 covers four pixels and is divided by 4, not
            // 9.
            const int y0 = std::max(oy * op.strideH - op.padTop, 0), y1 = std::min(oy * op.strideH - op.padTop + op.filterH, H);
            const int x0 = std::max(ox * op.strideW - op.padLeft, 0), x1 = std::min(ox * op.strideW - op.padLeft + op.filterW, W);
            for (int iy = y0; iy < y1; ++iy)
                for (int ix = x0; ix < x1; ++ix) {
                    const float* px = x.ptr + (size_t(iy) * W + ix) * C;
                    for (int c = 0; c < C; ++c) acc[size_t(c)] += px[c];
                }
            const int count = std::max((y1 - y0) * (x1 - x0), 1);
            float* o = y.ptr + (size_t(oy) * OW + ox) * C;
            for (int c = 0; c < C; ++c) o[c] = activate(float(acc[size_t(c)] / count), op.activation);
        }
    }
}

void mean(const Tensor& x, Tensor& y)
{
    // Writes C values whether the output's shape is [1, C] or [1, 1, 1, C]. Sums are kept in
    // double so that many pixels do not cost precision.
    const size_t C = size_t(x.dim(3)), pixels = size_t(x.dim(1)) * x.dim(2);
    std::vector<double> sum(C, 0.0);
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < C; ++c) sum[c] += x.ptr[p * C + c];
    for (size_t c = 0; c < C; ++c) y.ptr[c] = float(sum[c] / double(pixels));
}

void resizeBilinear(const Op& op, const Tensor& x, Tensor& y)
{
    const int H = x.dim(1), W = x.dim(2), C = x.dim(3);
    const int OH = y.dim(1), OW = y.dim(2);
    // With aligned corners the first and last pixels of both sizes coincide: 4 to 8 steps by 3/7,
    // and otherwise by 4/8. An output of one pixel would divide by zero, so it takes the plain
    // ratio.
    auto scale = [&](int in, int out) {
        return op.alignCorners && out > 1 ? float(in - 1) / float(out - 1) : float(in) / float(out);
    };
    const float sy = scale(H, OH), sx = scale(W, OW);
    // With half-pixel centres, output 0 at scale 0.5 lies at −0.25, and without them at 0.
    auto source = [&](int o, float s) { return op.halfPixelCenters ? (float(o) + 0.5f) * s - 0.5f : float(o) * s; };
    // The columns' sources, worked out once rather than on every row.
    struct Column {
        int x0, x1;
        float dx;
    };
    std::vector<Column> columns(static_cast<size_t>(OW));
    for (int ox = 0; ox < OW; ++ox) {
        const float fx = source(ox, sx);
        // A source of 1.5 mixes columns 1 and 2 half and half. One of −0.25 has both neighbours
        // clamped to column 0, so its fraction of 0.75 has no effect and the edge pixel is kept.
        columns[size_t(ox)] = {std::clamp(int(std::floor(fx)), 0, W - 1), std::clamp(int(std::ceil(fx)), 0, W - 1), fx - std::floor(fx)};
    }
    for (int oy = 0; oy < OH; ++oy) {
        const float fy = source(oy, sy);
        const int y0 = std::clamp(int(std::floor(fy)), 0, H - 1), y1 = std::clamp(int(std::ceil(fy)), 0, H - 1);
        const float dy = fy - std::floor(fy);
        for (int ox = 0; ox < OW; ++ox) {
            const auto [x0, x1, dx] = columns[size_t(ox)];
            const float* a = x.ptr + (size_t(y0) * W + x0) * C;
            const float* b = x.ptr + (size_t(y0) * W + x1) * C;
            const float* c = x.ptr + (size_t(y1) * W + x0) * C;
            const float* d = x.ptr + (size_t(y1) * W + x1) * C;
            float* o = y.ptr + (size_t(oy) * OW + ox) * C;
            for (int k = 0; k < C; ++k) {
                const float top = a[k] + (b[k] - a[k]) * dx;
                const float bottom = c[k] + (d[k] - c[k]) * dx;
                o[k] = top + (bottom - top) * dy;
            }
        }
    }
}

// Every operator in order, the vector kernels V lanes wide.
template <typename V>
void runOperators(TfliteNetwork::Impl& net)
{
    // The list is in the file's order, which loading has checked, so inputs are computed before
    // they are read.
    for (const Op& op : net.ops) {
        Tensor& y = net.tensors[size_t(op.out)];
        const Tensor& x = net.tensors[size_t(op.in[0])];
        switch (op.kind) {
        case Kind::conv2D:
            convolve<false, V>(convArgs(op, x, op.weights.data(), net.tensors[size_t(op.in[2])], y));
            break;
        case Kind::depthwiseConv2D:
            convolve<true, V>(convArgs(op, x, net.tensors[size_t(op.in[1])].data.data(), net.tensors[size_t(op.in[2])], y));
            break;
        case Kind::transposeConvBias:
            if (op.spreadBias.empty())
                transposeConv(op, x, net.tensors[size_t(op.in[2])], y);
            else
                transposeConvSpread<V>(op, x, net.tensors[size_t(op.in[2])], y, net.scratch);
            break;
        case Kind::add: broadcast(x, net.tensors[size_t(op.in[1])], y, op.activation, [](float a, float b) { return a + b; }); break;
        case Kind::mul: broadcast(x, net.tensors[size_t(op.in[1])], y, op.activation, [](float a, float b) { return a * b; }); break;
        case Kind::hardSwish:
            for (size_t i = 0; i < y.count; ++i) {
                const float v = x.ptr[i];
                // Zero up to −3, v itself from 3 on, and a curve between: v = 1 gives 1 · 4 / 6,
                // about 0.667.
                y.ptr[i] = v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f;
            }
            break;
        case Kind::relu:
            for (size_t i = 0; i < y.count; ++i) y.ptr[i] = std::max(x.ptr[i], 0.0f);
            break;
        case Kind::logistic:
            for (size_t i = 0; i < y.count; ++i) y.ptr[i] = 1.0f / (1.0f + std::exp(-x.ptr[i]));
            break;
        case Kind::averagePool2D: averagePool(op, x, y); break;
        case Kind::mean: mean(x, y); break;
        case Kind::resizeBilinear: resizeBilinear(op, x, y); break;
        }
    }
}

#if defined(__x86_64__)
// The same kernels compiled for AVX2 (without FMA, so every product is still
// rounded before its sum), chosen at run time.
__attribute__((target("avx2"), flatten)) void runOperatorsAvx2(TfliteNetwork::Impl& net) { runOperators<Float8>(net); }

bool haveAvx2()
{
    // The processor is asked once, and later runs reuse the answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void TfliteNetwork::Impl::run()
{
#if defined(__x86_64__)
    if (haveAvx2()) return runOperatorsAvx2(*this);
#endif
    runOperators<Float4>(*this);
}

TfliteNetwork::TfliteNetwork(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TfliteNetwork::~TfliteNetwork() = default;

// Returns a network ready to run, or throws ModelError. The bytes must be in place before load(),
// which reads them from the Impl.
std::unique_ptr<TfliteNetwork> TfliteNetwork::fromBytes(const QByteArray& bytes)
{
    if (bytes.size() > maxModelBytes) fail(QStringLiteral("model refused: file larger than %1 bytes").arg(maxModelBytes));
    auto impl = std::make_unique<Impl>();
    impl->bytes = bytes;
    impl->load();
    return std::unique_ptr<TfliteNetwork>(new TfliteNetwork(std::move(impl)));
}

std::unique_ptr<TfliteNetwork> TfliteNetwork::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("model \"%1\" cannot be read: %2").arg(path, file.errorString()));
    // Checked before reading, so that an oversized file is not brought into memory; fromBytes
    // tests the size of what was really read.
    if (file.size() > maxModelBytes) fail(QStringLiteral("model \"%1\" is larger than %2 bytes").arg(path).arg(maxModelBytes));
    return fromBytes(file.readAll());
}

const std::vector<int>& TfliteNetwork::inputShape() const { return impl_->tensors[size_t(impl_->inputIndex)].shape; }
const std::vector<int>& TfliteNetwork::outputShape() const { return impl_->tensors[size_t(impl_->outputIndex)].shape; }
// Valid as long as the network lives, with one float per element in row, column, channel order. No
// operator may write to the input, so its values stay between runs until the caller changes them.
float* TfliteNetwork::input() { return impl_->tensors[size_t(impl_->inputIndex)].data.data(); }

// Computes from whatever the input buffer holds. The reference points to the network's own output,
// which the next run overwrites, so a caller that keeps the result must copy it. Nothing is locked
// here: callers on several threads have to take turns from filling the input to copying the
// output.
const std::vector<float>& TfliteNetwork::run()
{
    impl_->run();
    return impl_->tensors[size_t(impl_->outputIndex)].data;
}

}  // namespace platform::ml
