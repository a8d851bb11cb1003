/*
 * Tests the numbered looks from their filter objects up to the live view that applies them to
 * frames. A probe filter with its own registered fragment stands in for a real look, so the tests
 * can see which textures, parameters and pixels reach a kernel. The probe result is a global that
 * the fragment overwrites, so a test registers the fragment, renders the output to a bitmap and
 * only then reads it. LiveviewProcessor and MTFilterManager are shared objects, and tests that
 * depend on their state set it up or put it back themselves.
 */
#include "imaging/ImageFilter.h"
#include "imaging/LiveviewProcessor.h"
#include "imaging/MTFilter.h"
#include "imaging/MTFilterManager.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

using namespace tolva;
using Type = ImageFilter::FilterType;

namespace {

// A look whose fragment records what it was given and copies its input.
struct Probe {
    std::vector<QSize> textureSizes;
    std::map<QString, float> parameters;
    QRgb firstInputPixel = 0;
};
// Global because the registered fragment captures nothing and has no other way to hand its
// findings to a test.
Probe probe;

// A filter whose texture list the test sets through names before asking for outputImage(). The
// fragment name must equal the one used in registerProbe().
class ProbeFilter : public MTFilter {
public:
    QList<QPair<QString, QString>> names;
    QString fragmentFunctionName() const override { return QStringLiteral("TestProbeFragment"); }
    QList<QPair<QString, QString>> lookupImageNames() const override { return names; }
};

void registerProbe() {
    platform::KernelRegistry::registerFragment(QStringLiteral("TestProbeFragment"), [](const platform::FragmentArguments& a) {
        // Starting from an empty probe matters because the sizes are appended; without it a second
        // render would still show the textures of the first.
        probe = {};
        for (const QImage& t : a.textures) probe.textureSizes.push_back(t.size());
        probe.parameters = a.parameters;
        // One pixel is enough, since the test that reads this value fills its source with a single
        // colour.
        probe.firstInputPixel = a.input.pixel(0, 0);
        a.output.fill(Qt::black);
    });
}

// Red grows to the right, green downwards and blue along both, which gives the looks many
// different colours to change. Both sides must be at least 2, as w - 1 and h - 1 are divisors. In
// a 64 by 48 picture, pixel (32, 24) becomes 129, 130, 129.
QImage gradient(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h - 2)));
    return img;
}

}  // namespace

TEST(NumberedLooks, EachLookNamesItsFragmentAndChangesColoursKeepingSizeAndAlpha) {
    // The number in a fragment's name need not match the look: filter3b runs Filter8Fragment with
    // the filter8 textures. The pairs are compared as lists, so their written order counts here
    // too.
    const struct {
        Type look;
        const char* fragment;
        QList<QPair<QString, QString>> textures;
    } cases[] = {
        {Type::filter1, "Filter1Fragment", {{"map", "filter1.png"}}},
        {Type::filter2, "Filter2Fragment", {{"lookup", "filter2_map.png"}}},
        {Type::filter3, "Filter3Fragment", {{"gradient", "filter3_overlay.png"}, {"lookup", "filter3_map.png"}}},
        {Type::filter3b, "Filter8Fragment", {{"map", "filter8_1.png"}, {"map2", "filter8_2.png"}}},
        {Type::filter4, "Filter4Fragment", {{"vignetteMap", "filter4_vignette.png"}, {"zMap", "filter4_map.png"}}},
        {Type::filter5, "Filter5Fragment", {{"map1", "filter5_1.png"}, {"map2", "filter5_2.png"}}},
        {Type::filter6, "Filter6Fragment", {{"map", "filter6_1.png"}, {"screen", "filter6_2.png"}}},
        {Type::filter7, "Filter7Fragment", {{"map", "filter7.png"}}},
        {Type::filter9, "Filter9Fragment", {{"map", "filter9_1.png"}, {"mapLgg", "filter9_2.png"}}},
    };
    QImage source = gradient(64, 48);
    // The one fully transparent pixel; the rest of the gradient is opaque. It shows that a look
    // leaves alpha at 0 as well as at 255.
    source.setPixel(10, 10, qRgba(200, 100, 50, 0));
    const platform::Image image(source);
    std::vector<QImage> outputs;
    for (const auto& c : cases) {
        auto filter = ImageFilter::mtFilterClass(c.look);
        ASSERT_TRUE(filter) << c.fragment;
        EXPECT_EQ(filter->fragmentFunctionName(), c.fragment);
        EXPECT_EQ(filter->lookupImageNames(), c.textures);
        EXPECT_EQ(filter->strength, 1.0f);
        auto out = ImageFilter::apply(c.look, image);
        ASSERT_TRUE(out) << c.fragment;
        EXPECT_EQ(out->extent(), QRectF(0, 0, 64, 48));
        const QImage px = out->render()->convertToFormat(QImage::Format_ARGB32);
        EXPECT_NE(px.pixel(32, 24), source.pixel(32, 24)) << c.fragment;
        EXPECT_EQ(qAlpha(px.pixel(10, 10)), 0) << c.fragment;
        EXPECT_EQ(qAlpha(px.pixel(5, 5)), 255) << c.fragment;
        outputs.push_back(px);
    }
    // Nine different looks, not one look nine times.
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j) EXPECT_NE(outputs[i], outputs[j]) << i << " " << j;
    // These looks have no MTFilter: none returns the image as it is, and the grey ones are
    // rendered without a numbered fragment.
    for (Type look : {Type::none, Type::blackAndWhiteFlat, Type::blackAndWhiteNatural, Type::blackAndWhitePunchy})
        EXPECT_FALSE(ImageFilter::mtFilterClass(look));
}

