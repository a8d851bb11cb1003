/*
 * Checks the helpers that double, inset, pad and scale pictures, centre rectangles, fit and draw
 * text, and supply the screens' pictures by name. Geometry is checked through extents, which need
 * no real pixels, and placement through a small two-coloured bitmap that goes through a helper and
 * renderedBitmap before single pixels are read back. Those pixel positions count from the top, so
 * an upside-down result shows as swapped colours. The asset tests depend on the test environment,
 * whose lifetime bounds the list of names that were not found.
 */
#include "support/ImageHelpers.h"
#include "support/RectHelpers.h"
#include "support/TextImages.h"

#include <QFontDatabase>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tolva;
using platform::Image;

namespace {

// A bitmap whose rows are red above and blue below: its orientation shows.
QImage redOverBlue(int w, int h) {
    // The bitmap starts with undefined contents, so the two fills must cover it all; with an odd
    // height the extra row is blue.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(0, 0, w, h / 2, Qt::red);
    p.fillRect(0, h / 2, w, h - h / 2, Qt::blue);
    return img;
}

QColor at(const QImage& img, int x, int yFromTop) { return img.pixelColor(x, yFromTop); }

TEST(ImageHelpers, CenterBleedDoublesThePrint) {
    // The extent ends where the second copy ends: width or height + bleed + the rounded-up size.
    struct Case {
        QSizeF size;
        double bleed;
        QSizeF extent;
    };
    // The shorter side is doubled, and a square counts as portrait: 1200 + 30 + 1200 = 2430 wide,
    // but for 1800 x 1200 the height becomes 2430. In the fractional case the second copy starts
    // at 1201 + 30 = 1231 and still ends 1200.5 further on.
    const Case cases[] = {
        {{1200, 1800}, 30, {2430, 1800}},
        {{1800, 1200}, 30, {1800, 2430}},
        {{900, 900}, 10, {1810, 900}},
        {{1200, 1800}, 0, {2400, 1800}},
        {{1200.5, 1800}, 30, {1231 + 1200.5, 1800}},
    };
    for (const auto& c : cases) {
        // A single pixel scaled up has the wanted extent without a full-size bitmap; its contents
        // don't matter here.
        const Image source = Image(QImage(1, 1, QImage::Format_ARGB32)).scaled(c.size.width(), c.size.height());
        EXPECT_EQ(addingCenterBleed(source, c.bleed).extent(), QRectF(QPointF(0, 0), c.extent))
            << c.size.width() << "x" << c.size.height();
    }
    // Pixels: two copies with a white strip between them.
    const QImage rendered = *renderedBitmap(addingCenterBleed(Image(redOverBlue(10, 20)), 4));
    // 10 + 4 + 10 = 24: the first copy fills columns 0 to 9, the strip 10 to 13 and the second
    // copy 14 to 23.
    ASSERT_EQ(rendered.size(), QSize(24, 20));
    EXPECT_EQ(at(rendered, 2, 2), QColor(Qt::red));
    EXPECT_EQ(at(rendered, 2, 18), QColor(Qt::blue));
    EXPECT_EQ(at(rendered, 12, 10), QColor(Qt::white));
    EXPECT_EQ(at(rendered, 16, 2), QColor(Qt::red));
    EXPECT_EQ(at(rendered, 22, 18), QColor(Qt::blue));
}

TEST(ImageHelpers, PrintInsetsPaddingAndScaling) {
    // Zero insets must change no pixel. The expected bitmap is converted first because images of
    // different formats don't compare equal.
    const QImage noInsets = *renderedBitmap(applyingPrintInsets(Image(redOverBlue(100, 100)), 0, 0, 0, 0));
    EXPECT_EQ(noInsets, redOverBlue(100, 100).convertToFormat(noInsets.format()));

    // Left and right 10 on a 100-pixel-wide image: content 80 wide from x = 10;
    // the bottom inset lifts the content (y grows upwards).
    const QImage inset = *renderedBitmap(applyingPrintInsets(Image(redOverBlue(100, 100)), 0, 10, 20, 10));
    // The canvas keeps its size and the content shrinks to 80 x 80: columns 10 to 89, rows 0 to 79
    // from the top, red down to row 39. Row 90 therefore lies in the white bottom inset, and row
    // 75 is still blue.
    ASSERT_EQ(inset.size(), QSize(100, 100));
    EXPECT_EQ(at(inset, 5, 50), QColor(Qt::white));
    EXPECT_EQ(at(inset, 95, 50), QColor(Qt::white));
    EXPECT_EQ(at(inset, 50, 90), QColor(Qt::white));
    EXPECT_EQ(at(inset, 15, 5), QColor(Qt::red));
    EXPECT_EQ(at(inset, 85, 75), QColor(Qt::blue));

    // The padding goes on both sides, 300 + 2 * 12 = 324, and the extent starts at zero again.
    const Image pad = padded(Image(QImage(300, 300, QImage::Format_ARGB32)), 12, Qt::white);
    EXPECT_EQ(pad.extent(), QRectF(0, 0, 324, 324));
    const QImage smallPad = *renderedBitmap(padded(Image(redOverBlue(4, 4)), 2, Qt::green));
    // The 4 x 4 picture sits at 2 to 5 in each direction, so (2, 2) and (5, 5) are its outermost
    // corners.
    EXPECT_EQ(at(smallPad, 0, 0), QColor(Qt::green));
    EXPECT_EQ(at(smallPad, 2, 2), QColor(Qt::red));
    EXPECT_EQ(at(smallPad, 5, 5), QColor(Qt::blue));

    const Image wide = Image(QImage(1, 1, QImage::Format_ARGB32)).scaled(2000, 1000);
    // Fitting takes the smaller ratio, 500 / 2000 = 0.25, and filling the larger, 500 / 1000 =
    // 0.5. Filling doesn't crop, so its width goes past the box, and plain scaling ignores the
    // proportions.
    EXPECT_EQ(scaledToFit(wide, QSizeF(500, 500)).extent().size(), QSizeF(500, 250));
    EXPECT_EQ(scaledToFill(wide, QSizeF(500, 500)).extent().size(), QSizeF(1000, 500));
    EXPECT_EQ(scaled(wide, QSizeF(30, 40)).extent().size(), QSizeF(30, 40));
    // A bare colour gives no bitmap, so a result of renderedBitmap may be dereferenced, as above,
    // only for a picture that has a size.
    EXPECT_EQ(renderedBitmap(Image::color(Qt::red)), std::nullopt);
}

TEST(RectHelpers, Centring) {
    QRectF r(0, 0, 10, 20);
    setCenter(r, {50, 50});
    // Half the size is taken off the centre: 50 - 5 = 45 and 50 - 10 = 40. Without a centre the
    // rectangle stays where it is.
    EXPECT_EQ(r.topLeft(), QPointF(45, 40));
    EXPECT_EQ(centered(QRectF(0, 0, 10, 20), std::nullopt), QRectF(0, 0, 10, 20));
    EXPECT_EQ(centeredX(QRectF(0, 0, 10, 20), 100.0), QRectF(95, 0, 10, 20));
    EXPECT_EQ(centeredY(QRectF(0, 0, 10, 20), std::nullopt), QRectF(0, 0, 10, 20));
}

TEST(TextImages, FitTextEndsForEveryInput) {
    const QFont face = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    struct Case {
        const char* name;
        QString text;
        double width, height, margin;
    };
    // The degenerate boxes matter most: a search for the font size must stop even when no size can
    // fit, as with zero height or width.
    const Case cases[] = {
        {"ordinary", "Smile for the camera", 400, 120, 0},
        {"with a margin", "Smile for the camera", 400, 120, 0.1},
        {"empty text", "", 400, 300, 0},
        {"zero height", "Hello", 400, 0, 0},
        {"zero width", "Hello", 0, 100, 0},
        {"tall box", "Hi", 50, 5000, 0},
    };
    for (const auto& c : cases) {
        const FittedTextLayout layout = fitText(face, c.text, c.width, c.height, c.margin);
        EXPECT_GE(layout.fontSize, 1) << c.name;
        // The largest font size allowed follows the box: for 400 x 120 it is max(100, 120, 8) =
        // 120.
        EXPECT_LE(layout.fontSize, std::max({std::ceil(0.25 * c.width), c.height, 8.0})) << c.name;
        EXPECT_DOUBLE_EQ(layout.textWidth, std::floor(c.width)) << c.name;
        // The margin widens the result, not the text: with 400 and 0.1 the text keeps 400, the
        // whole is 440 and the text starts at 20, half the margin.
        EXPECT_DOUBLE_EQ(layout.width, std::floor(c.width) * (1 + c.margin)) << c.name;
        EXPECT_DOUBLE_EQ(layout.textOffsetX, c.margin * std::floor(c.width) * 0.5) << c.name;
    }
    // An ordinary text ends within the height band.
    const FittedTextLayout fitted = fitText(face, "Smile for the camera", 400, 120, 0);
    EXPECT_LE(fitted.height, 120);
    // Wrapped text changes height by whole lines, so the result may fall short of the band's lower
    // edge, 116.4, by one and a half font sizes.
    EXPECT_GE(fitted.height, 120 * 0.97 - fitted.fontSize * 1.5);
}

TEST(TextImages, TextImageIsJustLargeEnough) {
    const QImage one = imageFromText("Label", Qt::black, QFont::Bold, 1.0, 20, 0);
    const QImage two = imageFromText("Label", Qt::black, QFont::Bold, 1.0, 20, 2);
    ASSERT_FALSE(one.isNull());
    EXPECT_GT(one.width(), 20);
    EXPECT_LT(one.width(), 200);
    EXPECT_GE(one.height(), 20);
    EXPECT_LT(one.height(), 40);
    EXPECT_EQ(two.devicePixelRatio(), 2.0);
    // The width counts device pixels, so scale 2 doubles it; the tolerance of 2 allows for
    // rounding.
    EXPECT_NEAR(two.width(), 2 * one.width(), 2);
    // A line longer than ten times the font size is drawn smaller to fit.
    const QImage longLine = imageFromText(QString(200, 'W'), Qt::black, QFont::Normal, 1.0, 20, 1);
    EXPECT_LE(longLine.width(), 200);
}

}  // namespace

