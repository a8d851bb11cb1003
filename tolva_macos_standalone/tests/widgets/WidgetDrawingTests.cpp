// The checkbox (presses, margin and marks by their pixels) and the
// rounded-corner path and mask.
#include "tests/widgets/UiTestSupport.h"
#include "widgets/Checkbox.h"
#include "widgets/RoundedCornersView.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

void press(QWidget* target, QPointF at, QEvent::Type type) {
    QMouseEvent e(type, at, target->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

QImage render(const Checkbox& box) {
    QImage img(box.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    box.draw(p, QRectF(box.rect()));
    return img;
}

bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Bounding box of the pixels of `color`.
QRect extentOf(const QImage& img, QColor color) {
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 200 && near(img.pixelColor(x, y), color, 2)) r |= QRect(x, y, 1, 1);
    return r;
}

TEST(CheckboxTest, APressWithinFivePointsOutsideTogglesAndAReleaseAnywhereCompletesIt) {
    struct Case {
        QPointF pressAt;  // in the parent; the box spans (20, 20) to (50, 50)
        QPointF releaseAt;
        bool toggles;
    } cases[] = {
        {{35, 35}, {35, 35}, true},
        {{15, 35}, {15, 35}, true},   // 5 points left
        {{35, 55}, {35, 55}, true},   // 5 points below
        {{14, 35}, {14, 35}, false},  // 6 points left
        {{35, 35}, {95, 95}, true},   // ended far away
    };
    for (const auto& c : cases) {
        QWidget parent;
        parent.resize(100, 100);
        auto* box = new Checkbox(&parent);
        box->setGeometry(20, 20, 30, 30);
        parent.show();
        int calls = 0;
        box->onValueChanged = [&](Checkbox* b) {
            ++calls;
            EXPECT_EQ(b, box);
        };
        QWidget* target = QRectF(box->geometry()).contains(c.pressAt) ? static_cast<QWidget*>(box) : &parent;
        const QPointF local = target == box ? c.pressAt - QPointF(20, 20) : c.pressAt;
        press(target, local, QEvent::MouseButtonPress);
        // The widget that took the press gets the release, wherever it is.
        const QPointF release = target == box ? c.releaseAt - QPointF(20, 20) : c.releaseAt;
        press(target, release, QEvent::MouseButtonRelease);
        EXPECT_EQ(box->isChecked(), c.toggles) << c.pressAt.x() << "," << c.pressAt.y();
        EXPECT_EQ(calls, c.toggles ? 1 : 0);
    }
    Checkbox quiet;
    int calls = 0;
    quiet.onValueChanged = [&](Checkbox*) { ++calls; };
    quiet.setChecked(true);  // code changes only redraw
    EXPECT_TRUE(quiet.isChecked());
    EXPECT_EQ(calls, 0);
}

TEST(CheckboxTest, OutlinesAndMarksByTheirPixels) {
    const QColor blue = Checkbox::defaultCheckedColor();
    Checkbox box;
    box.resize(60, 60);
    // Unchecked: tint outline, white inside, no mark.
    QImage img = render(box);
    EXPECT_TRUE(near(img.pixelColor(30, 0), box.tintColor, 40));
    EXPECT_EQ(img.pixelColor(33, 32), QColor(Qt::white));
    // Checked with the defaults: a tick in the default blue.
    box.setChecked(true);
    img = render(box);
    EXPECT_TRUE(near(img.pixelColor(30, 0), blue, 40));
    EXPECT_TRUE(near(img.pixelColor(int(0.55 * 60), int(0.53 * 60)), blue));
    EXPECT_EQ(img.pixelColor(int(0.3 * 60), int(0.3 * 60)), QColor(Qt::white));

    // Where the mark of `style` lies in a checked box of side `side`.
    const auto markExtent = [&blue](int side, Checkbox::Style style) {
        Checkbox b;
        b.resize(side, side);
        b.style = style;
        b.checkedBorderColor = Qt::red;
        b.setChecked(true);
        return extentOf(render(b), blue);
    };
    // A cross keeps its size in a larger box, roughly centred.
    const QRect cross = markExtent(60, Checkbox::Style::cross);
    EXPECT_NEAR(cross.width(), 17, 3);
    EXPECT_NEAR(cross.height(), 23, 3);
    EXPECT_NEAR(cross.center().x(), 30, 3);
    EXPECT_NEAR(cross.center().y(), 30, 3);

    // A square mark in a 30-point box: inset 9 from the outline's box.
    const QRect square = markExtent(30, Checkbox::Style::square);
    EXPECT_NEAR(square.left(), 10, 1);
    EXPECT_NEAR(square.width(), 10, 1);

    // The circle mark is slightly taller than wide.
    const QRect circle = markExtent(100, Checkbox::Style::circle);
    EXPECT_NEAR(circle.width(), 53, 1);
    EXPECT_EQ(circle.height() - circle.width(), 2);
}

TEST(RoundedCornersTest, PathsAreClosedForAllRadiiAndRoundOnlyTheirCorners) {
    const QRectF rect(0, 0, 100, 50);
    struct Case {
        double tl, tr, bl, br;
    } cases[] = {{0, 0, 0, 0}, {10, 10, 0, 0}, {5, 10, 15, 20}, {80, 80, 80, 80}, {0, 30, 0, 0}};
    for (const auto& c : cases) {
        const QPainterPath path = roundedCornerPath(rect, c.tl, c.tr, c.bl, c.br);
        ASSERT_GT(path.elementCount(), 3);
        const QPointF first = path.elementAt(0), last = path.elementAt(path.elementCount() - 1);
        EXPECT_NEAR(first.x(), last.x(), 1e-9);
        EXPECT_NEAR(first.y(), last.y(), 1e-9);
        // A corner is cut exactly when its radius is set (checked where the
        // radii stay within the sides).
        if (c.tl >= 50) continue;
        const QPointF corners[] = {{0.5, 0.5}, {99.5, 0.5}, {0.5, 49.5}, {99.5, 49.5}};
        const double radii[] = {c.tl, c.tr, c.bl, c.br};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(path.contains(corners[i]), radii[i] == 0) << i;
    }
    EXPECT_EQ(roundedCornerPath(rect, 0, 0, 0, 0).boundingRect(), rect);
}

TEST(RoundedCornersTest, TheMaskFollowsAtTheNextLayoutPass) {
    RoundedCornersView view;
    view.resize(100, 50);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.mask().contains(QPoint(0, 0)));
    view.setTopLeftRadius(20);
    EXPECT_TRUE(view.mask().contains(QPoint(0, 0)));  // not yet
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(view.mask().contains(QPoint(98, 1)));
    view.resize(200, 80);
    EXPECT_TRUE(view.mask().contains(QPoint(198, 78)));
    EXPECT_FALSE(view.mask().contains(QPoint(1, 1)));
}

}  // namespace
