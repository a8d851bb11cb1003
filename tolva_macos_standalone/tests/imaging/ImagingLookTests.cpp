/*
 * Checks the catalogue of photo looks, their sort order and the grey looks among them. Raw strings
 * have to map to looks and back, and the comparison operators have to produce the picker's order,
 * which differs from the order of allCases(). The rendering checks use bitmaps of one flat colour,
 * so a single pixel is enough to judge a result.
 */
#include "imaging/ImageFilter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace tolva;
using Type = ImageFilter::FilterType;

TEST(ImageFilter, ThirteenLooksByRawValueInTheirOrder) {
    const char* raws[] = {"none",    "blackAndWhiteNatural", "blackAndWhitePunchy", "blackAndWhiteFlat", "filter1",
                          "filter2", "filter3",              "filter3b",            "filter4",           "filter5",
                          "filter6", "filter7",              "filter9"};
    ASSERT_EQ(ImageFilter::allCases().size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(rawValue(ImageFilter::allCases()[i]), raws[i]);
        EXPECT_EQ(platform::fromRawValue<Type>(QString(raws[i])), ImageFilter::allCases()[i]);
    }
    // Lookup is exact and case-sensitive: "filter3" is a look while "Filter3" gives nothing, and
    // the numbering has a gap at 8.
    for (const char* bad : {"filter8", "Filter3", "", "None"})
        EXPECT_FALSE(platform::fromRawValue<Type>(QString(bad))) << bad;
    EXPECT_EQ(ImageFilter::displayName(Type::filter3b), "Sapphire");
    EXPECT_EQ(ImageFilter::displayName(Type::blackAndWhiteFlat), "Nitrate");
    EXPECT_EQ(ImageFilter::displayName(Type::none), "Normal");
}

TEST(ImageFilter, PickerOrderWhateverTheStart) {
    const std::vector<Type> expected{Type::none,    Type::filter1,           Type::filter2,
                                     Type::filter3, Type::filter3b,          Type::filter4,
                                     Type::filter5, Type::filter6,           Type::filter7,
                                     Type::filter9, Type::blackAndWhiteFlat, Type::blackAndWhiteNatural,
                                     Type::blackAndWhitePunchy};
    std::vector<Type> looks(ImageFilter::allCases().begin(), ImageFilter::allCases().end());
    // The fixed seed repeats the same five shuffles on each run, so a failure can be reproduced.
    // Shuffling first makes the result depend on operator< alone and not on the order of
    // allCases().
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(looks.begin(), looks.end(), rng);
        std::sort(looks.begin(), looks.end(), [](Type a, Type b) { return a < b; });
        EXPECT_EQ(looks, expected);
    }
    EXPECT_FALSE(Type::none < Type::none);
    EXPECT_TRUE(Type::filter9 <= Type::filter9);
    EXPECT_TRUE(Type::blackAndWhiteFlat > Type::filter9);
    EXPECT_TRUE(Type::filter1 >= Type::none);
}

TEST(ImageFilter, NoneReturnsTheSameImageAndGreyLooksKeepAlpha) {
    QImage bitmap(4, 4, QImage::Format_ARGB32);
    bitmap.fill(qRgba(200, 40, 40, 128));
    const platform::Image image(bitmap);
    auto same = ImageFilter::apply(Type::none, image);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same->render(), *image.render());
    EXPECT_EQ(same->extent(), image.extent());
    for (Type look : {Type::blackAndWhiteNatural, Type::blackAndWhitePunchy, Type::blackAndWhiteFlat}) {
        auto out = ImageFilter::apply(look, image);
        ASSERT_TRUE(out) << rawValue(look).toStdString();
        // ARGB32 holds straight colours, so the channels can be compared without the alpha of 128
        // scaled into them.
        const QRgb p = out->render()->convertToFormat(QImage::Format_ARGB32).pixel(1, 1);
        EXPECT_EQ(qRed(p), qGreen(p));
        EXPECT_EQ(qGreen(p), qBlue(p));
        EXPECT_NEAR(qAlpha(p), 128, 1);
    }
    // Bright: +0.9 EV lifts a mid grey well above its value.
    QImage grey(2, 2, QImage::Format_ARGB32);
    grey.fill(qRgb(100, 100, 100));
    const QRgb bright = ImageFilter::apply(Type::blackAndWhiteNatural, platform::Image(grey))->render()->pixel(0, 0);
    // Contrast 1.01 around the middle comes first, then the exposure: 100/255 is 0.392, which
    // becomes 0.391, times 2^0.9 (1.866) is 0.730, or about 186 of 255.
    EXPECT_NEAR(qRed(bright), std::lround(((100 / 255.0 - 0.5) * 1.01 + 0.5) * std::exp2(0.9) * 255), 2);
}
