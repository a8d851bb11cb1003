/*
 * Checks QR codes by rendering them and decoding the pixels again, so a code counts as right only
 * if a reader gets the same text back. Codes start as platform images from QRCode::image and then
 * pass through tinting or through stamping onto a print. Exact pixels are probed as well, because
 * the size, colour and position of the code matter in print.
 */
#include "ImagingTestSupport.h"
#include "QRDecodeSupport.h"
#include "imaging/QRCode.h"
#include "model/DeviceSettings.h"
#include "platform/imaging/QRCodeGenerator.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <zbar.h>

using namespace tolva;
using tolva::testing_support::LogCapture;

namespace {
QStringList decoded(const QImage& bitmap) { return testsupport::decodedQRTexts(bitmap); }

// Gives a null QImage when rendering fails. The fixed format matters to the comparison of whole
// prints below, since QImage equality also looks at the format.
QImage rendered(const platform::Image& image) {
    auto bitmap = image.render();
    return bitmap ? bitmap->convertToFormat(QImage::Format_ARGB32) : QImage();
}
}  // namespace

TEST(QRCode, LinkDecodesBackAt12PixelsAModule) {
    const QString link = "https://gallery.example.test/s/AbC123?guest=42";
    auto code = QRCode::image(link);
    ASSERT_TRUE(code);
    const QImage bitmap = rendered(*code);
    EXPECT_EQ(decoded(bitmap), QStringList{link});
    auto plain = platform::qrCodeBitmap(link.toLatin1());
    ASSERT_TRUE(plain);
    // The platform bitmap has one pixel per module, so a 29 pixel wide bitmap would have to become
    // 348 pixels wide.
    EXPECT_EQ(bitmap.size(), plain->size() * 12);
}

TEST(QRCode, TextThatCannotBeEncodedGivesNothingAndOneLogLine) {
    // The accented text fails at the ASCII step, while the other two reach the code maker: 5000
    // characters are more than a QR code can hold, and the null string has nothing to encode. The
    // long text is matched only by its first characters.
    const struct {
        QString text;
        const char* logged;
    } cases[] = {
        {"https://example.test/caf\u00e9", "QRCode: could not enocode string in ascii: https://example.test/caf\u00e9"},
        {QString(5000, 'x'), "QRCode: could not make a code of: xxx"},
        {QString(), "QRCode: could not make a code of: "},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(QRCode::image(c.text));
        const QStringList lines = log.linesContaining("QRCode: ");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.logged))) << lines[0].toStdString();
    }
}

TEST(QRCode, TintedCodeHasColouredModulesOnATransparentGround) {
    auto code = QRCode::image("https://example.test");
    ASSERT_TRUE(code);
    auto tinted = QRCode::tintedQRCode(*code, Qt::black);
    ASSERT_TRUE(tinted);
    const QImage bitmap = rendered(*tinted);
    int opaque = 0, clear = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            const QRgb p = bitmap.pixel(x, y);
            // A pixel with any opacity must be pure black, so no white ground may survive, not
            // even faintly. In the count that follows, everything short of full opacity goes to
            // clear.
            ASSERT_FALSE(qAlpha(p) > 0 && (qRed(p) > 0 || qGreen(p) > 0 || qBlue(p) > 0)) << x << "," << y;
            (qAlpha(p) == 255 ? opaque : clear)++;
        }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, 0);
    // Over white, it still reads.
    EXPECT_EQ(decoded(bitmap), QStringList{"https://example.test"});
    // Black alone could not show that the tint colour is used, so a second colour is tried.
    auto branded = QRCode::tintedQRCode(*code, QColor(200, 30, 90));
    ASSERT_TRUE(branded);
    // Pixel (14, 14) lies in module (1, 1), just inside a margin one module wide.
    EXPECT_EQ(rendered(*branded).pixel(12 * 1 + 2, 12 * 1 + 2), qRgba(200, 30, 90, 255));  // the finder's corner
    EXPECT_FALSE(QRCode::tintedQRCode(platform::Image(), Qt::black));
}

TEST(QRCode, PrintStampPositionFollowsTheDeviceSetting) {
    QImage printBitmap(1800, 1200, QImage::Format_RGB32);
    printBitmap.fill(Qt::gray);
    const platform::Image print(printBitmap);
    auto code = QRCode::image("https://example.test/p");
    ASSERT_TRUE(code);

    // Before the settings load: right; 224 wide, left edge 1536, bottom 40.
    const platform::Image right = QRCode::withPrintQRCode(print, *code, nullptr);
    EXPECT_EQ(right.extent(), QRectF(0, 0, 1800, 1200));
    const QImage r = rendered(right);
    const int bottomRow = 1200 - 1 - 40;  // bitmap row of y = 40
    EXPECT_EQ(r.pixel(1536, bottomRow), qRgb(255, 255, 255));
    EXPECT_EQ(r.pixel(1535, bottomRow), printBitmap.pixel(0, 0));
    EXPECT_EQ(r.pixel(1536 + 223, bottomRow - 223), qRgb(255, 255, 255));
    EXPECT_EQ(r.pixel(1536 + 224, bottomRow), printBitmap.pixel(0, 0));
    EXPECT_EQ(r.pixel(1536, bottomRow + 1), printBitmap.pixel(0, 0));
    EXPECT_EQ(decoded(r.copy(1536, bottomRow - 223, 224, 224)), QStringList{"https://example.test/p"});

    DeviceSettings settings;
    settings._printQRCodePosition = "left";
    const QImage l = rendered(QRCode::withPrintQRCode(print, *code, &settings));
    EXPECT_EQ(l.pixel(40, bottomRow), qRgb(255, 255, 255));
    EXPECT_EQ(l.pixel(39, bottomRow), printBitmap.pixel(0, 0));

    // Loaded settings without a value leave the print unstamped, unlike missing settings, which
    // stamp on the right. "Left" shows that the match is by exact case.
    for (std::optional<QString> stored : {std::optional<QString>("off"), std::optional<QString>("Left"),
                                          std::optional<QString>()}) {
        settings._printQRCodePosition = stored;
        const platform::Image same = QRCode::withPrintQRCode(print, *code, &settings);
        EXPECT_EQ(rendered(same), rendered(print));
    }
}