TEST(NumberedLooks, TexturesBindInKeyOrderSkippingEmptyNamesAndMissingOnesGiveNothing) {
    registerProbe();
    const platform::PipelineImage input(gradient(8, 8), platform::AlphaType::nonPremultiplied);
    const auto& context = *MTFilterManager::shared().context;
    // The sizes tell the two textures apart in the probe: filter1.png is a 256 by 1 strip and
    // filter4_vignette.png a 128 by 128 square. With the names written as map, lookup, the strip
    // bound to "lookup" must arrive first.
    const QSize curve(256, 1), vignette(128, 128);
    const struct {
        QList<QPair<QString, QString>> names;
        bool renders;
        std::vector<QSize> sizes;
    } cases[] = {
        {{}, true, {}},
        // written map first, bound lookup first
        {{{"map", "filter4_vignette.png"}, {"lookup", "filter1.png"}}, true, {curve, vignette}},
        {{{"a", ""}, {"b", "filter4_vignette.png"}}, true, {vignette}},
        {{{"map", "no-such-file.png"}}, false, {}},
        {{{"map", "filter1.pvr"}}, false, {}},
    };
    for (const auto& c : cases) {
        ProbeFilter filter;
        filter.names = c.names;
        filter.inputImage = input;
        auto out = filter.outputImage();
        // A texture that cannot be loaded makes outputImage() give nothing instead of rendering
        // without it, whereas an empty file name only leaves its key out.
        ASSERT_EQ(bool(out), c.renders);
        if (!out) continue;
        EXPECT_EQ(out->size(), QSize(8, 8));
        // Drawing the bitmap comes before the probe is read, so the fragment has run for this
        // case.
        ASSERT_FALSE(context.bitmap(*out).isNull());
        EXPECT_EQ(probe.textureSizes, c.sizes);
        // The exact map shows that strength, at its default of 1, is the only parameter a filter
        // passes when it adds none of its own.
        EXPECT_EQ(probe.parameters, (std::map<QString, float>{{"strength", 1.0f}}));
    }
    // No input image was set, so there is nothing to render even though the fragment is
    // registered.
    ProbeFilter empty;
    EXPECT_FALSE(empty.outputImage());
}

TEST(NumberedLooks, PartlyTransparentPixelsReachTheKernelUnpremultiplied) {
    registerProbe();
    auto filter = std::make_unique<ProbeFilter>();
    QImage source(2, 2, QImage::Format_ARGB32);
    source.fill(qRgba(200, 100, 40, 128));
    // The look path of Image renders premultiplied and must hand over straight colours.
    const platform::Image image(source);
    auto rendered = image.render();
    filter->inputImage = platform::PipelineImage(*rendered, platform::AlphaType::premultiplied).unpremultiplied();
    auto out = filter->outputImage();
    ASSERT_TRUE(out);
    ASSERT_FALSE(MTFilterManager::shared().context->bitmap(*out).isNull());
    // The tolerance covers rounding on the way through premultiplied bytes: 200 at alpha 128 is
    // stored as 100 and comes back as about 199. Had the colours stayed premultiplied, the kernel
    // would see 100 here.
    EXPECT_NEAR(qRed(probe.firstInputPixel), 200, 2);
    EXPECT_NEAR(qGreen(probe.firstInputPixel), 100, 2);
    EXPECT_EQ(qAlpha(probe.firstInputPixel), 128);
    // Through the look itself: half-transparent pixels get the colours opaque ones get.
    QImage pair(2, 1, QImage::Format_ARGB32);
    pair.setPixel(0, 0, qRgba(200, 100, 40, 128));
    pair.setPixel(1, 0, qRgb(200, 100, 40));
    const QImage looked = ImageFilter::apply(Type::filter1, platform::Image(pair))->render()->convertToFormat(QImage::Format_ARGB32);
    EXPECT_NEAR(qRed(looked.pixel(0, 0)), qRed(looked.pixel(1, 0)), 3);
    EXPECT_NEAR(qBlue(looked.pixel(0, 0)), qBlue(looked.pixel(1, 0)), 3);
    EXPECT_EQ(qAlpha(looked.pixel(0, 0)), 128);
}

