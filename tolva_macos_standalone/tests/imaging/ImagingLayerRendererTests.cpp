/*
 * Renders small templates of colour, photo, media and sticker layers and checks the resulting
 * pixels, extents, cache counts and log lines. The helpers build layers whose origin and size are
 * fractions of the canvas, and the fixture's render() passes them to the renderer and turns the
 * result into a bitmap. The renderer is one shared object, so its cache, the file lookup and the
 * screen scale outlive a test; the fixture sets or restores them around each one. A photo layer
 * finds its picture through that lookup, so addFile() has to run before the template is rendered.
 */
#include "imaging/LayerRenderer.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/imaging/ImageCodec.h"
#include "ImagingTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using testing_support::LogCapture;
using Method = LayerRenderer::ResizeMethod;
using Behavior = LayerResizingBehavior;
using Media = LayerRenderer::MediaDataContainer;

namespace {

// An origin and size left empty make the layer cover the whole canvas, which is how the
// backgrounds below are built.
template <class L>
L framed(std::optional<QPointF> origin, std::optional<QSizeF> size) {
    L layer;
    layer.origin = origin;
    layer.size = size;
    return layer;
}
ColorLayer colour(QColor c, std::optional<QPointF> origin = {}, std::optional<QSizeF> size = {}) {
    auto layer = framed<ColorLayer>(origin, size);
    layer.color = Color(c);
    return layer;
}
// The order decides which medium fills the slot; the slot's place in the layer list does not.
MediaLayer mediaSlot(qint64 order, Behavior behavior, std::optional<QPointF> origin = {}, std::optional<QSizeF> size = {}) {
    auto layer = framed<MediaLayer>(origin, size);
    layer.order = order;
    layer.resizingBehavior = behavior;
    return layer;
}
// The path is a key for the fixture's lookup, not a file name on disk.
PhotoLayer photo(QString path, Behavior behavior, std::optional<QPointF> origin = {}, std::optional<QSizeF> size = {}) {
    auto layer = framed<PhotoLayer>(origin, size);
    layer.storagePath = path;
    layer.resizingBehavior = behavior;
    return layer;
}
QImage solid(QSize size, QColor c) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}
// Horizontal bands from top to bottom.
QImage bands(QSize size, std::vector<QColor> colours) {
    QImage img(size, QImage::Format_ARGB32);
    // Integer division gives each colour its rows: with 200 rows and three colours, rows 0 to 66
    // take the first, 67 to 133 the second and 134 to 199 the third.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) img.setPixelColor(x, y, colours[size_t(y * int(colours.size()) / size.height())]);
    return img;
}
QByteArray png(const QImage& img) { return *platform::encodePng(img); }

// Alpha is compared too, so a transparent pixel does not pass for an opaque colour.
bool near(QRgb p, QColor c, int tolerance = 6) {
    return std::abs(qRed(p) - c.red()) <= tolerance && std::abs(qGreen(p) - c.green()) <= tolerance &&
           std::abs(qBlue(p) - c.blue()) <= tolerance && std::abs(qAlpha(p) - c.alpha()) <= tolerance;
}

class Renderer : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Maps a template path to the file written for it. A path that is absent here plays the part
    // of an asset not yet downloaded.
    QHash<QString, QString> files;
    LayerRenderer& renderer = LayerRenderer::shared();

    void SetUp() override {
        // Tests reuse names such as bg.png for different pictures, so an entry kept from an
        // earlier test could be drawn in place of the new file.
        renderer.clearCache();
        // The lookup holds a pointer to this fixture, so TearDown has to take it out before the
        // fixture is destroyed.
        LocalAssetSeam::setLocalUrlLookup([this](const QString& path) -> std::optional<QUrl> {
            if (!files.contains(path)) return std::nullopt;
            return QUrl::fromLocalFile(files.value(path));
        });
    }
    void TearDown() override {
        LocalAssetSeam::setLocalUrlLookup({});
        // mainScreenScale() hands out the stored function by reference, and one test replaces it.
        // Without this the later tests would inherit its scale of 2.
        LayerRenderer::mainScreenScale() = [] { return 1.0; };
    }
    // The file goes directly into the temporary folder, so the path must be a plain name without
    // directories. A failed assertion leaves only this function, not the calling test.
    void addFile(const QString& path, const QByteArray& bytes) {
        QFile f(dir.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        files.insert(path, f.fileName());
    }
    // Renders without sharpening at scale 1, so a canvas unit is one pixel. An empty result means
    // that the renderer refused the template.
    std::optional<QImage> render(const std::vector<LayerContainer>& layers, const std::vector<Media>& media = {},
                                 QSizeF size = {200, 100}, Method method = Method::vImage, bool fromTop = false) {
        auto image = renderer.renderToCIImage(layers, media, method, std::nullopt, std::nullopt, size, 1.0, fromTop);
        if (!image) return std::nullopt;
        // Checked on each successful render, so layers that reach past the canvas must not enlarge
        // the picture.
        EXPECT_EQ(image->extent(), QRectF(QPointF(0, 0), size));
        return image->render();
    }
};

}  // namespace

