// The card container: install, push, pop and dismiss with their delegate
// calls in order, each completion once, under the manual clock.
#include "widgets/CardContainerViewController.h"
#include "widgets/PlaceholderViewController.h"
#include "widgets/RoundShadowCloseButton.h"
#include "guest/GuestViewHelpers.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tolva;
using platform::ui::ScreenMetrics;
using platform::ui::ViewController;
using Style = CardContainerViewController::CardStyle;

namespace {

// Drives the card container through pushes, pops, dismissals, keyboard moves and Escape, moving
// the clock by hand and checking state between steps. Recorder turns each delegate call into a
// string, so order and arguments are compared as one list. The fixture shows a pad-sized window
// with `parent` as its root, and a test calls advance() to let animations run and queued work be
// delivered. Containers are locals built on that shared parent, so the looping tests take the
// cards away at the end of a round before the next container is built.
struct Recorder : CardContainerViewControllerDelegate {
    QStringList calls;
    QString name(ViewController* c) { return c ? c->objectName() : QStringLiteral("none"); }
    void cardContainerWillDismiss(ViewController* c) override { calls << "willDismiss " + name(c); }
    void cardContainerDidRemoveFromParent() override { calls << "didRemoveFromParent"; }
    void cardContainerWillHide(ViewController* c) override { calls << "willHide " + name(c); }
    void cardContainerDidRemove(ViewController* c, bool dismissing) override {
        calls << QString("didRemove %1 %2").arg(name(c), dismissing ? "true" : "false");
    }
    void cardContainerWillShow(ViewController* c) override { calls << "willShow " + name(c); }
    void cardContainerDidLayOut(ViewController* c) override { calls << "didLayOut " + name(c); }
};

// Inheriting HasCardConstraints gives the card the fields into which the container writes its size
// limits on a push; the tests read them back from there.
struct Card : ViewController, HasCardConstraints {
    explicit Card(const QString& name) {
        setObjectName(name);
        view()->setStyleSheet("background: white;");
    }
};

class CardContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Created before the screen overrides are set and dropped after they are lifted, so they
        // change only while it exists.
        env_.emplace();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
        window.resize(1024, 768);
        window.setRootViewController(&parent);
        window.show();
    }
    void TearDown() override {
        // The overrides are static and outlive the fixture, so without these resets the next test
        // would start with this one's idiom and bounds.
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        env_.reset();
    }
    std::optional<testsupport::TestEnvironment> env_;
    void advance(double s) {
        platform::Clock::shared().advance(platform::seconds(s));
        QCoreApplication::processEvents();
        // A second round, for work that was queued while the first one ran.
        QCoreApplication::processEvents();
    }
    platform::ui::Window window;
    // Declared after the window and so destroyed before it; a test's local containers go before
    // both.
    ViewController parent;
    Recorder recorder;
};

}  // namespace

TEST_F(CardContainerTest, SizesFollowStyleAndIdiom) {
    CardContainerViewController bottom(&parent, Style::bottom(), nullptr, false, true);
    EXPECT_FALSE(bottom.sizeConstraint);
    // The default height of the bottom style depends on orientation: 200 in landscape and 387 in
    // portrait. The extra 30 is the strip above the card; in the push test a 200 high card sits at
    // y 30 of its container.
    EXPECT_DOUBLE_EQ(bottom.containerSize({1024, 768}), 200 + 30);
    EXPECT_DOUBLE_EQ(bottom.containerSize({768, 1024}), 387 + 30);
    // A height given to the style replaces the orientation default, and the strip is still added:
    // 445 + 30 = 475.
    CardContainerViewController fixed(&parent, Style::bottom(445), nullptr, false, true);
    EXPECT_DOUBLE_EQ(fixed.containerSize({1024, 768}), 475);
    CardContainerViewController right(&parent, Style::right(), nullptr, false, true);
    EXPECT_DOUBLE_EQ(right.containerSize({1024, 768}), 450);
    // Switched before the container is built, so that its construction and the push below both see
    // the phone idiom.
    ScreenMetrics::overrideIdiom(platform::ui::Idiom::phone);
    CardContainerViewController phone(&parent, Style::right(), nullptr, false, true);
    EXPECT_DOUBLE_EQ(phone.behindCardUnderhang, 40);
    Card c("a");
    phone.pushCard(&c);
    EXPECT_FALSE(phone.sizeConstraint);  // never made off the pad idiom
    EXPECT_FALSE(phone.bottomConstraint);
    EXPECT_DOUBLE_EQ(c.sizeConstraintMin, 40);
}

