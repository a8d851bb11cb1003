// What the guest sees of a countdown on the capture screen, offscreen under
// the test clock: the digit, the ring and the Cancel button on screen and
// drawn, at 1 s and 2 s; the get-ready texts at a size that fits their label.
#include "GuestCaptureTestSupport.h"
#include "IconTintSupport.h"

#include "platform/ui/Animation.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/RingProgressView.h"

#include <QFontMetricsF>
#include <QLabel>

using namespace capturescreentest;

namespace {

class CountdownPictureTest : public CaptureScreenTest {
protected:
    // The widget lies wholly inside the window and is shown.
    ::testing::AssertionResult onScreen(const QWidget* w) const {
        if (!w) return ::testing::AssertionFailure() << "missing";
        const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        if (!w->isVisibleTo(window.get())) return ::testing::AssertionFailure() << "hidden";
        if (r.isEmpty() || !window->rect().contains(r))
            return ::testing::AssertionFailure() << "at " << r.x() << "," << r.y() << " " << r.width() << "x"
                                                 << r.height() << " outside the window";
        return ::testing::AssertionSuccess();
    }
    // The share of a widget's own drawing that is near the colour.
    static double share(QWidget* w, QColor colour) {
        const QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int near = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.alpha() > 200 && std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40 &&
                    std::abs(p.blue() - colour.blue()) < 40)
                    ++near;
            }
        return image.isNull() ? 0 : double(near) / (image.width() * image.height());
    }
    // The share of a widget's own drawing that is not transparent.
    static double drawn(QWidget* w) {
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 128) ++opaque;
        return image.isNull() ? 0 : double(opaque) / (image.width() * image.height());
    }
    // The label's text, word-wrapped in its font, fits the label.
    static bool fits(const QLabel* label) {
        const QRectF r = QFontMetricsF(label->font())
                             .boundingRect(QRectF(0, 0, label->width(), 1e6), Qt::TextWordWrap | Qt::AlignCenter,
                                           label->text());
        return r.width() <= label->width() && r.height() <= label->height();
    }
};

TEST_F(CountdownPictureTest, DigitRingAndCancelAreOnScreenAndDrawnAsTheSecondsPass) {
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{480, 360}, Size{360, 480}, Size{1024, 768}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        TearDown();
        SetUp();
        platform::ui::ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, size.w, size.h));
        open(CaptureType::photo);
        window->resize(size.w, size.h);
        // The countdown starts when its views have faded in.
        ASSERT_TRUE(advanceUntil([&] { return screen->countdownsStarted() == 1; }, 1));
        QLabel* digits = screen->digitsLabel();
        ASSERT_TRUE(digits);
        auto* ring = screen->progressView()->findChild<RingProgressView*>();
        ASSERT_TRUE(ring);
        const auto* wrapper = qobject_cast<ButtonShadowWrapper*>(screen->cancelButton());
        ASSERT_TRUE(wrapper && wrapper->button);
        for (const char* left : {"2", "1"}) {
            SCOPED_TRACE(left);
            advance(1.0);
            EXPECT_EQ(digits->text(), left);
            EXPECT_TRUE(onScreen(screen->progressView()));
            EXPECT_TRUE(onScreen(digits));
            EXPECT_TRUE(onScreen(wrapper->button));
            // A digit, not a dot: its glyph covers a good part of its label.
            EXPECT_GT(digits->font().pixelSize(), digits->height() / 2);
            EXPECT_GT(share(digits, digits->palette().color(QPalette::WindowText)), 0.05);
            EXPECT_GT(drawn(ring), 0.2);
            // The whole button, title included.
            EXPECT_GE(wrapper->button->height(), 48);
            EXPECT_GE(wrapper->button->width(), wrapper->button->sizeHint().width());
            EXPECT_EQ(wrapper->button->text(), "Cancel");
        }
        // The row of photo slots gives way below the circle (to nothing
        // where the screen has no room left for it).
        ASSERT_TRUE(screen->previewStackview());
        EXPECT_TRUE(window->rect().contains(screen->previewStackview()->geometry()));
        EXPECT_GE(screen->previewStackview()->geometry().top(), screen->progressView()->parentWidget()->geometry().bottom());
        advance(1.5);
    }
}