#include "support/AssetImages.h"
#include "testsupport/TestEnvironment.h"

#include <set>

namespace {

// Every name the screens ask for gives a picture with something drawn on
// it, and no two icons give the same picture.
TEST(AssetImages, EveryNameTheScreensAskForIsDrawn) {
    const QStringList names = tolva::assetImageNamesInUse();
    EXPECT_GE(names.size(), 60);
    EXPECT_EQ(tolva::unresolvedAssetImageNames(names), QStringList());
    std::set<qint64> seen;  // by the pictures' bytes
    for (const QString& name : names) {
        const QImage image = tolva::assetImage(name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        int inked = 0;
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x) inked += qAlpha(argb.pixel(x, y)) > 0;
        // More than a fiftieth of the pixels must not be fully transparent: for 24 x 24, 576 / 50
        // = 11, so at least 12.
        EXPECT_GT(inked, argb.width() * argb.height() / 50) << name.toStdString() << ": nearly blank";
        // The loading animation's 18 frames turn 12 spokes: some frames repeat.
        if (name.startsWith("Load-Black-Artboard ")) continue;
        // Inserting fails when the hash is already there. All pictures are hashed in one format,
        // so a different stored format can't hide a duplicate, and the width as seed tells apart
        // shapes with equal bytes.
        EXPECT_TRUE(seen.insert(qint64(qHashBits(argb.constBits(), size_t(argb.sizeInBytes()), size_t(argb.width())))).second)
            << name.toStdString() << ": the same picture as another name";
    }
}

// The inner block ends the first environment before the next one is made, which is what the last
// check relies on.
TEST(AssetImages, AnUnknownNameIsNoImageAndKeptAsAMissOfTheContext) {
    {
        testsupport::TestEnvironment environment;
        EXPECT_TRUE(tolva::assetImageMisses().isEmpty());
        // Asked for twice, yet listed once among the misses below.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(tolva::assetImage(QStringLiteral("icon-no-such-thing")).isNull());
        // One past the animation's 18 frames: a known prefix alone doesn't make a name valid.
        EXPECT_TRUE(tolva::assetImage(QStringLiteral("Load-Black-Artboard 19")).isNull());
        EXPECT_FALSE(tolva::assetImage(QStringLiteral("icon-trash")).isNull());
        EXPECT_EQ(tolva::assetImageMisses(), QStringList({"icon-no-such-thing", "Load-Black-Artboard 19"}));
        EXPECT_EQ(tolva::unresolvedAssetImageNames({"icon-trash", "icon-no-such-thing"}), QStringList({"icon-no-such-thing"}));
    }
    testsupport::TestEnvironment next;
    EXPECT_TRUE(tolva::assetImageMisses().isEmpty()) << "misses end with their context";
}

}  // namespace