TEST_F(CardContainerTest, PushInstallsSlidesInAndCompletesOnce) {
    CardContainerViewController container(&parent, Style::bottom(), &recorder, false, true);
    auto* a = new Card("a");
    int completions = 0;
    QStringList order;
    container.pushCard(a, [&] { order << "onAdded"; }, [&] { order << "alongside"; }, [&] { order << "fadeIn"; },
                       [&] { ++completions; });
    EXPECT_EQ(container.parentViewController(), &parent);
    // The three closures have run by the time pushCard returns, with the clock still standing;
    // only the completion waits for the animation.
    EXPECT_EQ(order, QStringList({"onAdded", "alongside", "fadeIn"}));
    EXPECT_EQ(recorder.calls, QStringList({"willShow a", "didLayOut a"}));
    EXPECT_EQ(a->sizeConstraint, container.sizeConstraint);
    EXPECT_DOUBLE_EQ(a->sizeConstraintMin, 200);
    ASSERT_TRUE(a->sizeConstraintMaxBlock);
    // The upper limit is a closure, worked out when asked for; here it gives the screen's height.
    EXPECT_EQ(a->sizeConstraintMaxBlock(), std::optional<double>(768));
    advance(0.05);
    // The slide is over by 0.2 s, as the completion below shows, so a quarter of it is at most
    // 0.05 s. The card is therefore opaque here while it is still moving.
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(a->view()), 1.0);  // faded in over 0.25 d
    EXPECT_EQ(completions, 0);
    advance(0.15);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(platform::ui::displayedFrame(a->view()).toRect(), QRect(0, 30, 1024, 200));
    advance(1);
    EXPECT_EQ(completions, 1);
}

TEST_F(CardContainerTest, SecondCardDimsOrFadesTheOneBehindAndThirdDropsTheOldest) {
    for (bool remainsVisible : {true, false}) {
        recorder.calls.clear();
        CardContainerViewController container(&parent, Style::bottom(), &recorder, false, remainsVisible);
        // QPointer turns null when its object is deleted, which is how the test sees that the
        // container has destroyed a dropped card.
        QPointer<Card> a = new Card("a"), b = new Card("b"), c = new Card("c");
        container.pushCard(a);
        advance(0.2);
        container.pushCard(b);
        EXPECT_EQ(container.behindCard, a);
        EXPECT_EQ(container.currentCard, b);
        advance(0.2);
        if (remainsVisible) {
            EXPECT_DOUBLE_EQ(platform::ui::alpha(container.behindCardDimmerView()), 1.0);
            // The card behind loses 80 of its 1024 points of width: 1 - 80/1024 = 0.921875, which
            // leaves 944. It also moves up, so its top edge shows above the front card.
            EXPECT_DOUBLE_EQ(platform::ui::transform(a->view()).scale, 1.0 - 80.0 / 1024.0);
            EXPECT_LT(platform::ui::transform(a->view()).ty, 0);
            EXPECT_DOUBLE_EQ(platform::ui::alpha(a->view()), 1.0);
        } else {
            // When the card behind is not to remain visible it is faded out in place, with neither
            // scale nor shift.
            EXPECT_DOUBLE_EQ(platform::ui::alpha(a->view()), 0.0);
            EXPECT_TRUE(platform::ui::transform(a->view()).isIdentity());
        }
        recorder.calls.clear();
        container.pushCard(c);
        // The container holds two cards at most, so a third push hides the oldest, a. Card b only
        // moves from front to behind and gets no call of its own.
        EXPECT_EQ(recorder.calls, QStringList({"willHide a", "willShow c", "didLayOut c"}));
        advance(0.2);
        EXPECT_EQ(recorder.calls.last(), "didRemove a false");
        // Deferred deletions are not sure to be delivered by processEvents, so they are sent
        // explicitly before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(a.isNull());
        EXPECT_EQ(container.behindCard, b);
        container.dismissNow();
    }
}

