// Multi-array conversion, the face-parsing model and the beauty filter, with
// a small face-parsing network of the tests' own written as an ONNX file.
#include "ImagingTestSupport.h"
#include "imaging/FaceParsing.h"
#include "imaging/GlamFilter.h"
#include "imaging/MultiArrayImage.h"
#include "imaging/PersonSegmentation.h"
#include "imaging/faces/FaceModule.h"
#include "platform/ml/ModelFolder.h"
#include "platform/ml/PersonSegmenter.h"
#include "support/ProgramModules.h"
#include "testsupport/ml/PersonFigures.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <random>

using namespace tolva;
using platform::ml::FaceObservation;
using platform::ml::MultiArray;

namespace {

// ---- a minimal protobuf writer for the ONNX file ----
struct Proto {
    // Holds the message encoded so far. Writers only append, so a repeated field is written by
    // calling with the same number again, as the dimensions and node inputs below do.
    QByteArray bytes;
    // Writes seven bits per byte, lowest group first, with the top bit set while more bytes
    // follow. 300 goes out as 0xAC 0x02: the low seven bits with the mark, then 300 >> 7 = 2.
    void varint(uint64_t v)
    {
        while (v >= 0x80) {
            // The cast to char drops the bits above the eighth; they are still in v and go out in
            // later rounds.
            bytes.append(char(v | 0x80));
            v >>= 7;
        }
        bytes.append(char(v));
    }
    // The field number sits above three bits of wire type, so field 2 with wire type 2 is the byte
    // 0x12. Field 20 needs two bytes, which is why the key is itself a varint.
    void key(int field, int wire) { varint(uint64_t(field) << 3 | uint64_t(wire)); }
    // Wire type 0. Returning the object lets fields be chained in the order they are to be
    // written.
    Proto& integer(int field, int64_t v) { key(field, 0); varint(uint64_t(v)); return *this; }
    // Wire type 2 puts the length before the content, so the content has to be complete when it is
    // added. A nested message is copied in here, and fields appended to it later would not reach
    // the parent.
    Proto& data(int field, const QByteArray& b) { key(field, 2); varint(uint64_t(b.size())); bytes.append(b); return *this; }
    Proto& text(int field, const char* s) { return data(field, QByteArray(s)); }
    Proto& message(int field, const Proto& m) { return data(field, m.bytes); }
};

// Builds an ONNX type message: element type 1 inside a tensor type, with one nested message per
// dimension, since ONNX wraps each dimension in its own message.
Proto tensorType(std::initializer_list<int64_t> dims)
{
    Proto shape;
    for (int64_t d : dims) shape.message(1, Proto().integer(1, d));
    return Proto().message(1, Proto().integer(1, 1).message(2, shape));  // float, shape
}

// Builds an ONNX tensor with its values as raw bytes. The product of dims must equal the number of
// values, because a reader takes the shape from dims alone. The floats are copied as they lie in
// memory, which is the little-endian order ONNX expects on a little-endian machine.
Proto initializer(const char* name, std::initializer_list<int64_t> dims, const std::vector<float>& values)
{
    Proto t;
    for (int64_t d : dims) t.integer(1, d);
    t.integer(2, 1);
    t.text(8, name);
    t.data(9, QByteArray(reinterpret_cast<const char*>(values.data()), int(values.size() * sizeof(float))));
    return t;
}

// Class colours (RGB 0..1) of the test network: each pixel gets the class of
// the nearest colour, through one 1×1 convolution with 19 score channels.
const std::array<std::array<float, 3>, 19> kPalette{{
    {0.1f, 0.1f, 0.1f},   {0.85f, 0.6f, 0.5f},  {0.0f, 0.0f, 0.9f},  {0.0f, 0.9f, 0.0f},  {0.9f, 0.0f, 0.9f},
    {0.0f, 0.9f, 0.9f},   {0.3f, 0.3f, 0.9f},   {0.05f, 0.5f, 0.05f}, {0.5f, 0.5f, 0.95f}, {0.05f, 0.05f, 0.5f},
    {0.6f, 0.85f, 0.5f},  {0.9f, 0.9f, 0.4f},   {0.8f, 0.2f, 0.3f},  {0.5f, 0.1f, 0.6f},  {0.4f, 0.0f, 0.0f},
    {0.0f, 0.4f, 0.0f},   {0.0f, 0.0f, 0.4f},   {0.2f, 0.5f, 0.8f},  {0.95f, 0.95f, 0.95f},
}};

// Finds the nearest colour with a linear layer. The squared distance |x - p|² is |x|² - 2p·x +
// |p|², and |x|² is the same for each class, so the largest 2p·x - |p|² marks the nearest p. For
// the grey of class 0, its own score is 0.06 - 0.03 = 0.03, while class 1 scores 0.39 - 1.3325 =
// -0.9425.
QByteArray parsingNetwork()
{
    std::vector<float> weights, bias;
    for (const auto& p : kPalette) {
        // Pushed class by class with three channels each, which is the (outputs, inputs, height,
        // width) order of the {19, 3, 1, 1} shape declared for W.
        for (float c : p) weights.push_back(2 * c);
        bias.push_back(-(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    }
    Proto node;
    // The three inputs are positional for Conv: picture, weights, bias. Their names have to match
    // the graph input and the two initializers below, and "output" has to match the graph output,
    // or the graph does not connect.
    node.text(1, "input").text(1, "W").text(1, "B").text(2, "output").text(3, "classify").text(4, "Conv");
    // Makes one attribute holding a list of integers. The lambda's deduced return type drops the
    // reference that integer() gives, so a copy leaves it and not a reference to the local a.
    auto ints = [](const char* name, std::initializer_list<int64_t> values) {
        Proto a;
        a.text(1, name);
        for (int64_t v : values) a.integer(8, v);
        return a.integer(20, 7);  // INTS
    };
    // A 1×1 kernel with stride 1 and no padding keeps the picture's size, so each score column
    // belongs to exactly one input pixel and the output can be declared with the same inputSide.
    node.message(5, ints("kernel_shape", {1, 1})).message(5, ints("strides", {1, 1})).message(5, ints("pads", {0, 0, 0, 0}));
    Proto graph;
    graph.message(1, node).text(2, "parsing");
    graph.message(5, initializer("W", {19, 3, 1, 1}, weights));
    graph.message(5, initializer("B", {19}, bias));
    graph.message(11, Proto().text(1, "input").message(2, tensorType({1, 3, faceParsing::inputSide, faceParsing::inputSide})));
    graph.message(12, Proto().text(1, "output").message(2, tensorType({1, 19, faceParsing::inputSide, faceParsing::inputSide})));
    Proto model;
    // The outer ONNX model: format version 7, the producer's name, the graph, and operator set
    // version 11, which decides how the reader interprets Conv.
    model.integer(1, 7).text(2, "tolva-tests").message(7, graph).message(8, Proto().text(1, "").integer(2, 11));
    return model.bytes;
}

// A model folder holding the test network for the filter's lifetime.
class ModelFolder {
public:
    // Writes the file first and redirects TOLVA_MODEL_DIR afterwards, so an instance has to exist
    // before a filter loads its model. The content is used only when withModel is true; otherwise
    // the folder stays empty.
    explicit ModelFolder(bool withModel, const QByteArray& content = parsingNetwork())
    {
        if (withModel) {
            QFile file(QDir(dir_.path()).filePath(faceParsing::modelFileName));
            // A non-fatal check, because googletest's ASSERT macros return from the function and
            // cannot be used in a constructor.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        previous_ = qgetenv("TOLVA_MODEL_DIR");
        qputenv("TOLVA_MODEL_DIR", dir_.path().toUtf8());
    }
    // Runs before the members are destroyed, so the variable no longer names the temporary folder
    // when dir_ deletes it.
    ~ModelFolder() { qputenv("TOLVA_MODEL_DIR", previous_); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// Gives the palette entry as a paint colour. Rounding to eight bits moves a channel by less than
// 1/255, too little to change which palette colour is nearest.
QColor paletteColour(int cls)
{
    const auto& p = kPalette[size_t(cls)];
    return QColor::fromRgbF(p[0], p[1], p[2]);
}

// A face drawn in class colours inside box (top-left coordinates): skin
// ellipse, nose, teeth between upper and lower lip; every class area carries
// a fine ±3% texture so that smoothing shows.
void drawFace(QImage& photo, const QRect& box)
{
    // No pen and no antialiasing, so the parts have no blended borders and each pixel starts out
    // as one exact class colour.
    QPainter p(&photo);
    p.setPen(Qt::NoPen);
    // Positions and sizes are fractions of the box, which keeps the same layout for faces of
    // different size.
    auto part = [&](int cls, double x, double y, double w, double h, bool ellipse) {
        p.setBrush(paletteColour(cls));
        const QRectF r(box.x() + x * box.width(), box.y() + y * box.height(), w * box.width(), h * box.height());
        ellipse ? p.drawEllipse(r) : p.drawRect(r);
    };
    // The skin comes first because later parts paint over it. The mouth is three touching strips:
    // upper lip from 0.62 to 0.68 of the height, teeth to 0.74, lower lip to 0.80.
    part(1, 0.0, 0.0, 1.0, 1.0, true);
    part(10, 0.4, 0.35, 0.2, 0.2, false);
    part(12, 0.3, 0.62, 0.4, 0.06, false);
    part(11, 0.3, 0.68, 0.4, 0.06, false);
    part(13, 0.3, 0.74, 0.4, 0.06, false);
    // The painter has to finish before the loop below writes to the pixels through scanLine.
    p.end();
    // The seed is fixed, so each call draws the same noise sequence and two faces of equal size
    // get the same texture.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-7, 7);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        // Reading a line as QRgb needs a 32-bit format; the photos passed in are Format_ARGB32.
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = box.left(); x <= box.right(); ++x) {
            // One offset serves all three channels, so the texture changes brightness rather than
            // hue. At most 7/255, about 0.027 per channel, is far less than the distance between
            // the drawn classes, so each pixel keeps its class. The box's corners outside the
            // ellipse get noise as well.
            const int n = noise(random);
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
}

// The observation of a top-left box in a photo (normalised, bottom-left origin).
FaceObservation observation(const QRect& box, QSize photo, std::optional<double> yaw = {})
{
    // Turns the vertical axis over: a box at y 150 with height 260 in a 600-row photo ends 190
    // rows above the bottom edge, so its normalised y is 190/600. A yaw left out stays empty.
    const double w = photo.width(), h = photo.height();
    return {QRectF(box.x() / w, (h - box.y() - box.height()) / h, box.width() / w, box.height() / h), yaw};
}

// Mean absolute difference, per channel summed, over a rectangle.
double difference(const QImage& a, const QImage& b, const QRect& r)
{
    // A shift of n in all three channels counts as 3n, and alpha is not compared. The rectangle
    // has to lie inside both images and must not be empty, since its area is the divisor.
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (double(r.width()) * r.height());
}

// The middle part of a face's class area, away from its edges.
QRect inner(const QRect& box, double x, double y, double w, double h)
{
    // Four columns at each side and two rows at top and bottom are cut off, so blending at a class
    // border does not reach the measurement. An 80 by 15.6 lip strip leaves about 72 by 12 pixels.
    return QRectF(box.x() + x * box.width(), box.y() + y * box.height(), w * box.width(), h * box.height()).toRect().adjusted(4, 2, -4, -2);
}

// Fills the array in storage order. The callback gets the flat index, so in a row-major map of
// width w the column is i % w and the row i / w.
MultiArray classMap(std::vector<int> shape, const std::function<int32_t(size_t)>& value)
{
    MultiArray a(std::move(shape), MultiArray::DataType::int32);
    for (size_t i = 0; i < a.count(); ++i) a.data<int32_t>()[i] = value(i);
    return a;
}

}  // namespace

TEST(MultiArrayImage, ClassMasksAndScaling)
{
    // (512, 512) and (1, 256, 256) maps holding class (x + y) % 19.
    const MultiArray flat = classMap({512, 512}, [](size_t i) { return int32_t((i % 512 + i / 512) % 19); });
    const MultiArray single = classMap({1, 256, 256}, [](size_t i) { return int32_t((i % 256 + i / 256) % 19); });
    for (const MultiArray* map : {&flat, &single}) {
        SCOPED_TRACE(map->shapeText().toStdString());
        // The last argument picks class 11 out of the map: its pixels become 255 and those of the
        // other classes 0.
        const auto image = maskImage(*map, 0, 18, 11);
        ASSERT_TRUE(image.has_value());
        // The last dimension is the side in both shapes, with or without the leading 1.
        const int side = map->shape().back();
        ASSERT_EQ(image->size(), QSize(side, side));
        ASSERT_EQ(image->format(), QImage::Format_Grayscale8);
        // Mismatches are counted and checked once, so a broken mask gives one failure instead of
        // up to 262,144.
        int wrong = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                wrong += image->constScanLine(y)[x] != ((x + y) % 19 == 11 ? 255 : 0);
        EXPECT_EQ(wrong, 0);
    }

    // Class 0 selects nothing: plain scaling of each element type.
    struct Scale {
        MultiArray::DataType type;
        double value;
        uchar expected;
    };
    // Bounds 0 to 18 map to 0 to 255 and the fraction is cut, not rounded: 9 / 18 × 255 = 127.5
    // gives 127. A value below the lower bound, here -5, is held at 0.
    for (const Scale& s : {Scale{MultiArray::DataType::float64, 9.0, 127}, Scale{MultiArray::DataType::float32, 18.0, 255},
                           Scale{MultiArray::DataType::int32, 9, 127}, Scale{MultiArray::DataType::float32, -5.0, 0}}) {
        MultiArray a({2, 2}, s.type);
        for (size_t i = 0; i < 4; ++i) {
            if (s.type == MultiArray::DataType::float64) a.data<double>()[i] = s.value;
            else if (s.type == MultiArray::DataType::float32) a.data<float>()[i] = float(s.value);
            else a.data<int32_t>()[i] = int32_t(s.value);
        }
        const auto pixels = pixelBytes(a, 0, 18);
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(uchar(pixels->bytes[0]), s.expected) << int(s.type) << " " << s.value;
    }

    // Three channels: RGBA with opaque alpha; four channels keep their fourth.
    for (int channels : {3, 4}) {
        MultiArray rgb({channels, 2, 3}, MultiArray::DataType::float32);
        // Each channel has 2 × 3 = 6 elements, so i / 6 is the channel number. The channels hold
        // 0, 0.25, 0.5 and 0.75, which become 0, 63, 127 and 191 after the fraction is cut.
        for (size_t i = 0; i < rgb.count(); ++i) rgb.data<float>()[i] = float(i / 6) * 0.25f;
        const auto pixels = pixelBytes(rgb, 0, 1);
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(pixels->channels, 4);
        // The array stores one whole channel after another, while the bytes are interleaved, four
        // to a pixel.
        for (int p = 0; p < 6; ++p) {
            EXPECT_EQ(uchar(pixels->bytes[p * 4 + 0]), 0);
            EXPECT_EQ(uchar(pixels->bytes[p * 4 + 1]), 63);
            EXPECT_EQ(uchar(pixels->bytes[p * 4 + 2]), 127);
            EXPECT_EQ(uchar(pixels->bytes[p * 4 + 3]), channels == 3 ? 255 : 191);
        }
        EXPECT_EQ(renderedImage(rgb, 0, 1)->format(), QImage::Format_RGBA8888_Premultiplied);
    }
    // A channel index reads one channel; given axes read (H, W, C) arrays.
    MultiArray hwc({2, 2, 3}, MultiArray::DataType::float32);
    // With the channel last, i % 3 is the channel number. Axis 2 is named as the channel axis, so
    // channel 1 reads 1.0 at each of the four pixels: 1 / 2 × 255 = 127.5, cut to 127.
    for (size_t i = 0; i < hwc.count(); ++i) hwc.data<float>()[i] = float(i % 3);
    const auto green = pixelBytes(hwc, 0, 2, 1, MultiArrayAxes{2, 0, 1});
    ASSERT_TRUE(green.has_value());
    EXPECT_EQ(green->channels, 1);
    EXPECT_EQ(green->bytes, QByteArray(4, char(127)));
}

TEST(MultiArrayImage, RefusesWhatItCannotShow)
{
    struct Case {
        const char* name;
        MultiArray array;
        double min, max;
        std::optional<int> channel;
        std::optional<MultiArrayAxes> axes;
        const char* message;
    };
    // Axes and channels count from 0, so axis 3 of a three-dimensional array and channel 3 of
    // three are the first ones out of range. Equal bounds leave a range of zero, by which no value
    // can be scaled.
    const std::vector<Case> cases = {
        {"19 channels", MultiArray({19, 8, 8}, MultiArray::DataType::float32), 0, 18, {}, {}, "Expected channel dimension to have 1, 3, or 4 channels, got 19"},
        {"one dimension", MultiArray({8}, MultiArray::DataType::float32), 0, 18, {}, {}, "Cannot convert MLMultiArray of shape [8] to image"},
        {"axis beyond the shape", MultiArray({1, 8, 8}, MultiArray::DataType::float32), 0, 18, {}, MultiArrayAxes{0, 1, 3}, "Invalid axes"},
        {"channel out of range", MultiArray({3, 8, 8}, MultiArray::DataType::float32), 0, 18, 3, {}, "Channel 3 out of range"},
        {"float16", MultiArray({8, 8}, MultiArray::DataType::float16), 0, 18, {}, {}, "data type 65552"},
        {"equal bounds", MultiArray({8, 8}, MultiArray::DataType::float32), 5, 5, {}, {}, "Invalid bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        // Only this call runs under the capture, so the text found below comes from the conversion
        // itself.
        const auto pixels = pixelBytes(c.array, c.min, c.max, c.channel, c.axes);
        // This also ends the capture. It comes before the checks so that their own failure
        // messages reach the console.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(pixels.has_value());
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
}

TEST(GlamFilterGeometry, RegionsGrowAndShrinkAsStated)
{
    const QSizeF photo(1000, 800);
    // Growth: 20% of the width on each side, 60% of the height above and below, kept inside.
    GlamFilter::Face face({QRectF(0.4, 0.4, 0.1, 0.1), {}}, photo);
    // The vertical position is scaled but not turned over: 0.4 × 800 = 320 still counts from the
    // bottom, as in the observation. Growth then adds 20 on each side and 48 above and below,
    // giving 140 by 176.
    EXPECT_EQ(face.boundsOrig, QRectF(400, 320, 100, 80));
    EXPECT_EQ(face.boundsAdjusted, QRectF(380, 272, 140, 176));
    GlamFilter::Face edge({QRectF(0.0, 0.9, 0.1, 0.1), {}}, photo);
    // Grown freely, this region would run from x = -20 and up to y = 848. Clipping to the photo
    // leaves widths 0 to 120 and heights 672 to 800.
    EXPECT_EQ(edge.boundsAdjusted, QRectF(0, 672, 120, 128));

    struct Case {
        const char* name;
        std::vector<QRectF> boxes;
        // Growth that remains, as a share of the face's size for both sides together. It starts at
        // 0.4 of the width and 1.2 of the height.
        double widthAfter, heightAfter;  // of face 0
        bool stillCollides;
    };
    // A step takes 1/120 off the width growth or 0.025 off the height growth. Side by side, the
    // 20-pixel gap fits 10 pixels each, reached at 0.2 after 24 steps, and regions that only touch
    // count as apart. Stacked, the 24-pixel gap would need 0.3, below the floor of 0.6, so the
    // collision stays. For equal boxes 47 steps leave 1/120; a 48th would bring the width growth
    // to zero.
    const std::vector<Case> cases = {
        {"one face", {{0.4, 0.4, 0.1, 0.1}}, 0.4, 1.2, false},
        // Side by side, equal height, aligned: widths only, until apart.
        {"side by side", {{0.30, 0.4, 0.1, 0.1}, {0.42, 0.4, 0.1, 0.1}}, 0.4 - 24 * (1.0 / 120), 1.2, false},
        // One above the other within the same width: heights only, never below 0.6.
        {"stacked", {{0.4, 0.2, 0.1, 0.1}, {0.4, 0.33, 0.1, 0.1}}, 0.4, 1.2 - 24 * (0.6 / 24), true},
        // Same box twice: both shrink until the width reaches its floor.
        {"on top of each other", {{0.4, 0.4, 0.1, 0.1}, {0.4, 0.4, 0.1, 0.1}}, 0.4 - 47 * (1.0 / 120), 1.2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GlamFilter::Face> faces;
        for (const QRectF& b : c.boxes) faces.emplace_back(FaceObservation{b, {}}, photo);
        EXPECT_EQ(GlamFilter::shrinkCollisions(faces), c.stillCollides);
        // The tolerance allows for rounding that builds up when the growth is reduced in many
        // small steps.
        EXPECT_NEAR(faces[0].widthAdjustment, c.widthAfter, 1e-9);
        EXPECT_NEAR(faces[0].heightAdjustment, c.heightAfter, 1e-9);
        EXPECT_GE(faces[0].heightAdjustment, 0.6 - 1e-12);
        EXPECT_GE(faces[0].widthAdjustment, 0.0);
        if (!c.stillCollides && faces.size() == 2) {
            EXPECT_FALSE(faces[0].boundsAdjusted.intersects(faces[1].boundsAdjusted));
        }
    }
}

TEST(GlamFilterGeometry, DistanceAndFrontFaces)
{
    // The crop height is judged as a share of the height given second, here 100. Up to and
    // including 50% is long, above that up to and including 70% is middle, and anything larger is
    // short.
    struct Case {
        double cropHeight;
        GlamFilter::FaceDistance distance;
    };
    for (const Case& c : {Case{50, GlamFilter::FaceDistance::long_}, Case{50.1, GlamFilter::FaceDistance::middle},
                          Case{70, GlamFilter::FaceDistance::middle}, Case{70.1, GlamFilter::FaceDistance::short_}}) {
        EXPECT_EQ(GlamFilter::faceDistance(c.cropHeight, 100), c.distance) << c.cropHeight;
    }
    EXPECT_EQ(platform::fromRawValue<GlamFilter::FaceDistance>(QStringLiteral("middle")), GlamFilter::FaceDistance::middle);
    EXPECT_FALSE(platform::fromRawValue<GlamFilter::FaceDistance>(QStringLiteral("near")).has_value());
    // A missing yaw counts as facing front. The limit of 0.6 is itself already turned away.
    EXPECT_TRUE(GlamFilter::checkIfFrontFace({QRectF(), {}}));
    EXPECT_TRUE(GlamFilter::checkIfFrontFace({QRectF(), -0.59}));
    EXPECT_FALSE(GlamFilter::checkIfFrontFace({QRectF(), 0.6}));
}

namespace {

struct Scene {
    QImage photo;
    QRect frontal;  // top-left coordinates
    // Drawn exactly like the frontal face. Only a yaw in its observation makes it a turned one.
    QRect turned;
};

Scene twoFaces()
{
    // The boxes are 200 pixels apart and grow by 40 at each side, so their regions do not meet and
    // no shrinking is needed.
    Scene s{QImage(800, 600, QImage::Format_ARGB32), QRect(80, 150, 200, 260), QRect(480, 150, 200, 260)};
    s.photo.fill(paletteColour(0));
    drawFace(s.photo, s.frontal);
    drawFace(s.photo, s.turned);
    return s;
}

}  // namespace

TEST(GlamFilterRetouching, WithoutModelThePhotoComesBackUnchanged)
{
    // Both ways of having no usable model have to end alike: an empty folder, and a file that is
    // there but cannot be read as a network.
    for (const bool damagedFile : {false, true}) {
        SCOPED_TRACE(damagedFile ? "model file that is no model" : "no model file");
        ModelFolder folder(damagedFile, QByteArray("not an onnx model"));
        // Starts before loadModel, so the capture covers loading as well as the run on the face.
        testing_support::LogCapture log;
        const Scene s = twoFaces();
        GlamFilter filter;
        filter.loadModel();
        // A missing model is not an error for the caller: the result holds a picture, equal to the
        // input, and only the log tells of the failure.
        const auto out = filter.glamImage(s.photo, GlamFilter::GlamFilterOption(7), {observation(s.frontal, s.photo.size())}, 0.5f);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->size(), s.photo.size());
        EXPECT_EQ(difference(*out, s.photo, s.photo.rect()), 0.0);
        EXPECT_EQ(log.linesContaining(QStringLiteral("GlamFilter: ERROR could not load model/renderContext/device - ")).size(), 1);
        EXPECT_EQ(log.linesContaining(QStringLiteral("GlamFilter runModelOnFace: model/request not available, failing")).size(), 1);
    }
}

// Numbers in the filter's lines read as decimals, whole ones with ".0", and
// a float with its own digits (0.7, not the 0.699999988 of its double).
TEST(GlamFilterRetouching, LogLinesWriteTheirNumbersAsDecimals)
{
    ModelFolder folder(false);
    QImage photo(800, 600, QImage::Format_ARGB32);
    photo.fill(paletteColour(0));
    testing_support::LogCapture log;
    // Called directly for its log line. The second yaw line, 0.0, comes from the face without a
    // yaw that glamImage checks below.
    EXPECT_TRUE(GlamFilter::checkIfFrontFace({QRectF(), -0.59}));
    GlamFilter filter;
    filter.loadModel();
    // The box lies midway down the photo, 150 rows from top and bottom alike, so y=150.0 is
    // expected whichever edge is counted from.
    EXPECT_TRUE(filter.glamImage(photo, GlamFilter::GlamFilterOption(7), {observation(QRect(200, 150, 200, 300), photo.size())}, 0.7f));
    struct Case {
        const char* line;
        int count;
    };
    for (const Case& c : {Case{"GlamFilter checkIfFrontFace: yaw = -0.59", 1}, Case{"GlamFilter checkIfFrontFace: yaw = 0.0", 1},
                          Case{"GlamFilter: start, options = GlamFilterOption(rawValue: 7) intensity = 0.7", 1},
                          Case{"GlamFilter: Face x=200.0 y=150.0 has wF=0.4 hF=1.2", 1}}) {
        QStringList exact;
        // The text has to end the line as well. A search alone would also accept 0.75 where 0.7 is
        // meant, or 0.05 in place of 0.0.
        for (const QString& line : log.linesContaining(QString::fromLatin1(c.line)))
            if (line.endsWith(QString::fromLatin1(c.line))) exact << line;
        EXPECT_EQ(exact.size(), c.count) << c.line << "\n" << log.linesContaining(QStringLiteral("GlamFilter")).join("\n").toStdString();
    }
}

// The face module is found in the build's module folder and loaded once; a
// module or entry that is not there gives no function and says why.
TEST(FaceModule, LoadsOnceAndSaysWhyWhenItCannot)
{
    const QString file = QString::fromLatin1(faces::moduleFileName);
    ASSERT_FALSE(programModuleFile(file).isEmpty());
    QString error;
    void* entry = loadProgramModule(file, faces::moduleEntryName, &error);
    ASSERT_NE(entry, nullptr) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    // The same address as before shows that the second request gave the entry already found.
    EXPECT_EQ(loadProgramModule(file, faces::moduleEntryName), entry);
    const faces::Api* api = programModuleApi<faces::Api>(faces::moduleFileName, faces::moduleEntryName);
    ASSERT_NE(api, nullptr);
    std::string modelError;
    // A parser that cannot open its model gives null and puts the reason in the string passed in.
    EXPECT_EQ(api->openParser("/nonexistent/faceParsing.onnx", modelError), nullptr);
    EXPECT_FALSE(modelError.empty());

    struct Case {
        const char* module;
        const char* entryName;
        const char* said;
    };
    // The first case fails at finding the file. The second uses the real module, so only the
    // lookup of the entry can fail.
    for (const Case& c : {Case{"tolva-no-such-module.so", faces::moduleEntryName, "no module tolva-no-such-module.so"},
                          Case{faces::moduleFileName, "noSuchEntry", "noSuchEntry"}}) {
        SCOPED_TRACE(c.module);
        QString why;
        EXPECT_EQ(loadProgramModule(QString::fromLatin1(c.module), c.entryName, &why), nullptr);
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.said))) << why.toStdString();
    }
}

TEST(GlamFilterRetouching, RetouchesFrontFacesByClass)
{
    ModelFolder folder(true);
    const Scene s = twoFaces();
    // The yaw of 0.7 is beyond the 0.6 limit, so the second face is passed in but must be skipped.
    const std::vector<FaceObservation> faces = {observation(s.frontal, s.photo.size()), observation(s.turned, s.photo.size(), 0.7)};
    // Each call uses a new filter on the same photo, so the two options are judged separately. The
    // capture starts after loading and holds only the lines of the retouch.
    auto retouch = [&](GlamFilter::GlamFilterOption options) {
        GlamFilter filter;
        filter.loadModel();
        testing_support::LogCapture log;
        auto out = filter.glamImage(s.photo, options, faces, 0.5f);
        EXPECT_EQ(log.linesContaining(QStringLiteral("runModelOnFace")).size(), 0);
        EXPECT_EQ(log.linesContaining(QStringLiteral("GlamFilter: still has collision = false")).size(), 1);
        // A fatal check cannot return from a lambda that yields a value, so failure is passed on
        // as a null image for the caller to assert on.
        return out.value_or(QImage());
    };

    const QImage smoothed = retouch(GlamFilter::GlamFilterOption::skinSmoothing);
    ASSERT_FALSE(smoothed.isNull());
    const QRect f = s.frontal;
    // The texture alone averages 56/15, about 3.7 per channel, so flattening it completely would
    // give about 11. A threshold of 2 shows clear smoothing without fixing its strength.
    EXPECT_GT(difference(smoothed, s.photo, inner(f, 0.15, 0.2, 0.2, 0.15)), 2.0) << "skin (class 1) smoothed";
    EXPECT_GT(difference(smoothed, s.photo, inner(f, 0.4, 0.35, 0.2, 0.2)), 2.0) << "nose (class 10) smoothed";
    EXPECT_EQ(difference(smoothed, s.photo, inner(f, 0.3, 0.62, 0.4, 0.06)), 0.0) << "upper lip (class 12) untouched";
    EXPECT_EQ(difference(smoothed, s.photo, inner(f, 0.3, 0.74, 0.4, 0.06)), 0.0) << "lower lip (class 13) untouched";
    // Takes in 40 columns at each side and 100 rows above and below the box, so a change in the
    // grown region shows too. It begins at x = 440, well clear of the frontal face's region, which
    // ends at 320.
    EXPECT_EQ(difference(smoothed, s.photo, s.turned.adjusted(-40, -100, 40, 100)), 0.0) << "turned face left alone";

    const QImage teeth = retouch(GlamFilter::GlamFilterOption::teethFixing);
    ASSERT_FALSE(teeth.isNull());
    const QRect teethArea = inner(f, 0.3, 0.68, 0.4, 0.06);
    // Teeth are painted with a blue of about 102 against 230 in red and green, so less yellow
    // means more blue.
    const QRgb before = s.photo.pixel(teethArea.center()), after = teeth.pixel(teethArea.center());
    EXPECT_GT(qBlue(after), qBlue(before) + 20) << "yellow taken out of the teeth";
    EXPECT_EQ(difference(teeth, s.photo, inner(f, 0.15, 0.2, 0.2, 0.15)), 0.0) << "skin unchanged with teeth fixing only";
    EXPECT_EQ(difference(teeth, s.photo, inner(f, 0.3, 0.62, 0.4, 0.06)), 0.0);
}

// Blemish reduction by distance: near faces get it, far faces skip it, and a
// face without skin pixels is left as it was (smoothing skipped too).
TEST(GlamFilterRetouching, BlemishReductionFollowsDistance)
{
    ModelFolder folder(true);
    struct Case {
        const char* name;
        QRect face;   // in an 800×600 photo
        bool skin;    // drawn with class-1 skin
        GlamFilter::GlamFilterOption options;
        // The comparison is made at the centre pixel of the blemish.
        bool blemishReduced;
        bool regionUnchanged;
    };
    using O = GlamFilter::GlamFilterOption;
    // With the growth of 1.2 heights, clipped to the photo, the three skin faces cover 566, 374
    // and 264 of 600 rows: 94%, 62% and 44%, which is short, middle and long.
    const std::vector<Case> cases = {
        {"short face", QRect(300, 150, 200, 260), true, O::skinFixing, true, false},
        {"middle face", QRect(300, 200, 160, 170), true, O::skinFixing, true, false},
        {"long face", QRect(300, 200, 100, 120), true, O::skinFixing, false, true},
        {"near face without skin", QRect(300, 150, 200, 260), false, O::skinFixing | O::skinSmoothing, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage photo(800, 600, QImage::Format_ARGB32);
        photo.fill(paletteColour(0));
        drawFace(photo, c.face);
        // Covers the whole box with the nose class, mouth and texture included, so no class 1
        // pixel is left. The nose is smoothed on an ordinary face, which makes the unchanged
        // result here depend on the missing skin.
        if (!c.skin) {
            QPainter p(&photo);
            p.setPen(Qt::NoPen);
            p.setBrush(paletteColour(10));
            p.drawRect(c.face);
        }
        // A reddish blemish on the cheek, still nearest to the skin colour.
        const QPoint blemish = c.face.topLeft() + QPoint(c.face.width() / 4, c.face.height() / 3);
        // Painted after the noise, so the spot is flat. Its red of about 237 stands against about
        // 217 in the skin, and the check below asks for a drop of more than 5.
        if (c.skin) {
            QPainter p(&photo);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(0.93, 0.5, 0.45));
            p.drawEllipse(QPointF(blemish), 4, 4);
        }
        GlamFilter filter;
        filter.loadModel();
        const auto out = filter.glamImage(photo, c.options, {observation(c.face, photo.size())}, 0.5f);
        ASSERT_TRUE(out.has_value());
        const int redBefore = qRed(photo.pixel(blemish)), redAfter = qRed(out->pixel(blemish));
        if (c.blemishReduced) {
            EXPECT_LT(redAfter, redBefore - 5);
        } else {
            EXPECT_EQ(redAfter, redBefore);
        }
        if (c.regionUnchanged) {
            EXPECT_EQ(difference(*out, photo, photo.rect()), 0.0);
        }
    }
}

// The forms the still pipeline takes: a grey matte of the image's size, and
// the retouch with top-left face rectangles.
TEST(PersonSegmentationService, MatteOfAnUprightImage)
{
    // Uses the model folder as it is set, without a ModelFolder of its own, so a machine without
    // the segmentation model skips the test instead of failing it.
    if (platform::ml::modelFile(platform::ml::PersonSegmenter::squareModelName).isEmpty())
        GTEST_SKIP() << "segmentation model not installed in " << platform::ml::modelFolder().toStdString()
                     << " (scripts/bootstrap.sh installs it)";
    const auto picture = testsupport::personPicture(cv::Size(400, 300), testsupport::FigureBackground::plainGrey);
    cv::Mat rgb;
    // OpenCV keeps pixels as blue, green, red, while Format_RGB888 reads them as red, green, blue.
    cv::cvtColor(picture.bgr, rgb, cv::COLOR_BGR2RGB);
    // The image uses the matrix's memory without copying it, so rgb has to live as long as image.
    // The step is passed because matrix rows need not have the alignment QImage assumes.
    const QImage image(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888);
    const auto matte = segmentedPersonMatte(image);
    ASSERT_TRUE(matte.has_value());
    EXPECT_EQ(matte->size(), image.size());
    EXPECT_EQ(matte->format(), QImage::Format_Grayscale8);
    EXPECT_GT(qGray(matte->pixel(200, 250)), 235) << "figure's chest";
    EXPECT_LT(qGray(matte->pixel(10, 10)), 20) << "background corner";

    // A plain grey picture without a figure gives no matte at all, rather than a black one.
    QImage empty(400, 300, QImage::Format_RGB32);
    empty.fill(Qt::gray);
    EXPECT_FALSE(segmentedPersonMatte(empty).has_value());
}

TEST(PersonSegmentationService, RetouchTakesTopLeftRectangles)
{
    ModelFolder folder(true);
    const Scene s = twoFaces();
    // Takes the option bits as a plain number and the rectangle in pixels from the top left, so no
    // observation is built here.
    const auto out = glamRetouch(s.photo, quint32(GlamFilter::GlamFilterOption::teethFixing), {QRectF(s.frontal)}, 0.5f);
    ASSERT_TRUE(out.has_value());
    const QPoint teeth = inner(s.frontal, 0.3, 0.68, 0.4, 0.06).center();
    EXPECT_GT(qBlue(out->pixel(teeth)), qBlue(s.photo.pixel(teeth)) + 20);
    // The second face is in the photo but not in the list, so its teeth must keep their exact
    // colour.
    const QPoint other = inner(s.turned, 0.3, 0.68, 0.4, 0.06).center();
    EXPECT_EQ(out->pixel(other), s.photo.pixel(other));
}
