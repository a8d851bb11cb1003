// The QR code sheet: the code it shows decodes (zbar) to the session's
// address, percent-encoded when the address is not ASCII; the passcode line
// follows the event's setting; a code that cannot be made is explained, not
// closed unseen; the close button dismisses; the code's place follows the
// screen's shape.
#include "tests/model/ModelStoreSupport.h"
#include "tests/imaging/QRDecodeSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "guest/GuestExperienceQRCodeModal.h"
#include "model/Event.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QLabel>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>
#include <zbar.h>

using namespace tolva;
using platform::ui::ScreenMetrics;

namespace {

// Renders the sheet off screen and reads the picture back with a decoder, so the checks cover what
// a phone camera would see and not just the stored address. A test sets the event state it needs,
// calls present, which puts a new sheet on the shared root and lets the clock finish the
// animation, and then inspects the picture, the label and the geometry. Tests that run through
// rows dismiss the sheet after each one, because the root, the event cache and the screen
// overrides outlast a row.
QStringList qrTexts(const QImage& picture) { return testsupport::decodedQRTexts(picture); }

class QRCodeModalTest : public OffscreenScreenTest {
protected:
    // Dismisses without animation and runs the clock once more before the base class tears down,
    // so a sheet left up by a failed assertion does not outlive its test.
    void TearDown() override {
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        root.dismiss(false);
        advance(1);
        Event::cache().clear();
        OffscreenScreenTest::TearDown();
    }
    // Caches the event before its id is made current, so a lookup by the current id finds the
    // setting.
    void loadEvent(bool passcodeOnQRScreen) {
        Event e;
        e.id = "ev";
        e.name = "Gala";
        e.settings.passcodeOnQRScreen = passcodeOnQRScreen;
        Event::cache()["ev"] = e;
        Current::setEventId(QStringLiteral("ev"));
    }
    // Advancing one second lets the animated presentation end, so geometry read from the returned
    // sheet is final. The pointer is meant for use until the sheet is dismissed.
    GuestExperienceQRCodeModal* present(const QString& url, std::optional<QString> passcode = std::nullopt) {
        auto* modal = new GuestExperienceQRCodeModal(url, std::move(passcode));
        EXPECT_EQ(modal->modalPresentationStyle, platform::ui::PresentationStyle::pageSheet);
        root.present(modal, true);
        advance(1);
        return modal;
    }
    // The sheet as shown, cut to the code's view.
    static QImage shownCode(GuestExperienceQRCodeModal* modal) {
        const QImage sheet = modal->view()->grab().toImage();
        // The cut uses the code view's geometry in the sheet's own coordinates, so only the code's
        // area reaches the decoder.
        return sheet.copy(modal->qrImageView()->geometry());
    }
};

}  // namespace

