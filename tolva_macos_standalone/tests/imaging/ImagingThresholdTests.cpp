/*
 * Checks two threshold filters by running images of one colour through them and comparing the
 * first pixel of the result. The filters are reached both by name through the registry, which
 * needs the suite setup to register them first, and as plain objects, whose initial values differ.
 * The curve behind the smooth filter is also tested by itself, as the expected grey is worked out
 * with it.
 */
#include "imaging/CIFilterVendor.h"
#include "imaging/SimpleThresholdFilter.h"
#include "imaging/SmoothThresholdFilter.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tolva;

namespace {
platform::Image solid(QRgb color, int w = 4, int h = 3) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(QColor::fromRgba(color));
    return platform::Image(img);
}

QRgb firstPixel(const std::optional<platform::Image>& image) {
    // A missing image and a failed render both come out as 0, transparent black, which no opaque
    // expected colour equals.
    auto bitmap = image ? image->render() : std::nullopt;
    return bitmap ? bitmap->convertToFormat(QImage::Format_ARGB32).pixel(0, 0) : 0;
}

class ThresholdFilters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CIFilterVendor::registerFilters(); }
};
}  // namespace

TEST_F(ThresholdFilters, SmoothThresholdByNameUsesTheThresholdsInForce) {
    auto filter = platform::FilterRegistry::create("SmoothThresholdFilter");
    ASSERT_TRUE(filter);
    EXPECT_EQ(platform::FilterRegistry::categories("SmoothThresholdFilter"), QStringList{"AppleCamera Filters"});
    // Created by name, its defaults are set: 0.925 and 0.4.
    EXPECT_DOUBLE_EQ(*filter->value("inputThresholdMax"), 0.925);
    EXPECT_DOUBLE_EQ(*filter->value("inputThresholdMin"), 0.4);
    filter->inputImage = solid(qRgba(128, 128, 128, 255));
    const QRgb p = firstPixel(filter->outputImage());
    // 128/255 is about 0.502, so t = (0.502 - 0.4) / 0.525 = 0.194, and 3t² - 2t³ gives about
    // 0.0985, which makes a channel of 25.
    const int expected = int(std::lround(smoothstep(0.4, 0.925, 128 / 255.0) * 255));
    EXPECT_EQ(qRed(p), expected);
    EXPECT_EQ(qGreen(p), expected);
    EXPECT_EQ(qBlue(p), expected);
    EXPECT_EQ(qAlpha(p), 255);
    // The initial values, when no defaults are set.
    SmoothThresholdFilter plain;
    EXPECT_DOUBLE_EQ(plain.inputThresholdMax, 0.95);
    EXPECT_DOUBLE_EQ(plain.inputThresholdMin, 0.2);
    EXPECT_EQ(plain.attributes()["inputThresholdMax"].toMap()["default"].toDouble(), 0.95);
}

TEST_F(ThresholdFilters, SmoothStepEdgesAndCurve) {
    EXPECT_DOUBLE_EQ(smoothstep(0.2, 0.95, 0.1), 0.0);
    EXPECT_DOUBLE_EQ(smoothstep(0.2, 0.95, 0.2), 0.0);
    EXPECT_DOUBLE_EQ(smoothstep(0.2, 0.95, 0.95), 1.0);
    // For t = 0.25 this is 0.1875 - 0.03125 = 0.15625.
    EXPECT_DOUBLE_EQ(smoothstep(0.0, 1.0, 0.25), 3 * 0.0625 - 2 * 0.015625);
    // Equal edges: a step, never a division by zero.
    EXPECT_DOUBLE_EQ(smoothstep(0.5, 0.5, 0.4), 0.0);
    EXPECT_DOUBLE_EQ(smoothstep(0.5, 0.5, 0.6), 1.0);
}

TEST_F(ThresholdFilters, SimpleThresholdReadsOnlyRed) {
    auto filter = platform::FilterRegistry::create("SimpleThresholdFilter");
    ASSERT_TRUE(filter);
    // Exactly the value of red 128, so that 128 and 129 in the table fall on either side of the
    // comparison.
    ASSERT_TRUE(filter->setValue("inputThreshold", 128 / 255.0));
    const struct {
        QRgb in, out;
    } cases[] = {
        {qRgba(128, 0, 0, 255), qRgba(255, 255, 255, 255)},    // equal: white
        {qRgba(129, 0, 0, 255), qRgba(0, 0, 0, 255)},          // above: black
        {qRgba(10, 255, 255, 255), qRgba(255, 255, 255, 255)}, // green and blue never matter
        {qRgba(200, 0, 0, 40), qRgba(0, 0, 0, 255)},           // opaque whatever the alpha
    };
    for (const auto& c : cases) {
        filter->inputImage = solid(c.in);
        EXPECT_EQ(firstPixel(filter->outputImage()), c.out) << std::hex << c.in;
    }
}

TEST_F(ThresholdFilters, NoInputOrUnknownNameGivesNothing) {
    EXPECT_FALSE(SmoothThresholdFilter().outputImage());
    EXPECT_FALSE(SimpleThresholdFilter().outputImage());
    // Names are matched with case: only the first letter differs from the registered one.
    EXPECT_FALSE(platform::FilterRegistry::create("smoothThresholdFilter"));
    EXPECT_FALSE(CIFilterVendor::filterWithName("simpleThresholdFilter"));
    SimpleThresholdFilter filter;
    filter.inputImage = platform::Image::color(Qt::red);  // infinite: nothing to apply over
    EXPECT_FALSE(filter.outputImage());
    // The key belongs to the smooth filter, and a filter refuses a key it doesn't have by
    // returning false.
    EXPECT_FALSE(filter.setValue("inputThresholdMax", 1));
}
