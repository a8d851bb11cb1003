// The picker screen (preselection, closures, reset walk, toolbar per idiom,
// the disappear closure) and the keyboard and text-field helpers on posted
// keyboard notifications.
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/KeyboardHelpers.h"
#include "widgets/PickerScreen.h"
#include "widgets/TextViewLinkOpener.h"

#include <QDesktopServices>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;
using platform::ui::Idiom;
using platform::ui::ScreenMetrics;
using Row = UIPickerBlockyViewController::PickerRow;

namespace {

// Holds a host controller in a window and presents each picker from it. Rows built by `row()` log
// to `ran`, so a test reads off which closures ran and in what order. Time moves only where a test
// calls `advance`, which is why each present, press or dismissal is followed by one before the
// outcome is checked.
class PickerTest : public ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        window_.resize(800, 600);
        window_.setRootViewController(host_ = new platform::ui::ViewController);
        window_.show();
    }
    void TearDown() override {
        // The idiom override is set through a static call and outlives the test that made it, so
        // it is cleared here for tests that never set one.
        ScreenMetrics::overrideIdiom(std::nullopt);
        // The fixture deletes the host itself, while `window_`, a member, still exists.
        delete host_;
        ManualClockTest::TearDown();
    }
    // Column rows: "<column><row>", selected / reset as given.
    Row row(const QString& title, bool selected = false, bool reset = false) {
        // The context is derived from the title ("a1" carries "a1-context"), so the closure can
        // tell whether the picker handed it another row's context. The closure captures the
        // fixture, so a row must not run after the test ends.
        return {title, [selected] { return selected; }, QVariant(title + "-context"),
                [this](const QString& t, const QVariant& c) {
                    ran << t;
                    EXPECT_EQ(c.toString(), t + "-context");
                },
                [reset] { return reset; }};
    }
    // Presents without animation and lets half a second pass, so the caller gets back a picker
    // whose columns and buttons can be used at once.
    UIPickerBlockyViewController* show(UIPickerBlockyViewController* picker) {
        host_->present(picker, false);
        advance(0.5);
        return picker;
    }
    QStringList ran;
    platform::ui::Window window_;
    platform::ui::ViewController* host_ = nullptr;
};

// In the first column both a1 and a2 claim to be selected and the earlier one wins, giving index
// 1. The second column has no selected row, stays at -1 and runs nothing, even with
// `initialExecute` set.
TEST_F(PickerTest, ShowingPreselectsTheFirstSelectedRowAndRunsItsClosureWhenAsked) {
    for (bool initialExecute : {true, false}) {
        // The list is shared by both passes; without clearing it the exact comparison below would
        // also see the closures of the pass before.
        ran.clear();
        auto* picker = new UIPickerBlockyViewController;
        picker->initialExecute = initialExecute;
        picker->components = {{row("a0"), row("a1", true), row("a2", true)}, {row("b0"), row("b1")}};
        show(picker);
        EXPECT_EQ(picker->picker->selectedRow(0), 1);
        EXPECT_EQ(picker->picker->selectedRow(1), -1);  // nothing selected: unchanged
        EXPECT_EQ(ran, initialExecute ? QStringList{"a1"} : QStringList{});
        // A user pick runs its closure at once.
        picker->picker->column(1)->setCurrentRow(1);
        EXPECT_EQ(ran.last(), "b1");
        // Done has to close the picker before the next pass presents a new one from the same host.
        picker->doneButton()->click();
        advance(0.5);
        EXPECT_FALSE(host_->presentedViewController());
    }
}

// Reset moves a to row 1 and b to row 0, running a closure for each, then meets column c, which
// has no reset row, and stops. Column d does have one (d1) but is never reached, so it stays on
// its preselected row 0.
TEST_F(PickerTest, ResetWalksTheColumnsUntilOneHasNoResetRow) {
    for (bool closeOnSelect : {false, true}) {
        ran.clear();
        auto* picker = new UIPickerBlockyViewController;
        // Without this the preselected rows a0, b1, c0 and d0 could log closures too, and `ran`
        // would no longer show the reset alone.
        picker->initialExecute = false;
        picker->closeOnSelect = closeOnSelect;
        picker->components = {{row("a0", true), row("a1", false, true)},
                              {row("b0", false, true), row("b1", true)},
                              {row("c0", true), row("c1")},
                              {row("d0", true), row("d1", false, true)}};
        show(picker);
        picker->resetButton()->click();
        EXPECT_EQ(ran, (QStringList{"a1", "b0"}));  // stops at column c
        EXPECT_EQ(picker->picker->selectedRow(0), 1);
        EXPECT_EQ(picker->picker->selectedRow(1), 0);
        EXPECT_EQ(picker->picker->selectedRow(3), 0);
        advance(0.5);
        // A reset counts as a selection here: with `closeOnSelect` the picker goes away by itself,
        // otherwise it stays and is dismissed by hand below.
        EXPECT_EQ(host_->presentedViewController() == nullptr, closeOnSelect);
        if (!closeOnSelect) picker->dismiss(false);
        advance(0.5);
    }
}

