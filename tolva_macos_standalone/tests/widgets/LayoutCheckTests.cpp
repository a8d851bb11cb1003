// The layout check: what it reports on a window built to fit, and on one
// fault of each kind, offscreen.
#include "tests/widgets/LayoutCheck.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/UIClosureSlider.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Puts layoutcheck to work on a real 400 by 300 window whose label and button are placed by a
// column layout, so the starting state has nothing to report. The tests then resize that window,
// plant one faulty widget at a time in it, or fill it with widgets that the check must pass over.
// Planted widgets are children of the window but not of its layout, which therefore leaves their
// geometry alone. Events are processed after each change, so that pending layout and show work is
// done before the check measures.
class LayoutCheckTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        window.resize(400, 300);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new QLabel(QStringLiteral("A label that fits")));
        column->addWidget(new QPushButton(QStringLiteral("Done")));
        column->addStretch(1);
        window.show();
        QCoreApplication::processEvents();
    }
    QWidget window;
};

TEST_F(LayoutCheckTest, AWindowLaidOutByItsLayoutsHasNoFaultAtAnyKioskSize) {
    for (const QSize size : layoutcheck::kioskSizes()) {
        window.resize(size);
        QCoreApplication::processEvents();
        EXPECT_TRUE(layoutcheck::fitsWindow(&window)) << size.width() << "x" << size.height();
    }
}

TEST_F(LayoutCheckTest, EachFaultIsReportedNamingItsWidget) {
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        const char* expected;
    };
    const Case cases[] = {
        {"a button past the right edge",
         [](QWidget* w) {
             auto* b = new QPushButton(QStringLiteral("Next"), w);
             // Spans x 350 to 450 in a window 400 wide, so 50 pixels stick out on the right.
             b->setGeometry(350, 10, 100, 40);
             return b;
         },
         "outside the window"},
        {"a label narrower than its text",
         [](QWidget* w) {
             auto* l = new QLabel(QStringLiteral("Get my photo by e-mail"), w);
             // 22 characters in 40 pixels leave less than 2 pixels each, while the label itself
             // lies well inside the window.
             l->setGeometry(10, 200, 40, 30);
             return l;
         },
         "clipped, text needs"},
        {"a wrapping label too short for its lines",
         [](QWidget* w) {
             auto* l = new QLabel(QStringLiteral("Increase the shutter speed to 1/60 or faster to avoid blurry photos."), w);
             l->setWordWrap(true);
             // With wrapping on, the width is no fault in itself. The text needs several lines at
             // 120 pixels, and a height of 20 does not hold them.
             l->setGeometry(10, 200, 120, 20);
             return l;
         },
         "wrapped text needs"},
        {"a segment squeezed below its title",
         [](QWidget* w) {
             auto* s = new tolva::UIClosureSegment({QStringLiteral("No delay"), QStringLiteral("3s delay")}, 0, w);
             s->setGeometry(10, 200, 90, 40);
             return s;
         },
         "cut off by"},
        {"a strip scrolling sideways in a third of the width",
         [](QWidget* w) {
             auto* area = new QScrollArea(w);
             auto* content = new QWidget;
             // The minimum width keeps the content at 900 inside an area 130 wide, which is about
             // a third of the window's 400.
             content->setMinimumWidth(900);
             area->setWidget(content);
             area->setGeometry(0, 200, 130, 80);
             return area;
         },
         "scrolls sideways"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* fault = c.make(&window);
        fault->setObjectName(QStringLiteral("fault"));
        // A child added to a window that is already visible stays hidden until it is shown, and a
        // hidden widget is not reported.
        fault->show();
        QCoreApplication::processEvents();
        const QString found = layoutcheck::problems(&window).join(QLatin1Char('\n'));
        EXPECT_TRUE(found.contains(QLatin1String(c.expected))) << found.toStdString();
        EXPECT_TRUE(found.contains(QLatin1String("'fault'")) || found.contains(QLatin1String("<fault"))) << found.toStdString();
        // Marked as meant, or left out, it is no fault.
        fault->setProperty("layoutCheckSkip", true);
        EXPECT_TRUE(layoutcheck::fitsWindow(&window));
        // Removes the widget from the window, so that the next case again has a single fault.
        delete fault;
    }
}

TEST_F(LayoutCheckTest, HiddenFadedAndScrolledAwayWidgetsAreNotFaults) {
    auto* hidden = new QPushButton(QStringLiteral("Hidden"), &window);
    // At x 500 the button lies wholly outside the 400 wide window, so hiding it is what keeps it
    // out of the report. The faded button below is placed outside in the same way.
    hidden->setGeometry(500, 10, 100, 40);
    hidden->hide();
    auto* faded = new QPushButton(QStringLiteral("Faded"), &window);
    faded->setGeometry(500, 60, 100, 40);
    auto* effect = new QGraphicsOpacityEffect(faded);
    effect->setOpacity(0);
    faded->setGraphicsEffect(effect);
    faded->show();
    auto* area = new QScrollArea(&window);
    auto* content = new QWidget;
    content->resize(380, 900);
    auto* far = new QPushButton(QStringLiteral("Far down"), content);
    // Y 800 is far below the 150 pixels that the area shows, but scrolling down reaches it.
    far->setGeometry(10, 800, 100, 40);
    area->setWidget(content);
    area->setGeometry(0, 120, 400, 150);
    area->show();
    auto* elided = new QLabel(QStringLiteral("A long name cut on purpose"), &window);
    elided->setGeometry(10, 280, 50, 20);
    elided->setProperty("elidesText", true);
    elided->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(layoutcheck::fitsWindow(&window));
}

}  // namespace