TEST_F(Renderer, PlacementRotationAboutTheTopLeftCornerAndAlpha) {
    // The layer is 50 by 50 pixels with its corner at (100, 0). After a clockwise quarter turn it
    // covers x from 50 to 100, so (75, 25) is red and its unturned place at (125, 25) stays white.
    auto turned = colour(Qt::red, QPointF(0.5, 0), QSizeF(0.25, 0.5));
    turned.rotation = 90;
    auto half = colour(Qt::blue, QPointF(0, 0.5), QSizeF(0.25, 0.5));
    half.alpha = 0.5;
    auto px = render({colour(Qt::white), turned, half, colour(Qt::green, QPointF(0.75, 0.5), QSizeF(0.25, 0.5))});
    ASSERT_TRUE(px);
    // Turned clockwise about (100, 0): it lies left of x = 100.
    EXPECT_TRUE(near(px->pixel(75, 25), Qt::red));
    EXPECT_TRUE(near(px->pixel(125, 25), Qt::white));
    // Blue at half alpha over white leaves half of the white's red and green, about 127, and full
    // blue.
    EXPECT_TRUE(near(px->pixel(25, 75), QColor(127, 127, 255), 3));
    EXPECT_TRUE(near(px->pixel(175, 75), Qt::green));
    EXPECT_TRUE(near(px->pixel(140, 75), Qt::white));
}

TEST_F(Renderer, MediaSlotsAreNumberedByDistinctOrders) {
    addFile("bg.png", png(solid({20, 10}, Qt::white)));
    const std::vector<LayerContainer> sameOrder{photo("bg.png", Behavior::scaleToFill), mediaSlot(1, Behavior::scaleToFill, QPointF(0, 0), QSizeF(0.5, 1)),
                                                mediaSlot(1, Behavior::scaleToFill, QPointF(0.5, 0), QSizeF(0.5, 1))};
    // One medium is enough for both slots because they share order 1.
    const Media red{{}, solid({10, 10}, Qt::red), {}, {}, false};
    const Media blue{{}, solid({10, 10}, Qt::blue), {}, {}, false};
    auto px = render(sameOrder, {red});
    ASSERT_TRUE(px);
    EXPECT_TRUE(near(px->pixel(50, 50), Qt::red));
    EXPECT_TRUE(near(px->pixel(150, 50), Qt::red));
    {
        LogCapture log;
        // One distinct order against two media: the count must match exactly, and a surplus medium
        // refuses the whole template.
        EXPECT_FALSE(render(sameOrder, {red, blue}));
        EXPECT_EQ(log.linesContaining("LayerRenderer ERROR: wrong media count, 1 != 2").size(), 1);
    }
    // Orders 10 and 5: index 0 belongs to 5 whatever the stored order.
    auto apart = render({mediaSlot(10, Behavior::scaleToFill, QPointF(0, 0), QSizeF(0.5, 1)),
                         mediaSlot(5, Behavior::scaleToFill, QPointF(0.5, 0), QSizeF(0.5, 1))},
                        {red, blue});
    ASSERT_TRUE(apart);
    EXPECT_TRUE(near(apart->pixel(50, 50), Qt::blue));
    EXPECT_TRUE(near(apart->pixel(150, 50), Qt::red));
}