TEST(LiveviewProcessor, PoolIsMadeOnceReusedForEqualSizesAndReplacedOnAChange) {
    auto& live = LiveviewProcessor::shared();
    // The processor is shared by the whole test program, so a pool left by an earlier test has to
    // go before creation can be observed.
    live.imageRenderer.pixelBufferPool.reset();
    auto frame = platform::PixelBuffer::copying(gradient(64, 40));
    auto first = live.renderPixelBuffer(frame, std::nullopt);
    ASSERT_TRUE(first);
    auto pool = live.imageRenderer.pixelBufferPool;
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->size(), QSize(64, 40));
    EXPECT_EQ(pool->minimumBufferCount(), 16);
    // No look: a new buffer with the frame's pixels.
    EXPECT_NE(first.get(), frame.get());
    EXPECT_EQ(first->image(), frame->image());
    // Letting go of the first buffer returns it to the pool. If it were still held, the loop would
    // need a second one and allocatedCount() would be 2.
    first.reset();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(live.renderPixelBuffer(frame, Type::filter6));
    EXPECT_EQ(live.imageRenderer.pixelBufferPool, pool);
    EXPECT_EQ(pool->allocatedCount(), 1);  // each frame's buffer went back to the pool
    auto filtered = live.renderPixelBuffer(frame, Type::filter6);
    const QImage expected = ImageFilter::apply(Type::filter6, platform::Image(frame->image()))->render()->convertToFormat(QImage::Format_ARGB32);
    // Live frames and still images must show the same look, pixel for pixel.
    EXPECT_EQ(filtered->image(), expected);
    auto bigger = live.renderPixelBuffer(platform::PixelBuffer::copying(gradient(80, 50)), Type::blackAndWhitePunchy);
    ASSERT_TRUE(bigger);
    // The local pool still holds the old one, so the new pool cannot reuse its address and the
    // comparison is meaningful.
    EXPECT_NE(live.imageRenderer.pixelBufferPool, pool);
    EXPECT_EQ(live.imageRenderer.pixelBufferPool->size(), QSize(80, 50));
}

TEST(LiveviewProcessor, WithoutPipelineContextFramesGiveNothingAndNoLogLine) {
    testing_support::LogCapture log;
    auto& manager = MTFilterManager::shared();
    // The context is put back by hand below, so the checks in between are EXPECTs: an ASSERT would
    // leave the test early and later tests would find no context.
    auto saved = manager.context;
    manager.context.reset();
    auto frame = platform::PixelBuffer::copying(gradient(16, 16));
    EXPECT_FALSE(LiveviewProcessor::shared().renderPixelBuffer(frame, Type::filter1));
    // Even a frame without a look needs the context, as it is still drawn into a new buffer.
    EXPECT_FALSE(LiveviewProcessor::shared().renderPixelBuffer(frame, std::nullopt));
    manager.context = saved;
    EXPECT_TRUE(log.linesContaining("LiveviewProcessor").isEmpty());
}

TEST(LiveviewProcessor, StillImagesKeepTheirRatioOrComeBackUnchanged) {
    QImage image = gradient(20, 10);
    image.setDevicePixelRatio(2.0);
    auto& live = LiveviewProcessor::shared();
    // Equal cache keys mean that the same pixel data came back, not a copy that merely looks
    // alike.
    EXPECT_EQ(live.filteredImage(std::nullopt, image).cacheKey(), image.cacheKey());
    const QImage filtered = live.filteredImage(Type::filter7, image);
    EXPECT_NE(filtered.cacheKey(), image.cacheKey());
    EXPECT_EQ(filtered.size(), image.size());
    EXPECT_EQ(filtered.devicePixelRatio(), 2.0);
    const QImage nothing;
    // A null QImage has cache key 0, so the result must be null as well.
    EXPECT_EQ(live.filteredImage(Type::filter7, nothing).cacheKey(), nothing.cacheKey());
}
