// Moments taken from painting: a watched widget records its first paint (or
// the first paint inside it) once, under the latest name it was watched
// with; hidden or deleted widgets record nothing; noted moments keep their
// order.
#include "platform/ui/PaintMoments.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using platform::ui::PaintMoments;

namespace {

QStringList names() {
    QStringList out;
    for (const auto& m : PaintMoments::taken()) out << m.name;
    return out;
}

// Shows the widget, waits (at most 5 s) for its window to be exposed and
// paints it at once; false when it never is.
bool showAndPaint(QWidget* widget) {
    widget->show();
    QElapsedTimer waited;
    waited.start();
    // The window handle is null until the native window exists, so it is tested before it is asked
    // for exposure. Events have to be processed here, as exposure is reported through the event
    // loop.
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed())) {
        if (waited.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Unlike update(), repaint() paints before it returns, so callers can look at the moments
    // straight away.
    widget->repaint();
    return true;
}

// The moments are shared by the whole process. Clearing on both ends keeps a case from seeing
// earlier moments and from leaving its own behind, even when an assertion returns early.
struct Fresh {
    Fresh() { PaintMoments::clear(); }
    ~Fresh() { PaintMoments::clear(); }
};

}  // namespace

TEST(PaintMoments, AWatchedWidgetRecordsItsFirstPaintOnlyOnce) {
    struct Case {
        const char* what;
        bool watchTwice;
        bool show;
        bool deleteBeforePaint;
        bool opaqueChild;
        QStringList expected;
    };
    // Each row gives the names expected after the steps below. Watching twice yields only "again",
    // because the later name replaces the first instead of adding a second moment.
    const Case cases[] = {
        {"painted once", false, true, false, false, {"shown"}},
        {"watched again before the paint", true, true, false, false, {"again"}},
        {"never shown", false, false, false, false, {}},
        {"deleted before its paint", false, true, true, false, {}},
        {"covered by an opaque child", false, true, false, true, {"shown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh fresh;
        auto widget = std::make_unique<QWidget>();
        widget->resize(40, 30);
        // The child covers the whole parent and declares itself opaque, so Qt can skip painting
        // the parent. The moment then has to come from the paint inside it.
        if (c.opaqueChild) {
            auto* child = new QWidget(widget.get());
            child->setAttribute(Qt::WA_OpaquePaintEvent);
            child->setAutoFillBackground(true);
            child->setGeometry(widget->rect());
        }
        PaintMoments::watch(widget.get(), QStringLiteral("shown"));
        if (c.watchTwice) PaintMoments::watch(widget.get(), QStringLiteral("again"));
        // After the reset the pointer is null, which the next condition checks before showing
        // anything. The watch must not leave a moment for the destroyed widget.
        if (c.deleteBeforePaint) widget.reset();
        if (widget && c.show) {
            ASSERT_TRUE(showAndPaint(widget.get()));
            widget->repaint();  // a later frame adds nothing
        }
        EXPECT_EQ(names(), c.expected);
    }
}

TEST(PaintMoments, MomentsKeepTheirOrderAndTheLatestCapacity) {
    Fresh fresh;
    // Taken before either moment, so as the lower bound in the search for "flash" it excludes
    // nothing.
    const auto before = std::chrono::steady_clock::now();
    PaintMoments::note(QStringLiteral("tap"));
    QWidget widget;
    widget.resize(20, 20);
    PaintMoments::watch(&widget, QStringLiteral("flash"));
    ASSERT_TRUE(showAndPaint(&widget));
    ASSERT_EQ(names(), (QStringList{"tap", "flash"}));
    const auto tap = PaintMoments::first(QStringLiteral("tap"));
    const auto flash = PaintMoments::first(QStringLiteral("flash"), before);
    ASSERT_TRUE(tap && flash);
    EXPECT_GE(PaintMoments::seconds(tap->at, flash->at), 0.0);
    // The bound lies a second after "flash", and so after "tap" too; a search from there finds
    // nothing.
    EXPECT_FALSE(PaintMoments::first(QStringLiteral("tap"), flash->at + std::chrono::seconds(1)));
    EXPECT_EQ(PaintMoments::between(QStringLiteral("tap"), QStringLiteral("flash")),
              PaintMoments::seconds(tap->at, flash->at));
    // No "tap" follows the "flash", so there is no span to give, rather than a negative one.
    EXPECT_FALSE(PaintMoments::between(QStringLiteral("flash"), QStringLiteral("tap")));

    // Notes 0 to capacity + 4. Only the latest capacity entries stay, so "tap", "flash" and the
    // numbers 0 to 4 drop out and 5 is the oldest left.
    for (size_t i = 0; i < PaintMoments::capacity + 5; ++i) PaintMoments::note(QString::number(i));
    const auto kept = PaintMoments::taken();
    ASSERT_EQ(kept.size(), PaintMoments::capacity);
    EXPECT_EQ(kept.front().name, QString::number(5));
    EXPECT_EQ(kept.back().name, QString::number(PaintMoments::capacity + 4));
}

TEST(PaintMoments, TheProcessStartedBeforeThisTest) {
    const auto start = PaintMoments::processStart();
    const double age = PaintMoments::seconds(start, std::chrono::steady_clock::now());
    EXPECT_GT(age, 0.0);
    EXPECT_LT(age, 24 * 3600.0);  // a reading, not the clock's zero
    // Asking again must give the identical time point, so the start is a fixed value and not one
    // worked out anew with drift.
    EXPECT_EQ(PaintMoments::processStart(), start);
}