TEST_F(Renderer, InvalidTemplatesGiveNothingWithTheirLogLines) {
    addFile("bg.png", png(solid({4, 4}, Qt::white)));
    const struct {
        const char* name;
        std::vector<LayerContainer> layers;
        // Expected number of lines for each text. The 0 in the first case shows that a bad first
        // layer ends the check before later layers are looked at, while the second case reports
        // both of its dynamic layers.
        std::vector<std::pair<const char*, int>> lines;
    } cases[] = {
        {"video first", {VideoLayer{}, colour(Qt::red), LiveviewLayer{}},
         {{"LayerRenderer ERROR: invalid first layer type of video", 1}, {"contains dynamic layer", 0}}},
        {"dynamic inside", {colour(Qt::red), VideoLayer{}, LiveviewLayer{}}, {{"LayerRenderer ERROR: contains dynamic layer", 2}}},
        {"empty path", {colour(Qt::red), photo("", Behavior::none)}, {{"LayerRenderer ERROR: photoLayer.storagePath missing", 1}}},
        {"not downloaded", {photo("elsewhere.png", Behavior::none), photo("bg.png", Behavior::none)},
         {{"LayerRenderer WARNING: photoLayer not downloaded yet", 1}}},
        {"no layers", {}, {}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(renderer.renderToCIImage(c.layers, {}, Method::vImage, {}, {}, {200, 100}, 1.0)) << c.name;
        for (const auto& [text, count] : c.lines) EXPECT_EQ(log.linesContaining(text).size(), count) << c.name << ": " << text;
    }
    // A canvas of zero by zero gives nothing, but one with a single zero side still gives an image
    // whose extent is empty.
    EXPECT_FALSE(renderer.renderToCIImage({colour(Qt::red)}, {}, Method::vImage, {}, {}, {0, 0}, 1.0));
    auto thin = renderer.renderToCIImage({colour(Qt::red)}, {}, Method::vImage, {}, {}, {0, 500}, 1.0);
    ASSERT_TRUE(thin);
    EXPECT_TRUE(thin->extent().isEmpty());
    // Negative and undefined sizes are refused, and so is one of 10^12 pixels, before a bitmap of
    // that size is asked for.
    for (QSizeF bad : {QSizeF(-10, 10), QSizeF(qQNaN(), 10), QSizeF(1e6, 1e6)})
        EXPECT_FALSE(renderer.renderToCIImage({colour(Qt::red)}, {}, Method::vImage, {}, {}, bad, 1.0)) << bad.width();
}

TEST_F(Renderer, FillCropsKeepTheCentreOrTheTopAndFitAnchorsBottomLeft) {
    // A 100 x 200 medium in a 100 x 100 slot: red, green, blue bands.
    const QImage tall = bands({100, 200}, {Qt::red, Qt::green, Qt::blue});
    // Runs each method with both anchors, and with the medium as a bitmap and as encoded bytes,
    // since the method and the source together decide which crop applies.
    for (Method method : {Method::vImage, Method::ciImageAffineTransform, Method::uiImageRenderer}) {
        for (bool fromTop : {false, true}) {
            for (bool asBytes : {false, true}) {
                Media medium;
                if (asBytes) medium.data = png(tall);
                else medium.cgImage = tall;
                auto px = render({mediaSlot(0, Behavior::scaleAspectFill)}, {medium}, {100, 100}, method, fromTop);
                ASSERT_TRUE(px);
                // The redraw crops centred itself; bytes without a bitmap are scaled by transform.
                const bool top = fromTop && (method != Method::uiImageRenderer || asBytes);
                SCOPED_TRACE(rawValue(method).toStdString() + (fromTop ? " top" : " centre") + (asBytes ? " bytes" : ""));
                // The slot shows 100 of the 200 rows at scale 1. Centred, these are rows 50 to
                // 149, so the probes at 5, 50 and 95 read rows 55, 100 and 145: red, green, blue.
                // From the top they read rows 5, 50 and 95: red, red, green.
                EXPECT_TRUE(near(px->pixel(50, 5), Qt::red));
                EXPECT_TRUE(near(px->pixel(50, 50), top ? Qt::red : Qt::green));
                EXPECT_TRUE(near(px->pixel(50, 95), top ? Qt::green : Qt::blue));
            }
        }
    }
    // No resizing: a 30 x 30 photo keeps its size at the slot's bottom-left corner.
    addFile("small.png", png(solid({30, 30}, Qt::red)));
    // The slot is 50 by 50 pixels at the top left of the canvas. Anchored at its bottom left, the
    // photo covers x 0 to 30 and y 20 to 50, so (15, 10) and (40, 35) show the background.
    auto px = render({colour(Qt::white), photo("small.png", Behavior::none, QPointF(0, 0), QSizeF(0.25, 0.5))});
    ASSERT_TRUE(px);
    EXPECT_TRUE(near(px->pixel(15, 35), Qt::red));
    EXPECT_TRUE(near(px->pixel(15, 10), Qt::white));
    EXPECT_TRUE(near(px->pixel(40, 35), Qt::white));
}

TEST_F(Renderer, BitmapScalingSizes) {
    // Fitting takes the smaller of the two ratios and filling the larger: for 4000 by 3000 in 1000
    // by 1000 these are 0.25 and 1/3, giving 1000 by 750 and 1333.3 by 1000. With a zero side no
    // ratio is usable: filling 0 by 0 keeps the bitmap's size, and fitting 0 by 500 returns the
    // slot's.
    const struct {
        QSize bitmap;
        Behavior behavior;
        QSizeF slot, expected;
    } cases[] = {
        {{4000, 3000}, Behavior::scaleAspectFit, {1000, 1000}, {1000, 750}},
        {{3000, 4000}, Behavior::scaleAspectFit, {1000, 1000}, {750, 1000}},
        {{4000, 3000}, Behavior::scaleAspectFill, {1000, 1000}, {4000.0 / 3, 1000}},
        {{4000, 3000}, Behavior::scaleAspectFill, {0, 0}, {4000, 3000}},
        {{4000, 3000}, Behavior::scaleAspectFit, {0, 500}, {0, 500}},
        {{4000, 3000}, Behavior::scaleToFill, {10, 20}, {10, 20}},
    };
    for (const auto& c : cases) {
        const QSizeF got = LayerRenderer::scaledBitmapSize(c.bitmap, c.behavior, c.slot);
        EXPECT_NEAR(got.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(got.height(), c.expected.height(), 1e-9);
    }
}

TEST_F(Renderer, ATemplateImageIsReadOncePerSlotSizeAndBehaviour) {
    addFile("frame.png", png(solid({40, 20}, Qt::blue)));
    auto layersAt = [](QSizeF size, Behavior b) {
        return std::vector<LayerContainer>{colour(Qt::white), photo("frame.png", b, QPointF(0, 0), size)};
    };
    ASSERT_TRUE(render(layersAt({0.5, 0.5}, Behavior::scaleToFill)));
    // Only the photo is counted; the colour layer leaves no entry.
    EXPECT_EQ(renderer.cachedImageCount(), 1);
    // The file is gone: the same slot still draws from the cache, another slot cannot.
    QFile::remove(files.value("frame.png"));
    // A different method still finds the entry, so the method is not part of what tells cached
    // images apart.
    auto again = render(layersAt({0.5, 0.5}, Behavior::scaleToFill), {}, {200, 100}, Method::ciImageAffineTransform);
    ASSERT_TRUE(again);
    EXPECT_TRUE(near(again->pixel(50, 25), Qt::blue));
    LogCapture log;
    // Each pair changes one thing against the cached slot, first the size, then the behaviour, and
    // either is enough to need the deleted file again.
    for (auto [size, behavior] : {std::pair{QSizeF(0.25, 0.5), Behavior::scaleToFill}, std::pair{QSizeF(0.5, 0.5), Behavior::scaleAspectFit}}) {
        auto missing = render(layersAt(size, behavior));
        ASSERT_TRUE(missing);
        // A photo that cannot be read is left out and logged, while the other layers are still
        // drawn.
        EXPECT_TRUE(near(missing->pixel(20, 20), Qt::white));
    }
    EXPECT_EQ(log.linesContaining("LayerRenderer ERROR: generateCIImageFromLayer failed for type=photo").size(), 2);
    // The two failed reads were not stored, so the count is still that of the first render.
    EXPECT_EQ(renderer.cachedImageCount(), 1);
    renderer.clearCache();
    EXPECT_EQ(renderer.cachedImageCount(), 0);
}

TEST_F(Renderer, MirroredMediaEmptyMediaAndScreenScale) {
    // Red on the left and blue on the right, so mirroring shows as swapped halves. At 1200 by 100
    // it is scaled down ten times into the canvas of 120 by 10.
    QImage halves = solid({1200, 100}, Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 600; x < 1200; ++x) halves.setPixel(x, y, qRgb(0, 0, 255));
    Media mirrored{{}, halves, {}, {}, true};
    auto px = render({mediaSlot(0, Behavior::scaleToFill)}, {mirrored}, {120, 10}, Method::ciImageAffineTransform);
    ASSERT_TRUE(px);
    EXPECT_TRUE(near(px->pixel(10, 5), Qt::blue));
    EXPECT_TRUE(near(px->pixel(110, 5), Qt::red));
    {
        LogCapture log;
        // A medium with neither bitmap nor bytes still counts towards the number of media. Its
        // slot stays empty and the background shows through.
        auto empty = render({colour(Qt::white), mediaSlot(0, Behavior::scaleToFill)}, {Media{}});
        ASSERT_TRUE(empty);
        EXPECT_TRUE(near(empty->pixel(50, 50), Qt::white));
        EXPECT_EQ(log.linesContaining("generateCIImageFromLayer failed for type=media").size(), 1);
    }
    LayerRenderer::mainScreenScale() = [] { return 2.0; };
    // A scale of 0 stands for the screen's, here 2, so 200 by 100 becomes 400 by 200. A scale
    // given explicitly is used as it is, whatever the screen has.
    for (auto [scale, extent] : {std::pair{0.0, QRectF(0, 0, 400, 200)}, std::pair{1.0, QRectF(0, 0, 200, 100)}, std::pair{3.0, QRectF(0, 0, 600, 300)}}) {
        auto image = renderer.renderToCIImage({colour(Qt::red)}, {}, Method::vImage, {}, {}, {200, 100}, scale);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), extent);
    }
}