TEST_F(QRCodeModalTest, TheShownCodeDecodesToTheAddressEncodedWhenNotAscii) {
    struct Row {
        const char* name;
        QString url;
        QString expected;
    };
    // The first address already holds %20, which must not become %2520. In the second, é is the
    // UTF-8 bytes C3 A9 and so becomes %C3%A9. In the third the host takes the ASCII form for
    // international names, not percent escapes.
    const std::vector<Row> rows{
        {"ascii, kept exactly", "https://gallery.tolva.events/s/Ab-12?x=1&y=%20", "https://gallery.tolva.events/s/Ab-12?x=1&y=%20"},
        {"accented path", QString::fromUtf8("https://gallery.tolva.events/s/caf\u00e9"), "https://gallery.tolva.events/s/caf%C3%A9"},
        {"international host", QString::fromUtf8("https://f\u00eate.example/s/1"), "https://xn--fte-fma.example/s/1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GuestExperienceQRCodeModal::encodedAddress(row.url), row.expected);
        GuestExperienceQRCodeModal* modal = present(row.url);
        // Stops the test here if the sheet has closed itself, since the lines below use its
        // pointer.
        ASSERT_EQ(root.presentedViewController(), modal) << "the sheet stays up";
        ASSERT_TRUE(modal->qrImage());
        EXPECT_EQ(qrTexts(shownCode(modal)), QStringList{row.expected});
        // Black modules on a transparent ground, on the white sheet.
        const QImage code = *modal->qrImage()->render();
        // The corner pixel belongs to the ground, not to a module, so its alpha must be 0.
        EXPECT_EQ(qAlpha(code.pixel(0, 0)), 0);
        const QImage sheet = modal->view()->grab().toImage();
        // Two points in from the left and bottom edges lies outside the code's view, so this reads
        // the sheet's own colour.
        EXPECT_EQ(QColor(sheet.pixel(2, sheet.height() - 2)), QColor(Qt::white));
        // The decoded address leads to the same place.
        EXPECT_EQ(QUrl::fromEncoded(row.expected.toLatin1()), QUrl(row.url));
        root.dismiss(false);
        advance(1);
    }
}

TEST_F(QRCodeModalTest, ACodeThatCannotBeMadeIsExplainedAndTheSheetStays) {
    // Far more than a QR code holds.
    GuestExperienceQRCodeModal* modal = present("https://gallery.tolva.events/s/" + QString(5000, QLatin1Char('a')));
    // The largest QR code holds 2953 bytes, so 5000 letters cannot fit at any error correction
    // level.
    EXPECT_EQ(root.presentedViewController(), modal);
    EXPECT_FALSE(modal->qrImage());
    ASSERT_TRUE(modal->label());
    EXPECT_EQ(modal->label()->text(), "The QR code could not be made.");
    EXPECT_TRUE(qrTexts(modal->view()->grab().toImage()).isEmpty());
    // The guest closes it.
    static_cast<RoundShadowCloseButton*>(modal->closeButton())->button()->click();
    advance(1);
    EXPECT_EQ(root.presentedViewController(), nullptr);
}

TEST_F(QRCodeModalTest, ThePasscodeLineAppearsOnlyWhenTheEventAsksForIt) {
    struct Row {
        const char* name;
        // Three cases in one field: no value means no current event, while true and false load an
        // event with that setting.
        std::optional<bool> event;  // none: no current event; else passcodeOnQRScreen
        std::optional<QString> passcode;
        bool passcodeLine;
    };
    // An empty passcode is still a passcode: the second row expects the line, the third, with no
    // value at all, does not.
    const std::vector<Row> rows{
        {"asked for, with passcode", true, QString("4711"), true},
        {"asked for, empty passcode", true, QString(""), true},
        {"asked for, no passcode", true, std::nullopt, false},
        {"not asked for", false, QString("4711"), false},
        {"no current event", std::nullopt, QString("4711"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.event)
            loadEvent(*row.event);
        else
            Current::setEventId(std::nullopt);
        GuestExperienceQRCodeModal* modal = present("https://gallery.tolva.events/s/1", row.passcode);
        QLabel* label = modal->label();
        ASSERT_TRUE(label);
        if (row.passcodeLine) {
            EXPECT_EQ(label->textFormat(), Qt::RichText);
            QTextDocument doc;
            // The label holds rich text, so it is parsed first and compared as plain text. For the
            // empty passcode the expected text is "Passcode: " with its trailing space.
            doc.setHtml(label->text());
            EXPECT_EQ(doc.toPlainText(), "Passcode: " + *row.passcode);
            EXPECT_FALSE(label->text().contains("Point the camera"));
            if (!row.passcode->isEmpty()) {
                // The passcode alone is bold.
                QTextCursor cursor(&doc);
                // A cursor reports the format of the character before it. The end position
                // therefore reads the last character of the passcode, and position 2 reads the "a"
                // of "Passcode".
                cursor.setPosition(doc.toPlainText().size());
                EXPECT_GE(cursor.charFormat().fontWeight(), QFont::Bold);
                cursor.setPosition(2);
                EXPECT_LT(cursor.charFormat().fontWeight(), QFont::Bold);
            }
        } else {
            EXPECT_EQ(label->text(), "Point the camera app of your phone here to get the link");
        }
        root.dismiss(false);
        advance(1);
    }
}

TEST_F(QRCodeModalTest, PasscodeMarkupIsShownAsText) {
    loadEvent(true);
    GuestExperienceQRCodeModal* modal = present("https://gallery.tolva.events/s/1", QString("<b>x</b>&amp;"));
    QTextDocument doc;
    doc.setHtml(modal->label()->text());
    // The markup must be escaped before it goes into the rich text. Unescaped, the same input
    // would parse to a bold x followed by a plain ampersand.
    EXPECT_EQ(doc.toPlainText(), "Passcode: <b>x</b>&amp;");
}

TEST_F(QRCodeModalTest, TheCodeSitsAboveTheBottomInLandscapeAndCentredInPortrait) {
    struct Row {
        const char* name;
        platform::ui::Idiom idiom;
        QRect screen;
        int bottomGap;  // -1: centred
    };
    // Landscape means wider than tall, so the square screen falls under the centred case. The gap
    // depends on the idiom, 60 on the pad and 30 on the phone.
    const std::vector<Row> rows{
        {"pad landscape", platform::ui::Idiom::pad, {0, 0, 1024, 768}, 60},
        {"phone landscape", platform::ui::Idiom::phone, {0, 0, 844, 390}, 30},
        {"pad portrait", platform::ui::Idiom::pad, {0, 0, 768, 1024}, -1},
        {"square", platform::ui::Idiom::phone, {0, 0, 600, 600}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScreenMetrics::overrideIdiom(row.idiom);
        ScreenMetrics::overrideMainScreenBounds(row.screen);
        GuestExperienceQRCodeModal* modal = present("https://gallery.tolva.events/s/1");
        const QRect view = modal->view()->rect();
        const QRect code = modal->qrImageView()->geometry();
        // The code's view takes nine tenths of the width and half of the height. The tolerance of
        // 1 absorbs rounding to whole points.
        EXPECT_NEAR(code.width(), view.width() * 0.9, 1);
        EXPECT_NEAR(code.height(), view.height() * 0.5, 1);
        EXPECT_NEAR(code.center().x(), view.center().x(), 1);
        if (row.bottomGap >= 0)
            EXPECT_NEAR(view.height() - (code.y() + code.height()), row.bottomGap, 1);
        else
            EXPECT_NEAR(code.center().y(), view.center().y(), 1);
        // Close button 20 from the top and the trailing edge; the text in between.
        const QRect close = modal->closeButton()->geometry();
        EXPECT_EQ(close.top(), 20);
        EXPECT_EQ(view.width() - (close.x() + close.width()), 20);
        // The label sits in a container, and it is the container that fills the space from 8 below
        // the close button to 40 above the code.
        const QRect text = modal->label()->parentWidget()->geometry();
        EXPECT_EQ(text.top(), close.y() + close.height() + 8);
        EXPECT_EQ(code.y() - (text.y() + text.height()), 40);
        root.dismiss(false);
        advance(1);
    }
}