TEST_F(CountdownPictureTest, GetReadyTextsFitTheirLabelAtAReadableSize) {
    platform::ui::ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
    // A gif's countdown: its get-ready text in the row under the circle.
    open(CaptureType::gif, 5);
    window->resize(1024, 768);
    ASSERT_TRUE(advanceUntil([&] { return screen->countdownsStarted() == 1; }, 1));
    ASSERT_TRUE(screen->previewStackview());
    auto* label = screen->previewStackview()->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Get ready for 5 photos in a row!");
    EXPECT_TRUE(onScreen(label));
    EXPECT_TRUE(fits(label));
    EXPECT_GE(label->font().pixelSize(), 130 / 5);
    advance(3.5);
    window.reset();
    session->removal.abort();

    // Between photos: "N more!" fills its place, less 10.
    open(CaptureType::photo, 4);
    window->resize(1024, 768);
    advance(3.5);
    ASSERT_TRUE(photoShown(1));
    advance(2.0);
    ASSERT_TRUE(screen->statusLabel());
    EXPECT_EQ(screen->statusLabel()->text(), "3 more!");
    EXPECT_TRUE(onScreen(screen->statusLabel()));
    EXPECT_TRUE(fits(screen->statusLabel()));
    EXPECT_GT(screen->statusLabel()->font().pixelSize(), 40);
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 120));
}

TEST_F(CountdownPictureTest, TheCancelArrowIsInTheFirstBrandColour) {
    event.colors = QStringList{"#C02080", "#20A040"};
    storeEvent();
    open(CaptureType::photo);
    ASSERT_TRUE(advanceUntil([&] { return screen->countdownsStarted() == 1; }, 1));
    const auto* wrapper = qobject_cast<ButtonShadowWrapper*>(screen->cancelButton());
    ASSERT_TRUE(wrapper && wrapper->button);
    ASSERT_FALSE(wrapper->button->icon().isNull());
    const icontint::Ink ink = icontint::inkOf(wrapper->button->icon(), QColor("#C02080"));
    ASSERT_GT(ink.inked, 20) << "an arrow is drawn";
    EXPECT_EQ(ink.inColour, ink.inked);
    advance(3.5);
}

TEST_F(CountdownPictureTest, FromTheLastShotToThePreviewTheGuestSeesWorkGoingOn) {
    struct Case {
        const char* name;
        qint64 photos;
    };
    for (const Case c : {Case{"one photo", 1}, Case{"two photos", 2}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        preview = 0;
        open(CaptureType::photo, c.photos);
        ASSERT_TRUE(advanceUntil([&] { return screen->countdownsStarted() == 1; }, 1));
        EXPECT_FALSE(screen->workSpinner());
        // Before the last shot no spinner: the next countdown follows.
        for (qint64 n = 1; n < c.photos; ++n) {
            advance(3.5);
            ASSERT_TRUE(photoShown(n));
            EXPECT_FALSE(screen->workSpinner());
            ASSERT_TRUE(advanceUntil([&] { return screen->countdownsStarted() == n + 1; }, 10));
        }
        // The last shot: from the flash on, a spinner in the middle of the
        // screen, drawn, over the frozen live view, until the preview is
        // asked for.
        ASSERT_TRUE(advanceUntil([&] { return screen->workSpinner() != nullptr; }, 5));
        advance(0.5);
        QWidget* spinner = screen->workSpinner();
        ASSERT_TRUE(spinner);
        EXPECT_TRUE(onScreen(spinner));
        EXPECT_EQ(spinner->geometry().center(), window->rect().center());
        EXPECT_EQ(platform::ui::displayedAlpha(spinner), 1.0);
        EXPECT_GT(drawn(spinner), 0.5);
        EXPECT_EQ(preview, 0);
        ASSERT_TRUE(photoShown(c.photos));
        EXPECT_TRUE(screen->workSpinner()) << "still there while the stored photo is shown";
        ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 20));
        EXPECT_TRUE(screen->workSpinner()) << "until the screen goes";
    }
}

}  // namespace