TEST_F(Renderer, SharpeningOnlyWithAPositiveIntensityAndARadius) {
    const std::vector<LayerContainer> layers{colour(Qt::darkGray), colour(Qt::lightGray, QPointF(0.5, 0), QSizeF(0.5, 1))};
    // The reference is rendered with neither radius nor intensity, so a case that must not sharpen
    // has to match it pixel for pixel.
    const QImage plain = *renderer.renderToCIImage(layers, {}, Method::vImage, {}, {}, {200, 100}, 1.0)->render();
    const struct {
        std::optional<double> radius, intensity;
        bool sharpened;
    } cases[] = {{2.5, 0.5, true}, {2.5, 0.0, false}, {2.5, -1.0, false}, {{}, 0.5, false}, {2.5, {}, false}};
    for (const auto& c : cases) {
        const QImage out = *renderer.renderToCIImage(layers, {}, Method::vImage, c.radius, c.intensity, {200, 100}, 1.0)->render();
        // The -9 in the message stands for a value that was left out.
        EXPECT_EQ(out != plain, c.sharpened) << c.radius.value_or(-9) << " " << c.intensity.value_or(-9);
        // The edge is at x = 100, with the darker grey on its left. Sharpening pushes x = 98
        // further down and x = 101 further up, while x = 20 is too far from the edge to change.
        if (c.sharpened) {
            // Overshoot on both sides of the edge, flat areas untouched.
            EXPECT_LT(qRed(out.pixel(98, 50)), qRed(plain.pixel(98, 50)));
            EXPECT_GT(qRed(out.pixel(101, 50)), qRed(plain.pixel(101, 50)));
            EXPECT_EQ(out.pixel(20, 50), plain.pixel(20, 50));
        }
    }
}