// "Done" shows on every idiom: a picker always has a way out in its window.
TEST_F(PickerTest, ToolbarFollowsIdiomAndResetRows) {
    // Expected heights in pixels and opacities from 0 to 1. Only the reset opacity varies between
    // the cases, and it follows `resetRow`, not the idiom.
    struct Case {
        Idiom idiom;
        bool resetRow;
        int toolbar, separator;
        double done, reset;
    } cases[] = {
        {Idiom::pad, false, 44, 1, 1, 0},
        {Idiom::pad, true, 44, 1, 1, 1},
        {Idiom::phone, false, 44, 1, 1, 0},
        {Idiom::phone, true, 44, 1, 1, 1},
    };
    for (const auto& c : cases) {
        ScreenMetrics::overrideIdiom(c.idiom);
        auto* picker = new UIPickerBlockyViewController;
        picker->resetButtonTitle = "Default";
        picker->components = {{row("a0"), row("a1", false, c.resetRow)}};
        show(picker);
        EXPECT_EQ(picker->toolbar()->height(), c.toolbar);
        EXPECT_EQ(picker->separator()->height(), c.separator);
        EXPECT_EQ(platform::ui::alpha(picker->doneButton()), c.done);
        // The reset button is hidden through its opacity. It exists in each case, so its title can
        // be checked even when it is not seen.
        EXPECT_EQ(platform::ui::alpha(picker->resetButton()), c.reset);
        EXPECT_EQ(picker->resetButton()->text(), "Default");
        EXPECT_EQ(picker->picker->column(0)->item(0)->sizeHint().height(), 32);
        picker->dismiss(false);
        advance(0.5);
    }
}

// Escape (wherever the focus is), a press beside the sheet and a press on
// the dimmed space above the wheel each close the picker, on both idioms; a
// press on the wheel does not.
TEST_F(PickerTest, EscapeAndPressesOutsideTheWheelCloseIt) {
    // `at` is in the coordinates of the widget that gets the event. The event goes straight to
    // that widget without hit testing, so the test decides who receives the press.
    const auto press = [](QWidget* on, QPoint at) {
        QMouseEvent e(QEvent::MouseButtonPress, at, on->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &e);
    };
    // Sent directly to the given widget, so the key arrives there whatever has the focus.
    const auto escape = [](QWidget* to) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(to, &e);
    };
    enum class Way { escapeInPicker, escapeAtWindow, pressBeside, pressAbove, pressOnWheel };
    for (const Idiom idiom : {Idiom::pad, Idiom::phone})
        for (const Way way : {Way::escapeInPicker, Way::escapeAtWindow, Way::pressBeside, Way::pressAbove, Way::pressOnWheel}) {
            ScreenMetrics::overrideIdiom(idiom);
            // The closure below refers to this variable, which lives for one pass only. That is
            // why a picker still open at the end of the pass is dismissed and given time before
            // the next pass starts.
            int closed = 0;
            auto* picker = new UIPickerBlockyViewController;
            picker->components = {{row("a0"), row("a1")}};
            picker->viewDidDisappearClosure = [&] { ++closed; };
            show(picker);
            QWidget* sheet = picker->view();
            QWidget* host = sheet->parentWidget();
            const bool beside = idiom == Idiom::pad;  // a page sheet leaves room beside it
            switch (way) {
            case Way::escapeInPicker: escape(picker->picker->column(0)); break;
            case Way::escapeAtWindow: escape(&window_); break;
            // On the phone idiom there is no free space beside the sheet, so the press goes to the
            // host at the sheet's centre and must leave the picker open.
            case Way::pressBeside: press(host, beside ? QPoint(5, 5) : sheet->geometry().center()); break;
            // Ten pixels below the sheet's top edge is still on the sheet itself but above the
            // wheel.
            case Way::pressAbove: press(sheet, QPoint(sheet->width() / 2, 10)); break;
            case Way::pressOnWheel: press(picker->picker, QPoint(5, 5)); break;
            }
            advance(0.5);
            // On the pad four of the five ways close the picker, all but the press on the wheel.
            // On the phone it is three, since the press beside the sheet does not count either.
            const bool closes = way != Way::pressOnWheel && (way != Way::pressBeside || beside);
            EXPECT_EQ(host_->presentedViewController() == nullptr, closes) << int(idiom) << " " << int(way);
            // The count shows that a closing press or key runs the closure exactly once, and that
            // an ignored press does not run it at all.
            EXPECT_EQ(closed, closes ? 1 : 0) << int(idiom) << " " << int(way);
            if (!closes) picker->dismiss(false);
            advance(0.5);
        }
}