TEST_F(CardContainerTest, PopBringsTheBehindCardBackThenEmptiesAndLeavesTheParent) {
    CardContainerViewController container(&parent, Style::right(), &recorder, false, true);
    auto* a = new Card("a");
    auto* b = new Card("b");
    container.pushCard(a);
    // Pushed while the first card is still sliding in, as the clock has not moved; one advance
    // then settles both.
    container.pushCard(b);
    advance(0.2);
    recorder.calls.clear();
    int popped = 0;
    container.popCard([&] { ++popped; });
    // currentCard changes at once, while the completion and didRemove wait for the animation to
    // end.
    EXPECT_EQ(container.currentCard, a);
    // The card that comes back into view is not announced: there is no willShow for a.
    EXPECT_EQ(recorder.calls, QStringList({"willHide b"}));
    advance(0.1);
    EXPECT_EQ(popped, 0);
    advance(0.1);
    EXPECT_EQ(popped, 1);
    EXPECT_EQ(recorder.calls, QStringList({"willHide b", "didRemove b false"}));
    EXPECT_TRUE(platform::ui::transform(a->view()).isIdentity());
    EXPECT_EQ(container.parentViewController(), &parent);

    recorder.calls.clear();
    container.popCard([&] { ++popped; });
    // Popping the last card is over within 0.1 s, whereas the pop with a card behind it was still
    // running at that point.
    advance(0.1);
    EXPECT_EQ(recorder.calls, QStringList({"willHide a", "didRemove a false", "didRemoveFromParent"}));
    EXPECT_EQ(popped, 2);
    EXPECT_EQ(container.parentViewController(), nullptr);

    // An empty pop completes on the next main-queue turn.
    container.popCard([&] { ++popped; });
    EXPECT_EQ(popped, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(popped, 3);
}

TEST_F(CardContainerTest, AnimatedDismissCallsInOrderAndRestoresAlpha) {
    CardContainerViewController container(&parent, Style::bottom(), &recorder, false, true);
    container.pushCard(new Card("a"));
    container.pushCard(new Card("b"));
    advance(0.2);
    recorder.calls.clear();
    int done = 0;
    container.dismiss(true, [&] { ++done; });
    // willDismiss names the front card and comes first; then the cards are hidden from back to
    // front. The removals follow after the animation in the same order, with true as their flag
    // where a pop gives false.
    EXPECT_EQ(recorder.calls, QStringList({"willDismiss b", "willHide a", "willHide b"}));
    advance(0.2);
    EXPECT_EQ(recorder.calls, QStringList({"willDismiss b", "willHide a", "willHide b", "didRemove a true",
                                           "didRemove b true", "didRemoveFromParent"}));
    EXPECT_EQ(done, 1);
    // The view must be opaque again after the dismissal, because the same container is used for
    // the next push and would otherwise show that card faded.
    EXPECT_DOUBLE_EQ(platform::ui::alpha(container.view()), 1.0);
    // Used again: the next push installs it.
    container.pushCard(new Card("c"));
    EXPECT_EQ(container.parentViewController(), &parent);
}

TEST_F(CardContainerTest, PushWithoutParentRunsTheClosuresAndShowsNothing) {
    auto* gone = new ViewController;
    CardContainerViewController container(gone, Style::bottom(), &recorder, false, true);
    // The parent dies between the container's construction and the push, so the container has to
    // notice this by itself.
    delete gone;
    QStringList order;
    Card card("a");
    container.pushCard(&card, [&] { order << "onAdded"; }, [&] { order << "alongside"; }, [&] { order << "fadeIn"; },
                       [&] { order << "completion"; });
    // onAdded is left out because no card was added. The others, the completion included, run
    // without the clock moving, so a caller waiting on them is not left hanging.
    EXPECT_EQ(order, QStringList({"alongside", "fadeIn", "completion"}));
    EXPECT_FALSE(container.currentCard);
}

TEST_F(CardContainerTest, KeyboardLiftsTheBottomContainerWithTheRawCurve) {
    CardContainerViewController container(&parent, Style::bottom(), &recorder, true, true);
    container.pushCard(new Card("a"));
    advance(0.2);
    // The keyboard's top edge is at y 468 on a 768 high screen, so it covers 768 - 468 = 300, the
    // value expected in bottomConstraint.
    QVariantMap show{{platform::ui::keyboardFrameEndUserInfoKey, QRect(0, 468, 1024, 300)},
                     {platform::ui::keyboardAnimationCurveUserInfoKey, 7},
                     {platform::ui::keyboardAnimationDurationUserInfoKey, 0.25}};
    platform::NotificationCenter::defaultCenter().post(platform::ui::keyboardWillShowNotification, nullptr, show);
    EXPECT_EQ(container.bottomConstraint, std::optional<double>(300));
    EXPECT_EQ(container.lastKeyboardAnimationOptions(), 7u);
    advance(0.3);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 to get the edge: 467 + 1
    // = 468.
    EXPECT_EQ(platform::ui::frame(container.view()).bottom() + 1, 768 - 300);
    platform::NotificationCenter::defaultCenter().post(platform::ui::keyboardWillHideNotification, nullptr,
                                                       {{platform::ui::keyboardAnimationCurveUserInfoKey, 7},
                                                        {platform::ui::keyboardAnimationDurationUserInfoKey, 0.25}});
    EXPECT_EQ(container.bottomConstraint, std::optional<double>(0));
    // The flag is read when a notification arrives, so clearing it on a container in use is
    // enough: the same show notification now leaves the constraint at 0.
    container.movesWithKeyboard = false;
    platform::NotificationCenter::defaultCenter().post(platform::ui::keyboardWillShowNotification, nullptr, show);
    EXPECT_EQ(container.bottomConstraint, std::optional<double>(0));
}

TEST_F(CardContainerTest, CardsAndDimmersAreMaskedToTheirRoundedCornersAndTheContainerCastsAShadow) {
    struct Case {
        const char* name;
        platform::ui::Idiom idiom;
        Style style;
        bool topLeft, topRight, bottomLeft;
        int radius;
    } cases[] = {
        {"pad right", platform::ui::Idiom::pad, Style::right(), true, false, true, 20},
        {"pad bottom", platform::ui::Idiom::pad, Style::bottom(), true, true, false, 20},
        {"phone right", platform::ui::Idiom::phone, Style::right(), true, true, false, 40},
        {"phone bottom", platform::ui::Idiom::phone, Style::bottom(), true, true, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenMetrics::overrideIdiom(c.idiom);
        CardContainerViewController container(&parent, c.style, nullptr, false, true);
        auto* first = new Card("first");
        auto* second = new Card("second");
        container.pushCard(first);
        container.pushCard(second);
        advance(1);
        for (QWidget* v : {second->view(), first->view(), container.behindCardDimmerView()}) {
            const QRegion mask = v->mask();
            ASSERT_FALSE(mask.isEmpty());
            const int w = v->width(), h = v->height();
            // For radius 20 this is 5: the point (5, 5) is 15 * sqrt(2), about 21.2, from the
            // arc's centre (20, 20) and so is cut away. For radius 40 it is 10, at about 42.4 from
            // the centre.
            const int in = c.radius / 4;  // inside the corner's cut, outside the arc
            EXPECT_EQ(!mask.contains(QPoint(in, in)), c.topLeft);
            EXPECT_EQ(!mask.contains(QPoint(w - 1 - in, in)), c.topRight);
            EXPECT_EQ(!mask.contains(QPoint(in, h - 1 - in)), c.bottomLeft);
            // No style or idiom rounds the bottom trailing corner.
            EXPECT_TRUE(mask.contains(QPoint(w - 1 - in, h - 1 - in)));
            // Guards against too wide a cut: with radius 20 the point (20, 5) must stay, though a
            // cut of radius 40 would remove it, as it lies about 40.3 from that centre.
            EXPECT_TRUE(mask.contains(QPoint(c.radius, in)));
        }
        const auto shadow = layerShadow(container.view());
        ASSERT_TRUE(shadow);
        EXPECT_FLOAT_EQ(shadow->opacity, 0.05f);
        EXPECT_EQ(shadow->offset, QPointF(0, -10));
        // The blur is given in pixels and divided by the screen scale, so at scale 2 it would be
        // 10.
        EXPECT_DOUBLE_EQ(shadow->radius, 20 / ScreenMetrics::scale());
        EXPECT_FALSE(shadow->path);
        container.dismiss(false);
        advance(0.5);
    }
}

namespace {

// A placeholder screen is never a dead end: presented or on a card, its
// close button and Escape take it away; as a root it offers no close.
TEST_F(CardContainerTest, APlaceholderClosesByButtonOrEscapeWhereverItIsShown) {
    enum class Shown { presented, onlyCard, cardOverAnother };
    enum class By { button, escape };
    const struct {
        Shown shown;
        By by;
    } cases[] = {{Shown::presented, By::button}, {Shown::presented, By::escape}, {Shown::onlyCard, By::button},
                 {Shown::onlyCard, By::escape},  {Shown::cardOverAnother, By::button}, {Shown::cardOverAnother, By::escape}};
    for (const auto& c : cases) {
        // Gives each case its own number in the order of the table, from 0 for presented by button
        // to 5 for a card over another by Escape.
        SCOPED_TRACE(int(c.shown) * 2 + int(c.by));
        CardContainerViewController container(&parent, Style::right(), nullptr, false, true);
        QPointer<PlaceholderViewController> page = new PlaceholderViewController("Camera", "CameraSettingsViewController");
        Card* below = nullptr;
        if (c.shown == Shown::presented) {
            parent.present(page, false);
        } else {
            // below stays null in the other cases; the final switch compares with it, and the
            // clean-up at the end of the round runs only if it is set.
            if (c.shown == Shown::cardOverAnother) container.pushCard(below = new Card("below"));
            container.pushCard(page);
        }
        advance(0.5);
        ASSERT_TRUE(page && page->closeButton);
        // isVisibleTo asks only about the widgets between the button and the page, so the state of
        // the window does not matter.
        EXPECT_TRUE(page->closeButton->isVisibleTo(page->view()));
        EXPECT_FALSE(page->closeButton->text().isEmpty());
        if (c.by == By::button) {
            page->closeButton->click();
        } else {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // Sent to the button inside the page rather than to the page, so the key has to find
            // its way up from a child widget.
            QCoreApplication::sendEvent(page->closeButton, &escape);
        }
        advance(0.5);
        switch (c.shown) {
        case Shown::presented: EXPECT_FALSE(parent.presentedViewController()); break;
        case Shown::onlyCard: EXPECT_FALSE(container.currentCard); break;
        case Shown::cardOverAnother: EXPECT_EQ(container.currentCard, below); break;
        }
        if (below) container.dismissNow();
        advance(0.5);
    }
    // As the screen itself (no presenter, no card), there is nothing to close.
    platform::ui::Window alone;
    PlaceholderViewController root("Home", "GuestExperienceHomeViewController");
    alone.resize(1024, 768);
    alone.setRootViewController(&root);
    alone.show();
    advance(0.1);
    ASSERT_TRUE(root.closeButton);
    EXPECT_TRUE(root.isVisible());
    // The button exists on a root screen too; canClose is false and the button is hidden.
    EXPECT_FALSE(root.canClose());
    EXPECT_FALSE(root.closeButton->isVisibleTo(root.view()));
    alone.hide();
}

}  // namespace

namespace {

// A screen that records Escape and may take it itself.
struct KeyScreen : ViewController {
    // heardBy may be null when nobody counts; otherwise the counter has to outlive the screen,
    // which keeps only the pointer.
    explicit KeyScreen(bool takesEscape = false, int* heardBy = nullptr) : takes(takesEscape), heard(heardBy) {
        view()->setStyleSheet("background: white;");
    }
    // Returning true means the screen has used the key itself, and nothing is then closed. The
    // count goes up either way, so a test can tell a screen that refused from one that was never
    // asked.
    bool escapePressed() override {
        if (heard) ++*heard;
        return takes;
    }
    bool takes;
    int* heard;
};

void pressEscape(QWidget* to) {
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &escape);
}

}  // namespace

// Escape closes a presented screen by its style: a sheet or full-screen
// screen goes, unless it takes the key or is modal in presentation; a modal
// full-screen screen gets its shown close control pressed instead; a screen
// over the current context (a guest's overlay) and the window's own screen
// stay. Only the topmost screen hears it, wherever the focus is.
TEST_F(CardContainerTest, EscapeClosesAPresentedScreenByItsStyle) {
    using platform::ui::PresentationStyle;
    enum class Close { none, shown, hidden, disabled };
    const struct Case {
        PresentationStyle style;
        bool modal;
        Close close;
        bool takes;
        // Sends the key to the window instead of the screen's view, standing for focus that lies
        // outside the presented screen.
        bool atWindow;
        bool closes;
    } cases[] = {
        {PresentationStyle::fullScreen, false, Close::none, false, false, true},
        {PresentationStyle::fullScreen, false, Close::none, false, true, true},
        {PresentationStyle::fullScreen, true, Close::none, false, false, false},
        {PresentationStyle::fullScreen, true, Close::shown, false, false, true},
        {PresentationStyle::fullScreen, true, Close::shown, false, true, true},
        {PresentationStyle::fullScreen, true, Close::hidden, false, false, false},
        {PresentationStyle::fullScreen, true, Close::disabled, false, false, false},
        {PresentationStyle::fullScreen, false, Close::none, true, false, false},
        {PresentationStyle::pageSheet, false, Close::none, false, true, true},
        {PresentationStyle::pageSheet, true, Close::shown, false, false, false},
        {PresentationStyle::overCurrentContext, false, Close::shown, false, false, false},
    };
    for (const Case& c : cases) {
        // The case's index by pointer difference, which needs c to be a reference into the array
        // and not a copy.
        SCOPED_TRACE(int(&c - cases));
        int heard = 0;
        auto* screen = new KeyScreen(c.takes, &heard);
        screen->modalPresentationStyle = c.style;
        screen->modalInPresentation = c.modal;
        int pressed = 0;
        if (c.close != Close::none) {
            auto* close = RoundShadowCloseButton::makeCloseButton(false, 40, screen->view());
            // The closure is kept by a button inside the screen, so it holds the screen weakly and
            // checks it before use.
            QPointer<KeyScreen> weak(screen);
            close->button()->onTouchUpInside = [weak, &pressed](UIClosureButton*) {
                ++pressed;
                if (weak) weak->dismiss(true);
            };
            if (c.close == Close::hidden) close->hide();
            if (c.close == Close::disabled) close->button()->setEnabled(false);
        }
        parent.present(screen, false);
        advance(0.5);
        pressEscape(c.atWindow ? static_cast<QWidget*>(&window) : screen->view());
        advance(0.5);
        EXPECT_EQ(parent.presentedViewController() == nullptr, c.closes);
        // The control is pressed only where it is the way out, on a modal full-screen screen. A
        // modal sheet and an overlay stay open with a shown control left unpressed.
        EXPECT_EQ(pressed, c.close == Close::shown && c.closes ? 1 : 0);
        // The screen is asked once in every style but overCurrentContext, even when it then stays
        // open because it is modal.
        EXPECT_EQ(heard, c.style == PresentationStyle::overCurrentContext ? 0 : 1);
        if (parent.presentedViewController()) parent.dismiss(false);
        advance(0.5);
    }

    // Two full-screen screens: Escape closes the top one only.
    int belowHeard = 0;
    auto* below = new KeyScreen(false, &belowHeard);
    parent.present(below, false);
    auto* top = new KeyScreen;
    // Presented by below, not by parent, so the two form a chain and parent's presented screen
    // remains below after the top one goes.
    below->present(top, false);
    advance(0.5);
    pressEscape(&window);
    advance(0.5);
    EXPECT_EQ(parent.presentedViewController(), below);
    EXPECT_FALSE(below->presentedViewController());
    EXPECT_EQ(belowHeard, 0);
    parent.dismiss(false);
    advance(0.5);

    // The window's own screen (a launched event's guest screens sit there,
    // not presented) hears nothing and stays.
    int guestHeard = 0;
    auto* guest = new KeyScreen(false, &guestHeard);
    // Put on screen by hand as a child with its view inside the parent's, so it is visible without
    // having been presented.
    parent.addChild(guest);
    guest->view()->setParent(parent.view());
    guest->view()->show();
    pressEscape(guest->view());
    pressEscape(&window);
    advance(0.5);
    EXPECT_EQ(guestHeard, 0);
    EXPECT_TRUE(guest->view()->isVisible());
    delete guest;
}

// Escape on an operator's cards (closeLastCardByPerson set): a card over
// another pops, the last card goes by closeLastCardByPerson, a card that
// takes the key stays, and a screen presented over the cards takes it. A
// container without it (a guest's) leaves the key alone.
TEST_F(CardContainerTest, EscapePopsOrClosesAnOperatorsCards) {
    enum class Kind { operatorCards, guestCards };
    enum class Top { overAnother, only, takesEscape, sheetOver };
    const struct Case {
        Kind kind;
        Top top;
        bool atWindow;
        QString currentAfter;
        int lastClosed;
    } cases[] = {
        {Kind::operatorCards, Top::overAnother, false, "below", 0},
        {Kind::operatorCards, Top::overAnother, true, "below", 0},
        {Kind::operatorCards, Top::only, false, "none", 1},
        {Kind::operatorCards, Top::only, true, "none", 1},
        {Kind::operatorCards, Top::takesEscape, false, "top", 0},
        {Kind::operatorCards, Top::sheetOver, true, "top", 0},
        {Kind::guestCards, Top::overAnother, false, "top", 0},
        {Kind::guestCards, Top::only, true, "top", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(&c - cases));
        CardContainerViewController container(&parent, Style::right(), nullptr, false, true);
        int lastClosed = 0;
        // This closure is the only difference between the two kinds; left unset, Escape does
        // nothing to the cards.
        if (c.kind == Kind::operatorCards)
            container.closeLastCardByPerson = [&] {
                ++lastClosed;
                container.dismiss(true);
            };
        if (c.top == Top::overAnother) container.pushCard(new Card("below"));
        auto* top = new KeyScreen(c.top == Top::takesEscape);
        top->setObjectName("top");
        container.pushCard(top);
        advance(0.5);
        QPointer<KeyScreen> sheet;
        if (c.top == Top::sheetOver) {
            sheet = new KeyScreen;
            sheet->modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
            // Presented from the card itself, so the sheet is the topmost screen; Escape takes it
            // away and leaves the card and lastClosed untouched.
            top->present(sheet, false);
            advance(0.5);
        }
        pressEscape(c.atWindow ? static_cast<QWidget*>(&window) : top->view());
        advance(0.5);
        EXPECT_EQ(container.currentCard ? container.currentCard->objectName() : QString("none"), c.currentAfter);
        EXPECT_EQ(lastClosed, c.lastClosed);
        if (c.top == Top::sheetOver) {
            // Null here means the sheet was deleted, not merely hidden.
            EXPECT_FALSE(sheet);
        }
        // Also called in rounds where Escape has already emptied the container, so it has to cope
        // with having no card.
        container.dismissNow();
        advance(0.5);
    }
}

// A card without a close control of its own gets one in its top trailing
// corner, shown above the card's views and following its size; it closes
// as Escape does.
TEST_F(CardContainerTest, AnAddedCloseControlClosesTheCardAsEscapeDoes) {
    for (const bool overAnother : {false, true}) {
        SCOPED_TRACE(overAnother);
        CardContainerViewController container(&parent, Style::right(), nullptr, false, true);
        int lastClosed = 0;
        container.closeLastCardByPerson = [&] {
            ++lastClosed;
            container.dismiss(true);
        };
        Card* below = nullptr;
        if (overAnother) container.pushCard(below = new Card("below"));
        auto* card = new Card("card");
        container.pushCard(card);
        // Added after the push; the cast gives null if the returned widget is of another type,
        // which the ASSERT below catches.
        auto* close = qobject_cast<RoundShadowCloseButton*>(container.addCloseControl(card));
        advance(0.5);
        ASSERT_TRUE(close);
        EXPECT_TRUE(close->isVisibleTo(card->view()));
        EXPECT_EQ(close->button()->accessibleName(), "close");
        EXPECT_TRUE(card->view()->rect().contains(close->geometry()));
        const int fromTrailingEdge = card->view()->width() - close->x();
        EXPECT_EQ(close->y(), 20);
        card->view()->resize(card->view()->width() - 50, card->view()->height());
        // Checked without advancing the clock, so the control must follow the resize at once: a
        // card 50 narrower moves it 50 to the left.
        EXPECT_EQ(card->view()->width() - close->x(), fromTrailingEdge);
        close->button()->click();
        advance(0.5);
        // below is null when the card was alone, so this expects an empty container then, with the
        // closure called once. With a card underneath, the click pops and the closure is not
        // called.
        EXPECT_EQ(container.currentCard, below);
        EXPECT_EQ(lastClosed, overAnother ? 0 : 1);
        container.dismissNow();
        advance(0.5);
    }
}