TEST_F(Renderer, StickerViewsBecomeLayersThatRenderWhereShown) {
    QTransform turnedAndDoubled;
    // The scale is added after the rotation but acts first on the sticker's own points, so 100 by
    // 50 becomes 200 by 100 and is then turned by 30 degrees.
    turnedAndDoubled.rotate(30);
    turnedAndDoubled.scale(2, 2);
    const LayerRenderer::StickerView view{turnedAndDoubled, QSizeF(100, 50), QPointF(300, 200), 0.8};
    // Without a canvas size the fractions cannot be worked out, so no layers come back.
    EXPECT_TRUE(LayerRenderer::stickerLayers({view}, std::nullopt).empty());
    EXPECT_TRUE(LayerRenderer::stickerLayers({}, QSizeF(800, 600)).empty());
    const auto layers = LayerRenderer::stickerLayers({view}, QSizeF(800, 600));
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_NEAR(*layers[0].rotation, 30, 1e-9);
    // The layer's size is that of the doubled but unturned sticker as a share of the canvas; the
    // turn is kept apart in rotation.
    EXPECT_NEAR(layers[0].size->width(), 200.0 / 800, 1e-9);
    EXPECT_NEAR(layers[0].size->height(), 100.0 / 600, 1e-9);
    EXPECT_EQ(layers[0].alpha, 0.8);
    // Drawn as an opaque colour with the sticker's frame.
    auto sticker = colour(Qt::red, layers[0].origin, layers[0].size);
    sticker.rotation = layers[0].rotation;
    auto px = render({colour(Qt::white), sticker}, {}, {800, 600});
    ASSERT_TRUE(px);
    // Turns an offset by 30 degrees and adds the centre (300, 200). The point (95, 45) lands at
    // (359, 286), below the unturned box, which ends at y = 250, so it is red only if the rotation
    // was applied.
    auto at = [&](double lx, double ly) {  // a point of the sticker's own frame, from its centre
        const double a = M_PI / 6;
        return px->pixel(int(300 + lx * std::cos(a) - ly * std::sin(a)), int(200 + lx * std::sin(a) + ly * std::cos(a)));
    };
    EXPECT_TRUE(near(at(0, 0), Qt::red));
    EXPECT_TRUE(near(at(95, 45), Qt::red));    // outside the unturned box
    EXPECT_TRUE(near(at(-95, -45), Qt::red));
    EXPECT_TRUE(near(at(0, 60), Qt::white));   // beyond the doubled height
    EXPECT_TRUE(near(at(110, 0), Qt::white));  // beyond the doubled width
}