// The second picker gets no closure. Closing it shows that the first picker's closure neither
// carries over nor runs a second time, so the count stays at 1.
TEST_F(PickerTest, TheDisappearClosureRunsOnce) {
    int runs = 0;
    QPointer<UIPickerBlockyViewController> picker = new UIPickerBlockyViewController;
    picker->components = {{row("a0")}};
    picker->viewDidDisappearClosure = [&] { ++runs; };
    show(picker);
    picker->donePressed();
    advance(0.5);
    EXPECT_EQ(runs, 1);
    auto* again = new UIPickerBlockyViewController;
    again->components = {{row("a0")}};
    show(again);
    again->donePressed();
    advance(0.5);
    EXPECT_EQ(runs, 1);
}

// ---- keyboard helpers

class KeyboardTest : public ManualClockTest {
protected:
    // The scroll area fills the 400 by 600 window and its content is 1500 high, so there is room
    // to scroll. The three fields are 30 high at y 100, 300 and 500; the offsets expected in the
    // tests below follow from these numbers.
    void SetUp() override {
        ManualClockTest::SetUp();
        window_.resize(400, 600);
        scroll_ = new InsetScrollArea(&window_);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setGeometry(0, 0, 400, 600);
        // Top and bottom differ and neither is zero, so a test can tell whether the helper adds to
        // the form's own insets or replaces them.
        scroll_->setContentInset(QMargins(0, 4, 0, 6));
        auto* content = new QWidget;
        content->resize(400, 1500);
        for (int y : {100, 300, 500}) {
            auto* field = new QLineEdit(content);
            field->setGeometry(10, y, 200, 30);
            fields_ << field;
        }
        button_ = new QPushButton("control", content);
        button_->setGeometry(250, 100, 100, 30);
        scroll_->setWidget(content);
        window_.show();
        // Fields only report focus in an active window, and activation takes effect once events
        // are processed.
        window_.activateWindow();
        QCoreApplication::processEvents();
        // The null entry in the list of controls is deliberate: the helper has to cope with it in
        // each test of this fixture.
        helper_ = new KeyboardScrollHelper(&window_, scroll_, {button_, nullptr});
    }
    // The keyboard covers y 350 to 600, the lower 250 pixels of the window. With `withTiming` off
    // the notification carries the frame alone.
    void post(const QString& name, bool withTiming = true) {
        QVariantMap info{{platform::ui::keyboardFrameEndUserInfoKey, QRect(0, 350, 400, 250)}};
        if (withTiming) {
            info[platform::ui::keyboardAnimationCurveUserInfoKey] = 7;
            info[platform::ui::keyboardAnimationDurationUserInfoKey] = 0.25;
        }
        platform::NotificationCenter::defaultCenter().post(name, nullptr, info);
        // Longer than the 0.25 second animation, so offsets and insets have settled when this
        // returns.
        advance(0.3);
    }
    void focus(QWidget* w) {
        w->setFocus();
        QCoreApplication::processEvents();
    }
    QWidget window_;
    InsetScrollArea* scroll_ = nullptr;
    QList<QLineEdit*> fields_;
    QPushButton* button_ = nullptr;
    KeyboardScrollHelper* helper_ = nullptr;
};

