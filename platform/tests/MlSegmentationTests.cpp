// The TFLite subset reader, its kernels and the person segmenter.
#include "platform/ml/ModelFolder.h"
#include "platform/ml/PersonSegmenter.h"
#include "platform/ml/TfliteNetwork.h"
#include "testsupport/ml/PersonFigures.h"
#include "tflite_subset_generated.h"

#include <QFile>
#include <QTextStream>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <cstring>
#include <functional>
#include <random>

using namespace platform::ml;
namespace fb = tflite_subset;

namespace {

// A tensor of a hand-built model: constant when it has data.
struct T {
    // Written into the model as given and not checked against the number of values, which lets a
    // test declare a tensor whose data doesn't fit its shape.
    std::vector<int> shape;
    // With both floats and ints empty the tensor has no data and counts as computed: the model's
    // input or the result of an operator.
    std::vector<float> floats = {};
    // Takes precedence over floats when both are filled; the tensor's type is then INT32.
    std::vector<int32_t> ints = {};
    bool half = false;       // floats stored as float16
    bool quantised = false;  // carries a quantisation scale
};

using OptionsFn = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

// One operator of a hand-built model. ins and outs are positions in the tensor list passed to
// buildModel. Nothing is checked here, so a test can also name a tensor that doesn't exist.
struct O {
    int32_t code;
    std::vector<int> ins, outs;
    fb::BuiltinOptions optionsType = fb::BuiltinOptions_NONE;
    // A function and not a finished table, because an options table can only be created inside the
    // builder that buildModel sets up later.
    OptionsFn options = nullptr;
    std::string custom = {};
    std::vector<uint8_t> customOptions = {};
};

// Moves the exponent from a bias of 127 to one of 15 and keeps the top 10 of the 23 mantissa bits.
// For 1.0f the exponent becomes 15 and the result 0x3c00. There is no rounding and no handling of
// subnormals, infinities or overflow, so the new exponent has to lie between 1 and 30.
uint16_t toHalf(float f)
{
    // Exact for the small values the tests use.
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // Shifting by 16 brings the sign from bit 31 to bit 15, where a half keeps it.
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    // Zero has a stored exponent of 0, which would turn into -112 here and spill into the other
    // bits. The sign is kept, so -0 stays -0.
    if ((bits & 0x7fffffff) == 0) return uint16_t(sign);
    return uint16_t(sign | uint32_t(exponent) << 10 | ((bits >> 13) & 0x3ff));
}

// Serialises a model with one subgraph, one input and one output. A flatbuffer is built from the
// inside out: strings, vectors and child tables must be finished before the table that refers to
// them is begun, which sets the order of the steps below.
QByteArray buildModel(const std::vector<T>& tensors, const std::vector<O>& ops, int input, int output)
{
    flatbuffers::FlatBufferBuilder b;
    // Buffer 0 is left empty by convention of the format. Tensors without data point to it, so
    // real data starts at index 1.
    std::vector<flatbuffers::Offset<fb::Buffer>> buffers{fb::CreateBuffer(b)};
    std::vector<flatbuffers::Offset<fb::Tensor>> tensorList;
    for (const T& t : tensors) {
        uint32_t buffer = 0;
        auto type = fb::TensorType_FLOAT32;
        if (!t.floats.empty() || !t.ints.empty()) {
            std::vector<uint8_t> bytes;
            if (!t.ints.empty()) {
                type = fb::TensorType_INT32;
                bytes.resize(t.ints.size() * 4);
                std::memcpy(bytes.data(), t.ints.data(), bytes.size());
            } else if (t.half) {
                type = fb::TensorType_FLOAT16;
                for (float f : t.floats) {
                    const uint16_t h = toHalf(f);
                    // Low byte first, as the format stores its numbers.
                    bytes.push_back(uint8_t(h & 0xff));
                    bytes.push_back(uint8_t(h >> 8));
                }
            } else {
                bytes.resize(t.floats.size() * 4);
                std::memcpy(bytes.data(), t.floats.data(), bytes.size());
            }
            // Taken before the push, so it is the index that the new buffer is about to get.
            buffer = uint32_t(buffers.size());
            buffers.push_back(fb::CreateBuffer(b, b.CreateVector(bytes)));
        }
        flatbuffers::Offset<fb::QuantizationParameters> q = 0;
        // A scale of 0.5 is enough to mark the tensor as quantised; its data stay plain floats.
        // For other tensors q stays 0, which leaves the field out.
        if (t.quantised) q = fb::CreateQuantizationParameters(b, 0, 0, b.CreateVector(std::vector<float>{0.5f}));
        tensorList.push_back(fb::CreateTensor(b, b.CreateVector(t.shape), type, buffer, 0, q));
    }
    std::vector<flatbuffers::Offset<fb::OperatorCode>> codes;
    std::vector<flatbuffers::Offset<fb::Operator>> opList;
    for (const O& o : ops) {
        const auto custom = o.custom.empty() ? 0 : b.CreateString(o.custom);
        // Each operator gets a code entry of its own, even when a kind repeats, so the entry just
        // pushed is the one the operator refers to. The code is written twice: the older field has
        // 8 bits and is capped at 127, the newer one holds the full number.
        codes.push_back(fb::CreateOperatorCode(b, int8_t(std::min(o.code, 127)), custom, 1, o.code));
        // Run before CreateOperator starts its table, because tables can't be nested while they
        // are being built.
        const auto options = o.options ? o.options(b) : 0;
        const auto customOptions = o.customOptions.empty() ? 0 : b.CreateVector(o.customOptions);
        opList.push_back(fb::CreateOperator(b, uint32_t(codes.size() - 1), b.CreateVector(o.ins), b.CreateVector(o.outs),
                                            o.optionsType, options, customOptions));
    }
    const auto graph = fb::CreateSubGraph(b, b.CreateVector(tensorList), b.CreateVector(std::vector<int>{input}),
                                          b.CreateVector(std::vector<int>{output}), b.CreateVector(opList));
    const auto model = fb::CreateModel(b, 3, b.CreateVector(codes), b.CreateVector(std::vector{graph}), 0, b.CreateVector(buffers));
    // Also writes the file identifier, which the reader asks for: bytes without it are refused.
    fb::FinishModelBuffer(b, model);
    // Copies the bytes, since the builder owns them and is destroyed on return.
    return QByteArray(reinterpret_cast<const char*>(b.GetBufferPointer()), int(b.GetSize()));
}

OptionsFn convOptions(fb::Padding padding, int stride, fb::ActivationFunctionType activation = fb::ActivationFunctionType_NONE)
{
    // Captures by value, because the lambda runs inside buildModel, long after the arguments of
    // this call are gone. One stride serves both directions.
    return [=](flatbuffers::FlatBufferBuilder& b) { return fb::CreateConv2DOptions(b, padding, stride, stride, activation).Union(); };
}

// One 3×3 convolution, SAME, stride 2, 4×4×1 -> 2×2×1, weights as float16
// through DEQUANTIZE.
QByteArray convModel(fb::ActivationFunctionType activation = fb::ActivationFunctionType_NONE)
{
    // Tensor 0 is the input, 1 the float16 weights, 2 the same weights as float32, 3 the bias of
    // 0.5 and 4 the output. Operator 6 turns 1 into 2, and operator 3 convolves 0 with 2, adds 3
    // and writes 4.
    return buildModel({{{1, 4, 4, 1}},
                       {{1, 3, 3, 1}, std::vector<float>(9, 1.0f), {}, true},
                       {{1, 3, 3, 1}},
                       {{1}, {0.5f}},
                       {{1, 2, 2, 1}}},
                      {{6, {1}, {2}},
                       {3, {0, 2, 3}, {4}, fb::BuiltinOptions_Conv2DOptions, convOptions(fb::Padding_SAME, 2, activation)}},
                      0, 4);
}

std::vector<float> runOnce(const QByteArray& model, const std::vector<float>& input)
{
    auto net = TfliteNetwork::fromBytes(model);
    // The sizes aren't compared, so the caller must pass no more values than the model's input
    // holds.
    std::copy(input.begin(), input.end(), net->input());
    // Returned by value, so the result outlives the network, which is destroyed at the end of this
    // function.
    return net->run();
}

// Gives the reader's reason for refusing the model, or an empty string if it loads. Only a
// ModelError counts as a refusal; any other exception goes on to the test and fails it.
QString refusal(const QByteArray& model)
{
    try {
        TfliteNetwork::fromBytes(model);
    } catch (const ModelError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

// Each operator kind on a one-operator model, against values worked out by hand.
TEST(TfliteKernels, OperatorsGiveTheirDefinedValues)
{
    std::vector<uint8_t> transposeOptions(12);
    const int32_t raw[3] = {1, 2, 2};  // same padding, stride 2 × 2
    std::memcpy(transposeOptions.data(), raw, 12);
    struct Case {
        const char* name;
        QByteArray model;
        std::vector<float> input;
        std::vector<float> expected;
    };
    // The convolution adds its bias of 0.5 to the 9, 6, 6 and 4 ones, and relu6 then cuts all but
    // the last sum to 6. The transposed convolution gives 2 × weight + 1. Half-pixel resizing
    // reads output x at (x + 0.5) / 2 - 0.5, so at -0.25, 0.25, 0.75 and 1.25, with the outer two
    // held at the edges. Hard swish is x · (x + 3) / 6 between -3 and 3, which makes -1/3 of -1.
    const std::vector<Case> cases = {
        // SAME with stride 2 pads only after: corners see 9, 6, 6 and 4 ones.
        {"conv same stride 2, float16 weights", convModel(), std::vector<float>(16, 1.0f), {9.5f, 6.5f, 6.5f, 4.5f}},
        {"conv with fused relu6", convModel(fb::ActivationFunctionType_RELU6), std::vector<float>(16, 1.0f), {6, 6, 6, 4.5f}},
        {"depthwise 3x3 same, two channels",
         buildModel({{{1, 2, 2, 2}}, {{1, 3, 3, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0, 2, 2}}, {{2}, {0, 1}}, {{1, 2, 2, 2}}},
                    {{4, {0, 1, 2}, {3}, fb::BuiltinOptions_DepthwiseConv2DOptions,
                      [](flatbuffers::FlatBufferBuilder& b) { return fb::CreateDepthwiseConv2DOptions(b, fb::Padding_SAME, 1, 1, 1).Union(); }}},
                    0, 3),
         {1, 2, 3, 4, 5, 6, 7, 8},
         // centre tap (1, -1) plus bottom-right tap (2, 2) of the next diagonal pixel
         {1 + 2 * 7, 1 - 2 + 2 * 8, 3, 1 - 4, 5, 1 - 6, 7, 1 - 8}},
        {"depthwise 1x1 with multiplier 2",
         buildModel({{{1, 1, 2, 1}}, {{1, 1, 1, 2}, {2, 3}}, {{2}, {0, 1}}, {{1, 1, 2, 2}}},
                    {{4, {0, 1, 2}, {3}, fb::BuiltinOptions_DepthwiseConv2DOptions,
                      [](flatbuffers::FlatBufferBuilder& b) { return fb::CreateDepthwiseConv2DOptions(b, fb::Padding_VALID, 1, 1, 2).Union(); }}},
                    0, 3),
         {1, 5}, {2, 1 + 3, 10, 1 + 15}},
        {"transpose conv 2x2 stride 2 with bias",
         buildModel({{{1, 1, 1, 1}}, {{1, 2, 2, 1}, {1, 2, 3, 4}}, {{1}, {1}}, {{1, 2, 2, 1}}},
                    {{32, {0, 1, 2}, {3}, fb::BuiltinOptions_NONE, nullptr, "Convolution2DTransposeBias", transposeOptions}}, 0, 3),
         {2}, {3, 5, 7, 9}},
        {"resize bilinear half-pixel 1x2 -> 1x4",
         buildModel({{{1, 1, 2, 1}}, {{2}, {}, {1, 4}}, {{1, 1, 4, 1}}},
                    {{23, {0, 1}, {2}, fb::BuiltinOptions_ResizeBilinearOptions,
                      [](flatbuffers::FlatBufferBuilder& b) { return fb::CreateResizeBilinearOptions(b, false, true).Union(); }}},
                    0, 2),
         {0, 1}, {0, 0.25f, 0.75f, 1}},
        {"hard swish", buildModel({{{1, 1, 5, 1}}, {{1, 1, 5, 1}}}, {{117, {0}, {1}}}, 0, 1), {-4, -1, 0, 1, 4}, {0, -1.0f / 3, 0, 2.0f / 3, 4}},
        {"relu", buildModel({{{1, 1, 3, 1}}, {{1, 1, 3, 1}}}, {{19, {0}, {1}}}, 0, 1), {-2, 0, 3}, {0, 0, 3}},
        {"logistic", buildModel({{{1, 1, 3, 1}}, {{1, 1, 3, 1}}}, {{14, {0}, {1}}}, 0, 1), {0, 100, -100}, {0.5f, 1, 0}},
        {"mul broadcasts per channel",
         buildModel({{{1, 1, 2, 2}}, {{1, 1, 1, 2}, {10, 100}}, {{1, 1, 2, 2}}}, {{18, {0, 1}, {2}}}, 0, 2), {1, 2, 3, 4}, {10, 200, 30, 400}},
        {"add of a row over every row",
         buildModel({{{1, 2, 2, 1}}, {{1, 1, 2, 1}, {1, 2}}, {{1, 2, 2, 1}}}, {{0, {0, 1}, {2}}}, 0, 2), {0, 0, 5, 5}, {1, 2, 6, 7}},
        {"global average pool",
         buildModel({{{1, 2, 2, 2}}, {{1, 1, 1, 2}}},
                    {{1, {0}, {1}, fb::BuiltinOptions_Pool2DOptions,
                      [](flatbuffers::FlatBufferBuilder& b) { return fb::CreatePool2DOptions(b, fb::Padding_VALID, 2, 2, 2, 2).Union(); }}},
                    0, 1),
         {1, 10, 2, 20, 3, 30, 4, 40}, {2.5f, 25}},
        {"mean over height and width",
         buildModel({{{1, 1, 3, 1}}, {{2}, {}, {1, 2}}, {{1, 1, 1, 1}}},
                    {{40, {0, 1}, {2}, fb::BuiltinOptions_ReducerOptions,
                      [](flatbuffers::FlatBufferBuilder& b) { return fb::CreateReducerOptions(b, true).Union(); }}},
                    0, 2),
         {1, 2, 6}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out;
        // A model that is refused by mistake throws; it is reported here under the name of its
        // case instead of ending the test without one.
        ASSERT_NO_THROW(out = runOnce(c.model, c.input));
        ASSERT_EQ(out.size(), c.expected.size());
        // The tolerance is for rounding, as with thirds, and for the logistic function, which only
        // comes close to 0 and 1.
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-5) << "element " << i;
    }
}

// What the kernels do not cover is refused at load time with a reason.
TEST(TfliteReader, RefusesWhatItCannotRun)
{
    const OptionsFn same1 = convOptions(fb::Padding_SAME, 1);
    struct Case {
        const char* name;
        QByteArray model;
        // A fragment of the message, chosen so that a refusal for some other reason doesn't pass
        // as the expected one.
        const char* reason;
    };
    // Some reasons follow from the numbers. A 4×4 input with SAME and stride 2 gives 2×2, yet the
    // model declares 4×4. One float is 4 bytes where the shape asks for 2 elements. In the model
    // that reads too early, the first operator takes tensor 1, which only the second one writes. A
    // tensor of 65536 × 65536 has 2^32 elements, more than 32 bits can count.
    const std::vector<Case> cases = {
        {"not a model", QByteArray(64, 'x'), "identifier"},
        {"softmax", buildModel({{{1, 1, 1, 4}}, {{1, 1, 1, 4}}}, {{25, {0}, {1}}}, 0, 1), "operator kind 25 is not supported"},
        {"unknown custom operator",
         buildModel({{{1, 2, 2, 1}}, {{1, 1, 1, 1}}}, {{32, {0}, {1}, fb::BuiltinOptions_NONE, nullptr, "MaxPoolingWithArgmax2D"}}, 0, 1),
         "custom operator \"MaxPoolingWithArgmax2D\""},
        {"quantised weights",
         buildModel({{{1, 1, 1, 1}}, {{1, 1, 1, 1}, {1}, {}, false, true}, {{1}, {0}}, {{1, 1, 1, 1}}},
                    {{3, {0, 1, 2}, {3}, fb::BuiltinOptions_Conv2DOptions, same1}}, 0, 3),
         "quantised"},
        {"declared output shape wrong",
         buildModel({{{1, 4, 4, 1}}, {{1, 1, 1, 1}, {1}}, {{1}, {0}}, {{1, 4, 4, 1}}},
                    {{3, {0, 1, 2}, {3}, fb::BuiltinOptions_Conv2DOptions, convOptions(fb::Padding_SAME, 2)}}, 0, 3),
         "expected [1,2,2,1]"},
        {"weights of too few elements for their shape",
         buildModel({{{1, 1, 1, 2}}, {{1, 1, 1, 2}, {1}}, {{1}, {0}}, {{1, 1, 1, 1}}},
                    {{3, {0, 1, 2}, {3}, fb::BuiltinOptions_Conv2DOptions, same1}}, 0, 3),
         "holds 4 bytes for 2 elements"},
        {"tensor index out of range", buildModel({{{1, 1, 1, 1}}, {{1, 1, 1, 1}}}, {{19, {7}, {1}}}, 0, 1), "tensor index 7 out of range"},
        {"read before computed",
         buildModel({{{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 1, 1}}}, {{19, {1}, {2}}, {19, {0}, {1}}}, 0, 2), "read before it is computed"},
        {"tanh fused into a convolution",
         buildModel({{{1, 1, 1, 1}}, {{1, 1, 1, 1}, {1}}, {{1}, {0}}, {{1, 1, 1, 1}}},
                    {{3, {0, 1, 2}, {3}, fb::BuiltinOptions_Conv2DOptions, convOptions(fb::Padding_SAME, 1, fb::ActivationFunctionType_TANH)}},
                    0, 3),
         "fused activation 4"},
        {"mean over channels",
         buildModel({{{1, 1, 1, 3}}, {{1}, {}, {3}}, {{1, 1, 1, 1}}},
                    {{40, {0, 1}, {2}, fb::BuiltinOptions_ReducerOptions,
                      [](flatbuffers::FlatBufferBuilder& b) { return fb::CreateReducerOptions(b, true).Union(); }}},
                    0, 2),
         "spatial axes"},
        {"transposed convolution without options",
         buildModel({{{1, 1, 1, 1}}, {{1, 2, 2, 1}, {1, 2, 3, 4}}, {{1}, {1}}, {{1, 2, 2, 1}}},
                    {{32, {0, 1, 2}, {3}, fb::BuiltinOptions_NONE, nullptr, "Convolution2DTransposeBias"}}, 0, 3),
         "without its options"},
        {"a dimension of zero", buildModel({{{1, 0, 1, 1}}, {{1, 0, 1, 1}}}, {{19, {0}, {1}}}, 0, 1), "dimension of 0"},
        {"a tensor too large to hold", buildModel({{{1, 65536, 65536, 1}}, {{1, 65536, 65536, 1}}}, {{19, {0}, {1}}}, 0, 1), "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString reason = refusal(c.model);
        // A model that loads after all gives an empty reason, which contains none of the
        // fragments, so that fails here too.
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
    }
}

// Cut or damaged files give a ModelError (or load), never a read outside the file.
TEST(TfliteReader, TruncatedAndDamagedFilesAreRefusedSafely)
{
    // The small hand-built model stands in when the real one is not installed, so the test runs
    // either way.
    QByteArray model = convModel();
    const QString realPath = modelFile(PersonSegmenter::squareModelName);
    if (!realPath.isEmpty()) {
        QFile file(realPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        model = file.readAll();
    }
    int refused = 0;
    // Gives at least 97 different lengths, whatever the size of the model; below 97 bytes it is
    // held at 1, as a step of 0 would never end the loop.
    const int step = std::max(1, int(model.size()) / 97);
    // Starts with an empty file and stops short of the full length, so each of these files really
    // lacks something.
    for (int length = 0; length < model.size(); length += step) {
        // A copy of exactly that length, so a read past it is a real overflow.
        const QByteArray cut(model.constData(), length);
        if (!refusal(cut).isEmpty()) ++refused;
    }
    // Not all cuts have to be refused, only nearly all of them.
    EXPECT_GT(refused, 90);

    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failing trial comes back on the next run.
    std::mt19937 random(7);
    int loadedOrRefused = 0;
    for (int trial = 0; trial < 200; ++trial) {
        // A new copy for each trial, so that damage doesn't add up and each trial has at most four
        // changed bytes.
        QByteArray damaged = model;
        for (int k = 0; k < 4; ++k) {
            // Damage the flatbuffer's tables and offsets rather than weight values:
            // the first and last kilobytes hold most of them.
            const int span = std::min<int>(1024, int(damaged.size()));
            // Odd trials change bytes near the start, even ones near the end. For a model under
            // 1024 bytes both ranges are the whole file.
            const int at = trial % 2 ? int(random() % span) : int(damaged.size()) - 1 - int(random() % span);
            damaged[at] = char(random());
        }
        // Damage may miss anything that is checked at load time, so a model that loads is run as
        // well. Only a ModelError is accepted; any other exception ends the test as failed.
        try {
            auto net = TfliteNetwork::fromBytes(damaged);
            // Writes just one value, since the damaged model may declare a smaller input than the
            // original.
            std::fill_n(net->input(), 1, 0.5f);
            net->run();
        } catch (const ModelError&) {
        }
        // Reached after a refusal and after a full run alike; the count shows that each trial came
        // to one of these two ends.
        ++loadedOrRefused;
    }
    EXPECT_EQ(loadedOrRefused, 200);
}

namespace {

// Null means that the model isn't installed, which REQUIRE_MODEL turns into a skipped test.
std::unique_ptr<TfliteNetwork> realNetwork(const QString& name)
{
    const QString path = modelFile(name);
    if (path.isEmpty()) return nullptr;
    return TfliteNetwork::fromFile(path);
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself, and because net must be declared in the caller's scope. In a loop over models the first
// one not installed ends the whole test. It expands to several statements, so it needs a braced
// block around it.
#define REQUIRE_MODEL(net, name)                                                                                      \
    auto net = realNetwork(name);                                                                                     \
    if (!net)                                                                                                         \
        GTEST_SKIP() << "segmentation model " << QString(name).toStdString() << " not installed in "                   \
                     << modelFolder().toStdString() << " (scripts/bootstrap.sh installs it)";

}  // namespace

// The network's output on a fixed input matches float64 values computed once by
// an independent implementation (ml/segmentation_reference.py).
TEST(PersonSegmentation, OutputMatchesTheIndependentReference)
{
    struct Case {
        QString model;
        const char* fixture;
    };
    const std::vector<Case> cases = {{PersonSegmenter::squareModelName, "selfie_segmentation.reference.txt"},
                                     {PersonSegmenter::landscapeModelName, "selfie_segmentation_landscape.reference.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        REQUIRE_MODEL(net, c.model);
        // The shape is ordered batch, height, width, channels.
        const int h = net->inputShape()[1], w = net->inputShape()[2];
        const cv::Mat input = testsupport::fixedModelInput(h, w);
        // Copies the picture in one go, which needs rows without gaps and three floats for each
        // pixel.
        std::memcpy(net->input(), input.ptr<float>(), size_t(h) * w * 3 * sizeof(float));
        const std::vector<float>& out = net->run();

        QFile file(QStringLiteral(ML_FIXTURE_DIR "/") + QString::fromUtf8(c.fixture));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QTextStream stream(&file);
        QString header = stream.readLine();
        const QStringList fields = header.split(' ', Qt::SkipEmptyParts);
        // The fields are read by position, so their number is checked first. Height and width must
        // then match the model, or the rows below would be compared with the wrong pixels.
        ASSERT_EQ(fields.size(), 7);
        ASSERT_EQ(fields[4].toInt(), h);
        ASSERT_EQ(fields[5].toInt(), w);
        // The fixture holds only each step-th row and column of the output.
        const int step = fields[6].toInt();
        int compared = 0, uncertain = 0;
        for (int y = 0; y < h; y += step) {
            const QStringList row = stream.readLine().split(' ', Qt::SkipEmptyParts);
            // Rounded up, because column 0 is included: a width of 10 with a step of 4 has columns
            // 0, 4 and 8, and (10 + 3) / 4 = 3.
            ASSERT_EQ(row.size(), (w + step - 1) / step);
            for (int x = 0, k = 0; x < w; x += step, ++k) {
                const double expected = row[k].toDouble();
                if (expected > 0.05 && expected < 0.95) ++uncertain;
                // x and y are positions in the full output, while k counts the values in the
                // fixture's row. The tolerance allows for float sums against float64 ones.
                EXPECT_NEAR(out[size_t(y) * w + x], expected, 2e-4) << "at " << y << "," << x;
                ++compared;
            }
        }
        // Guards against a fixture so sparse that the loops pass while comparing next to nothing.
        EXPECT_GT(compared, 2000);
        // The fixture must hold values away from the saturated ends to mean much.
        EXPECT_GT(uncertain, 10);
    }
}

namespace {

// The 64-bit FNV-1a hash: each byte is first XORed in, then multiplied, with the product wrapping
// around as intended. It works on raw bytes, so floats that compare equal but differ in their
// bits, such as 0 and -0, give different hashes.
uint64_t fnv1a(const void* data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
    return hash;
}

}  // namespace

// The output on a fixed picture is bit for bit the one recorded: stored
// composed photos must not change when the kernels do. Any change of a sum's
// order shows here.
TEST(PersonSegmentation, OutputIsBitIdenticalToTheRecordedRun)
{
    struct Sample {
        int y, x;
        float value;
    };
    struct Case {
        QString model;
        uint64_t hash;
        // The hash only tells that something changed. These pixels show where and by how much, and
        // their hexadecimal literals give the float exactly, with no decimal rounding.
        std::vector<Sample> samples;
    };
    const std::vector<Case> cases = {
        {PersonSegmenter::squareModelName, 0x8ea307ddd6aee603ull,
         {{42, 125, 0x1.8bed6ap-2f}, {98, 85, 0x1.f079dcp-2f}, {175, 95, 0x1.8d2e92p-1f}, {200, 30, 0x1.00d5dep-107f}}},
        {PersonSegmenter::landscapeModelName, 0x757cd6cb6de8029cull,
         {{0, 0, 0x1.ebebe8p-110f}, {21, 115, 0x1.39900ap-2f}, {84, 130, 0x1.1f2796p-1f}, {140, 70, 0x1.58b0bp-2f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        REQUIRE_MODEL(net, c.model);
        const int h = net->inputShape()[1], w = net->inputShape()[2];
        // The busy picture at the model's size, RGB 0..1, without any resampling.
        const cv::Mat bgr = testsupport::personPicture(cv::Size(w, h), testsupport::FigureBackground::busy).bgr;
        // Filled row by row in the order height, width, channel. The picture is stored blue first,
        // so 2 - k takes red for k = 0 and blue for k = 2.
        float* in = net->input();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) *in++ = float(bgr.at<cv::Vec3b>(y, x)[2 - k]) / 255.0f;
        const std::vector<float>& out = net->run();
        ASSERT_EQ(out.size(), size_t(h) * w);
        // The hash found is printed in hexadecimal on failure, in the same notation as the
        // recorded one.
        EXPECT_EQ(fnv1a(out.data(), out.size() * sizeof(float)), c.hash) << std::hex << fnv1a(out.data(), out.size() * sizeof(float));
        for (const Sample& s : c.samples) {
            const float v = out[size_t(s.y) * w + s.x];
            // Compared exactly on purpose: a tolerance would hide the last-bit differences this
            // test is there to show.
            EXPECT_EQ(v, s.value) << "at " << s.y << "," << s.x << ": " << std::hexfloat << v;
        }
    }
}

// Generated pictures: the matte separates the figure from the background,
// and a picture without a person gives no matte.
TEST(PersonSegmentation, MatteSeparatesTheFigure)
{
    if (modelFile(PersonSegmenter::squareModelName).isEmpty())
        GTEST_SKIP() << "segmentation model not installed in " << modelFolder().toStdString() << " (scripts/bootstrap.sh installs it)";
    auto segmenter = PersonSegmenter::standard();
    // A missing model skips the test above, but with the model in place a segmenter that can't be
    // made is a failure.
    ASSERT_TRUE(segmenter);
    using testsupport::FigureBackground;
    struct Case {
        const char* name;
        cv::Size size;
        FigureBackground background;
        bool person;
    };
    const std::vector<Case> cases = {
        {"square, plain", {512, 512}, FigureBackground::plainGrey, true},
        {"square, busy", {512, 512}, FigureBackground::busy, true},
        {"wide frame (landscape model), plain", {960, 540}, FigureBackground::plainGrey, true},
        {"wide frame (landscape model), busy", {960, 540}, FigureBackground::busy, true},
        {"empty grey", {512, 512}, FigureBackground::plainGrey, false},
        {"empty black wide frame", {960, 540}, FigureBackground::black, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = testsupport::personPicture(c.size, c.background, c.person);
        const std::optional<cv::Mat> matte = segmenter->personMatte(picture.bgr);
        // Without a person the result must be no matte at all; an entirely black matte would fail
        // too.
        if (!c.person) {
            EXPECT_FALSE(matte.has_value());
            continue;
        }
        ASSERT_TRUE(matte.has_value());
        // The matte comes back at the picture's own size, whatever the size the network works at,
        // so it can be laid over the mask pixel by pixel.
        ASSERT_EQ(matte->size(), c.size);
        ASSERT_EQ(matte->type(), CV_8UC1);
        // Half of the 0 to 255 range is the line between figure and background; the comparison
        // gives a mask of 0 and 255.
        cv::Mat found = *matte >= 128;
        // Overlap divided by union, so both missed and surplus pixels count against the matte. For
        // a figure of 1000 pixels, 900 found with none outside give 0.9 and pass; with 200 more
        // found outside it is 900 / 1200 = 0.75 and fails.
        const double both = cv::countNonZero(found & picture.mask);
        const double either = cv::countNonZero(found | picture.mask);
        EXPECT_GT(both / either, 0.8);
    }
}