TEST_F(Renderer, AMediumOnlyReadableStraightFromItsBytesIsDrawnByEveryMethod) {
    // An 8 x 8 CMYK JPEG: the JPEG codec cannot turn it into RGB, a direct
    // read of the bytes can.
    const QByteArray cmyk = QByteArray::fromBase64(
    "/9j/7gAOQWRvYmUAZAAAAAAC/9sAQwAQCwwODAoQDg0OEhEQExgoGhgWFhgxIyUdKDozPTw5Mzg3QEhcTkBEV0U3OFBtUVdfYmdo"
    "Zz5NcXlwZHhcZWdj/9sAQwEREhIYFRgvGhovY0I4QmNjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
    "Y2NjY2Nj/8AAFAgACAAIBAERAAIRAQMRAQQRAP/EAB8AAAEFAQEBAQEBAAAAAAAAAAABAgMEBQYHCAkKC//EALUQAAIBAwMCBAMF"
    "BQQEAAABfQECAwAEEQUSITFBBhNRYQcicRQygZGhCCNCscEVUtHwJDNicoIJChYXGBkaJSYnKCkqNDU2Nzg5OkNERUZHSElKU1RV"
    "VldYWVpjZGVmZ2hpanN0dXZ3eHl6g4SFhoeIiYqSk5SVlpeYmZqio6Slpqeoqaqys7S1tre4ubrCw8TFxsfIycrS09TV1tfY2drh"
    "4uPk5ebn6Onq8fLz9PX29/j5+v/EAB8BAAMBAQEBAQEBAQEAAAAAAAABAgMEBQYHCAkKC//EALURAAIBAgQEAwQHBQQEAAECdwAB"
    "AgMRBAUhMQYSQVEHYXETIjKBCBRCkaGxwQkjM1LwFWJy0QoWJDThJfEXGBkaJicoKSo1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2Rl"
    "ZmdoaWpzdHV2d3h5eoKDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uLj5OXm5+jp"
    "6vLz9PX29/j5+v/aAA4EAQACEQMRBAAAPwD0CgDz+v/Z");
    // Makes sure the ordinary decoder refuses these bytes, because otherwise the loop would not
    // reach the direct read it is meant to exercise.
    ASSERT_FALSE(platform::decodeImage(cmyk));
    for (Method method : {Method::vImage, Method::ciImageAffineTransform, Method::uiImageRenderer}) {
        SCOPED_TRACE(int(method));
        const Media medium{cmyk, {}, {}, {}, false};
        // Calls the step for a single layer directly, so no canvas, background or media count
        // takes part.
        const auto picture = renderer.generateCIImageFromLayer(mediaSlot(0, Behavior::scaleToFill), &medium, {},
                                                               Behavior::scaleToFill, method, QSizeF(32, 16));
        ASSERT_TRUE(picture);
        // The 8 by 8 picture is stretched to the slot's 32 by 16 by each method. Only the size is
        // checked, not the colours of the conversion.
        EXPECT_EQ(picture->extent(), QRectF(0, 0, 32, 16));
        const auto drawn = picture->render();
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->size(), QSize(32, 16));
    }
}