TEST_F(KeyboardTest, TheFocusedFieldIsKeptAboveTheKeyboard) {
    // With the keyboard's top at 350, field 0 ends at 130 and needs no scrolling. Field 2 ends at
    // 530, and 530 + 10 - 350 gives 190. Field 1 starts at 300, above an offset of 400, so the
    // offset goes back to 300 - 10 = 290.
    struct Case {
        int field;
        int offsetBefore;
        int offsetAfter;
    } cases[] = {
        {0, 0, 0},      // already visible: only the insets grow
        {2, 0, 190},    // hidden: its bottom + 10 comes to the keyboard's top
        {1, 400, 290},  // above the visible area: its top - 10 comes to the top
    };
    for (const auto& c : cases) {
        focus(fields_[c.field]);
        scroll_->setContentOffsetY(c.offsetBefore);
        post(platform::ui::keyboardWillShowNotification);
        EXPECT_TRUE(helper_->isShowing);
        // The bottom inset is the form's own 6 plus the 250 pixels the keyboard covers.
        EXPECT_EQ(scroll_->contentInset(), QMargins(0, 4, 0, 256)) << c.field;
        EXPECT_EQ(scroll_->contentOffsetY(), c.offsetAfter) << c.field;
        // A second will-show changes nothing.
        scroll_->setContentOffsetY(c.offsetAfter + 5);
        post(platform::ui::keyboardWillShowNotification);
        EXPECT_EQ(scroll_->contentOffsetY(), c.offsetAfter + 5);
        // Needed between passes as well: while the helper counts as showing, a further will-show
        // is ignored, and the next field would not be adjusted for.
        post(platform::ui::keyboardWillHideNotification);
        EXPECT_FALSE(helper_->isShowing);
        EXPECT_EQ(scroll_->contentInset(), QMargins(0, 4, 0, 6));
        EXPECT_EQ(scroll_->scrollIndicatorInsets, QMargins(0, 4, 0, 256));  // kept from the last adjustment
    }
}

TEST_F(KeyboardTest, NoResponderNoChangeAndPressesOutsideControlsEndEditing) {
    // Showing the window may already have given a field the focus, and this part needs no
    // responder at all.
    if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
    post(platform::ui::keyboardWillShowNotification);
    EXPECT_FALSE(helper_->isShowing);
    EXPECT_EQ(scroll_->contentInset(), QMargins(0, 4, 0, 6));

    focus(fields_[0]);
    ASSERT_TRUE(fields_[0]->hasFocus());
    // A listed control keeps its touches to itself; a text field is not in that list, so the
    // helper may act on a press there.
    EXPECT_FALSE(helper_->shouldReceiveTouch(button_));
    EXPECT_TRUE(helper_->shouldReceiveTouch(fields_[1]));
    const auto press = [this](QPoint at) {
        QMouseEvent e(QEvent::MouseButtonPress, at, window_.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&window_, &e);
    };
    // The press is sent to the window at the button's position, so the helper has to work out for
    // itself that a control lies under it.
    press(button_->mapTo(&window_, QPoint(5, 5)));
    EXPECT_TRUE(fields_[0]->hasFocus());
    // The bottom right corner, away from the fields and the button.
    press(QPoint(390, 590));
    EXPECT_FALSE(fields_[0]->hasFocus());
}

// A field outside the form's scroll view (an alert's, one beside the scroll
// view, another window's) leaves the form alone; a field that goes while the
// keyboard animates is not scrolled to.
TEST_F(KeyboardTest, FieldsOutsideTheScrollViewOrGoneAreLeftAlone) {
    auto* beside = new QLineEdit(&window_);
    beside->setGeometry(0, 0, 100, 30);
    beside->show();
    QWidget other;
    auto* elsewhere = new QLineEdit(&other);
    other.show();
    for (QLineEdit* field : {beside, elsewhere}) {
        focus(field);
        // A non-zero start, so that a jump back to the top would be noticed as well as a scroll
        // towards a field.
        scroll_->setContentOffsetY(40);
        post(platform::ui::keyboardWillShowNotification);
        EXPECT_FALSE(helper_->isShowing);
        EXPECT_EQ(scroll_->contentInset(), QMargins(0, 4, 0, 6));
        EXPECT_EQ(scroll_->contentOffsetY(), 40);
        post(platform::ui::keyboardWillHideNotification);
    }
    EXPECT_FALSE(helper_->holdsField(nullptr));
    EXPECT_TRUE(helper_->holdsField(fields_[2]));
    EXPECT_FALSE(helper_->holdsField(beside));
    EXPECT_FALSE(helper_->holdsField(elsewhere));

    // Will-show starts the animation; the field goes before it ends.
    focus(fields_[2]);
    scroll_->setContentOffsetY(0);
    // Built by hand because `post()` also runs the animation to its end, and here the field must
    // go in between.
    QVariantMap info{{platform::ui::keyboardFrameEndUserInfoKey, QRect(0, 350, 400, 250)},
                     {platform::ui::keyboardAnimationCurveUserInfoKey, 7},
                     {platform::ui::keyboardAnimationDurationUserInfoKey, 0.25}};
    platform::NotificationCenter::defaultCenter().post(platform::ui::keyboardWillShowNotification, nullptr, info);
    // Taking it out of the list together with the deletion leaves no dangling pointer in the
    // fixture. Had the field stayed, the offset would have ended at 190, as in the test of the
    // focused field.
    delete fields_.takeLast();
    advance(0.3);
    EXPECT_EQ(scroll_->contentOffsetY(), 0);
    post(platform::ui::keyboardWillHideNotification);

    // A field moved out of the scroll view while the keyboard animates.
    focus(fields_[1]);
    platform::NotificationCenter::defaultCenter().post(platform::ui::keyboardWillShowNotification, nullptr, info);
    // From here `other` owns the field and deletes it when the test returns, so `fields_[1]` must
    // not be used after that.
    fields_[1]->setParent(&other);
    advance(0.3);
    EXPECT_EQ(scroll_->contentOffsetY(), 0);
    post(platform::ui::keyboardWillHideNotification);
}

// The flag passed to `add` says whether Return moves on to the field added next. Order of adding
// therefore matters: field 0 leads to field 1, while field 2 has the flag set but nothing after it
// and gives up the focus.
TEST_F(KeyboardTest, ReturnChainsFieldsAndEndBlocksRun) {
    TextfieldHandler handler;
    QStringList ended;
    handler.add(fields_[0], true, [&](QLineEdit*) { ended << "0"; });
    handler.add(fields_[1], false, {});
    handler.add(fields_[2], true, [&](QLineEdit*) { ended << "2"; });
    QLineEdit outsider(&window_);
    outsider.show();
    struct Case {
        QLineEdit* field;
        QWidget* focusAfter;  // null: editing ended
    } cases[] = {
        {fields_[0], fields_[1]},  // moves on
        {fields_[1], nullptr},     // does not move on: resigns
        {fields_[2], nullptr},     // last: resigns
    };
    for (const auto& c : cases) {
        focus(c.field);
        EXPECT_TRUE(handler.textFieldShouldReturn(c.field));
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), c.focusAfter);
    }
    // Field 0 ends when the focus moves on, field 2 when it resigns. Field 1 ends too, but was
    // added with an empty block, which is allowed and leaves no entry.
    EXPECT_EQ(ended, (QStringList{"0", "2"}));
    focus(&outsider);
    EXPECT_TRUE(handler.textFieldShouldReturn(&outsider));
    EXPECT_TRUE(outsider.hasFocus());  // not listed: left alone
    EXPECT_FALSE(handler.entry(&outsider));
    EXPECT_EQ(handler.entry(fields_[2])->second, nullptr);

    InsetTextField inset(QMargins(8, 0, 8, 0));
    // 8 pixels come off each side: 100 - 8 - 8 leaves 84, starting at x 8.
    EXPECT_EQ(inset.textRect(QRect(0, 0, 100, 30)), QRect(8, 0, 84, 30));
    EXPECT_EQ(inset.editingRect(QRect(0, 0, 100, 30)), QRect(8, 0, 84, 30));
}

// ---- links in text views

class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Takes over these schemes for the whole process, so a link opened through `QDesktopServices`
    // lands in `opened` and no browser or mail program starts. Mail and file links are caught too,
    // so that opening one by mistake shows up in the list. Qt finds the slot by its name, so
    // "open" must match the slot below.
    OpenedUrls() {
        for (const char* scheme : {"http", "https", "mailto", "file"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Qt would otherwise keep calling a handler object that no longer exists.
    ~OpenedUrls() override {
        for (const char* scheme : {"http", "https", "mailto", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Each address is tried twice, by the browser's signal and by asking the delegate directly. Two
// web links times two ways make the four entries expected below; the mail and file links add none.
TEST(TextViewLinks, OnlyWebLinksOpenAndOnlyWhileTheScreenExists) {
    // Created first, so the handlers are in place before a link can be opened.
    OpenedUrls system;
    auto* screen = new platform::ui::ViewController;
    QTextBrowser text;
    auto* links = new UITextViewDelegateOpensLinksInSFSafari(screen, &text);
    for (const char* url : {"https://example.test/terms", "http://example.test/privacy", "mailto:help@example.test",
                            "file:///etc/passwd"}) {
        emit text.anchorClicked(QUrl(url));
        // The answer is false for web links too: the delegate opens them itself and the text view
        // must not follow them.
        EXPECT_FALSE(links->shouldInteractWith(QUrl(url)));
    }
    EXPECT_EQ(system.opened, (QList<QUrl>{QUrl("https://example.test/terms"), QUrl("https://example.test/terms"),
                                          QUrl("http://example.test/privacy"), QUrl("http://example.test/privacy")}));
    EXPECT_FALSE(text.openLinks());
    // The text view outlives the screen here, so its signal still fires, but the count has to stay
    // at 4.
    delete screen;
    emit text.anchorClicked(QUrl("https://example.test/after"));
    EXPECT_EQ(system.opened.size(), 4);
}

}  // namespace

#include "FormWidgetTests.moc"
