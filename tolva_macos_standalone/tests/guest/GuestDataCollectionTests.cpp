// The guest data-collection form offscreen under the test clock: rows per
// question type, the answers they record, the validation and filtering
// tables, the red marking of the first failing answer, the submit and back
// flows, the consent text's sizing and the link policy.
#include "guest/GuestExperienceDataCollectionViewController.h"
#include "guest/PhoneNumberInputView.h"
#include "guest/PhoneNumberTextField.h"
#include "platform/ui/InputViews.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "support/EmailAddressPattern.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/Checkbox.h"
#include "widgets/KeyboardHelpers.h"
#include "widgets/RoundedButton.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/WebPageScreen.h"

#include <QApplication>
#include <QDateEdit>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextBrowser>

using namespace tolva;
using platform::ui::ScreenMetrics;
using Type = DataCollectionType;
using Form = GuestExperienceDataCollectionViewController;

namespace {

// Builds one question with only the fields a case cares about. An empty text becomes no text at
// all, so question(Type::string, "") makes a row without a wording. The name comes from the type
// alone, so two questions of one type in the same form share a name and have to be told apart by
// index.
DataCollectionQuestion question(Type type, const QString& text = QString(), bool optional = false,
                                std::optional<QStringList> answers = std::nullopt) {
    DataCollectionQuestion q;
    q.type = type;
    q.text = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    q.optional = optional;
    q.answers = std::move(answers);
    q.name = QStringLiteral("q-") + rawValue(type);
    return q;
}

// Stands on both sides of the form: as the view controller that presents it and as the delegate
// that gets its outcome. It only records: a count of cancellations and a copy of each handed
// response, so a case can check that exactly one of the two happened. A test that opens several
// forms has to clear or count on from these itself.
class Presenter : public platform::ui::ViewController, public GuestExperienceDataCollectionDelegate {
public:
    void dataCollectionCancelled() override { ++cancelled; }
    void dataCollectionCompleted(const DataCollectionResponse& response) override { completed.push_back(response); }
    int cancelled = 0;
    std::vector<DataCollectionResponse> completed;
};

// Every test gets a window with the presenter as its root, and forms are presented from there. The
// window holds a pointer to the presenter, which is a member too, so both live through the whole
// test body.
class DataCollectionTest : public OffscreenUiTest {
protected:
    // The base class goes first, then whatever the expected numbers rest on is pinned: region US
    // turns "(650) 253-0000" into +16502530000, and zero insets let the card's edges be checked to
    // the pixel. Screen bounds and window size are set separately and have to agree, because
    // layouts are compared with both.
    void SetUp() override {
        OffscreenUiTest::SetUp();
        PhoneNumberTextField::overrideDefaultRegion(QStringLiteral("US"));
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1366, 1024));
        ScreenMetrics::overrideSafeAreaInsets(QMargins());
        window.resize(1366, 1024);
        window.setRootViewController(&presenter);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // The overrides and the page maker are set through static or free functions, not on the
    // fixture, so they would carry over into the next test if they were not cleared here. Clearing
    // the maker also drops a lambda that refers to a local of a test body that has ended.
    void TearDown() override {
        PhoneNumberTextField::overrideDefaultRegion(std::nullopt);
        setWebPageScreenMaker({});
        window.hide();
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        ScreenMetrics::overrideSafeAreaInsets(std::nullopt);
        OffscreenUiTest::TearDown();
    }
    // Presents a form and runs the test clock for a second, by which time the presentation is
    // over, the consent text is measured and the card is visible. A test that wants the state
    // before measuring has to present the form itself. The returned pointer dangles once the form
    // is dismissed and deleted, so keep a QPointer where that can happen.
    Form* open(std::vector<DataCollectionQuestion> questions, const QString& html = QStringLiteral("<p>We keep your answers.</p>")) {
        DataCollection collection;
        collection.html = html;
        collection.questions = std::move(questions);
        auto* form = new Form(&presenter, collection);
        form->modalInPresentation = true;
        presenter.present(form, true);
        advance(1);
        return form;
    }
    // Types into a field and ends its editing, as leaving the field does.
    static void type(QWidget* control, const QString& text) {
        // A failed ASSERT here leaves only this helper. The calling test runs on, with nothing
        // typed.
        auto* field = qobject_cast<QLineEdit*>(control);
        ASSERT_TRUE(field);
        field->setText(text);
        // The event goes straight to the field, so this works for a field that does not have the
        // focus, and it does not move the window's focus anywhere.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(field, &out);
    }
    // The border is read from dynamic properties on the control. A control without them gives 0
    // here and an invalid colour below, so a missing border fails the comparison instead of
    // passing unnoticed.
    static int borderWidth(QWidget* control) { return control->property("borderWidth").toInt(); }
    static QColor borderColor(QWidget* control) { return control->property("borderColor").value<QColor>(); }
    // Asks the window, not the application: a window remembers which child was last given the
    // focus even while it is not the active one, which cannot be relied on offscreen.
    QWidget* focused() const { return window.focusWidget(); }

    platform::ui::Window window;
    Presenter presenter;
};

TEST(DataCollectionEmailTest, TheAddressPatternTable) {
    const struct {
        const char* text;
        bool matches;
    } cases[] = {
        {"alice@example.com", true},
        {"Alice@Example.COM", true},
        {"first.last+tag@sub.example.co.uk", true},
        {"\"quoted.name\"@example.com", true},
        {"\"quoted name\"@example.com", false},
        {"a@[192.168.0.1]", true},
        {"a@[1.2.3.tag:abc]", true},
        {"a@[1.2.3.tag:a\\[b]", true},
        // The bracketed literal takes no bare "[" or "\".
        {"a@[1.2.3.tag:a[b]", false},
        {"a@[1.2.3.tag:a\\]", false},
        {"a@[256.1.1.1]", false},
        {"bob@", false},
        {"@example.com", false},
        {"no at sign", false},
        {"a@b", false},
        {"a@-b.com", false},
        {"a@example.com ", false},
        {" a@example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesEmailAddressPattern(QString::fromUtf8(c.text)), c.matches) << c.text;
    // A long adversarial text is answered (no runaway backtracking).
    QString longText;
    // Gives 4000 characters of alternating letter and hyphen with no dot, so there is no match to
    // find. A pattern that can split such a run in many ways would try them all before giving up.
    for (int i = 0; i < 2000; ++i) longText += QStringLiteral("a-");
    EXPECT_FALSE(matchesEmailAddressPattern(QStringLiteral("x@") + longText));
}

TEST_F(DataCollectionTest, CreationDatesTheResponseAndFixesTheSizes) {
    // The clock is moved before each form is made. The date has whole seconds only, so the two
    // forms need at least a second between them to differ; 61 gives that.
    platform::Clock::shared().advance(platform::seconds(3600));
    // These forms are neither presented nor shown: the date, the delegate and the sizes have to be
    // in place as soon as the constructor returns.
    Form first(&presenter, DataCollection{});
    platform::Clock::shared().advance(platform::seconds(61));
    Form second(&presenter, DataCollection{});
    static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)"));
    EXPECT_TRUE(iso.match(first.dataCollectionResponse.createdDate).hasMatch()) << first.dataCollectionResponse.createdDate.toStdString();
    EXPECT_NE(first.dataCollectionResponse.createdDate, second.dataCollectionResponse.createdDate);
    EXPECT_TRUE(first.dataCollectionResponse.responses.empty());
    EXPECT_EQ(first.delegate(), &presenter);
    EXPECT_EQ(first.topButtonHorizontalMargin, 20);
    // The idiom has to be overridden before the form is made, because the margin is looked at
    // straight after construction: 20 above, 8 for the phone.
    ScreenMetrics::overrideIdiom(platform::ui::Idiom::phone);
    Form phone(&presenter, DataCollection{});
    EXPECT_EQ(phone.topButtonHorizontalMargin, 8);
    EXPECT_EQ(phone.viewWidth, 750);
    EXPECT_EQ(phone.textfieldWidth, 300);
    EXPECT_EQ(phone.fontSize, 24);
    EXPECT_EQ(phone.topButtonWidth, 80);
    // Whatever style is assigned from outside, the form reports overCurrentContext.
    for (const auto style : {platform::ui::PresentationStyle::fullScreen, platform::ui::PresentationStyle::pageSheet}) {
        phone.modalPresentationStyle = style;
        EXPECT_EQ(phone.presentationStyle(), platform::ui::PresentationStyle::overCurrentContext);
    }
}

TEST_F(DataCollectionTest, RowsFollowTheirQuestionTypesWithTheirTags) {
    Form* form = open({question(Type::checkbox, "I agree"), question(Type::email, "E-mail"), question(Type::phoneNumber, "Phone"),
                       question(Type::string, ""), question(Type::date, "Birthday"), question(Type::password, "Code"),
                       question(Type::sectionTitle, "About you"), question(Type::segment, "Size", false, QStringList{"S", "M", "L"}),
                       question(Type::segment, "Colour", false, QStringList{"red", "green", "blue", "black"})});
    // The section title at index 6 gets a response entry as well, though it has no control. That
    // keeps question, response, row and tag on one and the same index.
    ASSERT_EQ(form->dataCollectionResponse.responses.size(), 9u);
    for (const auto& entry : form->dataCollectionResponse.responses) EXPECT_FALSE(entry->answer);
    EXPECT_TRUE(qobject_cast<Checkbox*>(form->answerControl(0)));
    for (int i : {1, 2, 3, 4, 5}) EXPECT_TRUE(qobject_cast<QLineEdit*>(form->answerControl(i))) << i;
    EXPECT_EQ(qobject_cast<QLineEdit*>(form->answerControl(5))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(qobject_cast<QLineEdit*>(form->answerControl(1))->echoMode(), QLineEdit::Normal);
    // The phone field types on its keypad.
    EXPECT_TRUE(qobject_cast<PhoneNumberTextField*>(form->answerControl(2)));
    // The number keypad is attached as the field's input view, which is looked up from the control
    // and is not one of the form's own members.
    EXPECT_TRUE(qobject_cast<PhoneNumberInputView*>(platform::ui::inputView(form->answerControl(2))));
    EXPECT_FALSE(form->answerControl(6));  // a title only
    EXPECT_TRUE(qobject_cast<UIClosureSegment*>(form->answerControl(7)));
    // No choice is preselected: -1 means that the guest has yet to pick one.
    EXPECT_EQ(qobject_cast<UIClosureSegment*>(form->answerControl(7))->selectedSegmentIndex(), -1);
    ASSERT_TRUE(form->datePicker(4));
    EXPECT_EQ(form->datePicker(4)->property("tag").toInt(), 4);
    // Labels carry 99; three choices stand beside their label, four under it.
    for (int i = 0; i < 9; ++i) {
        QWidget* row = form->questionStackView->findChild<QWidget*>(QStringLiteral("question%1").arg(i));
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(row->property("tag").toInt(), i);
        // Only direct children count, so labels inside a nested control are left out. The row
        // without a text may have no label at all, and the loop then checks nothing for it.
        for (QLabel* label : row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) EXPECT_EQ(label->property("tag").toInt(), 99);
    }
    QWidget* three = form->questionStackView->findChild<QWidget*>("question7");
    QWidget* four = form->questionStackView->findChild<QWidget*>("question8");
    EXPECT_FALSE(three->property("segmentsStacked").toBool());
    EXPECT_TRUE(four->property("segmentsStacked").toBool());
    QLabel* label8 = four->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // A widget's geometry is relative to its parent, so this comparison means something only while
    // the label and the control are placed in the same row widget.
    EXPECT_LT(label8->geometry().bottom(), form->answerControl(8)->geometry().top());
    // Every field starts with the grey border.
    for (int i : {1, 2, 3, 4, 5, 7}) {
        EXPECT_EQ(borderWidth(form->answerControl(i)), 1) << i;
        EXPECT_EQ(borderColor(form->answerControl(i)), QColor("#B2B2B2")) << i;
    }
}

TEST_F(DataCollectionTest, ReturnMovesOnOnlyToAFollowingNonCheckboxQuestion) {
    Form* form = open({question(Type::string, "A"), question(Type::checkbox, "B"), question(Type::string, "C"),
                       question(Type::email, "D"), question(Type::string, "E")});
    // Return looks at the very next question only. After 0 comes the checkbox, so the focus stays,
    // although another text field follows at 2. From 2 it goes to the e-mail and from 3 to the
    // last field, while 4 has nothing after it. Index 1 is the checkbox and has no text field to
    // look up.
    const struct {
        int index;
        bool movesOn;
    } cases[] = {{0, false}, {2, true}, {3, true}, {4, false}};
    for (const auto& c : cases) {
        auto entry = form->textfieldHandler->entry(qobject_cast<QLineEdit*>(form->answerControl(c.index)));
        ASSERT_TRUE(entry) << c.index;
        EXPECT_EQ(entry->first->focusMovesOnUponReturn, c.movesOn) << c.index;
    }
}

// One form per case: the answer given, whether submit passes, and what the
// delegate then receives for that question (absent: dropped).
TEST_F(DataCollectionTest, TheValidationAndFilteringTable) {
    const QStringList choices{"one", "two", "three"};
    struct Case {
        const char* what;
        DataCollectionQuestion q;
        std::function<void(Form*)> answer;
        bool passes;
        // Two levels of "none" that must not be mixed up. {} leaves the outer one empty: the
        // question is dropped from the result. std::optional<QString>() fills the outer one with
        // an empty inner one: the question is handed over without an answer. Where submit fails,
        // the value is not read.
        std::optional<std::optional<QString>> handed;  // none: not in the result
    };
    // Optional only excuses a missing answer, not a wrong one: a wrong password stops the form
    // even when the question is optional. A right password is handed over as "passed", not as the
    // text typed, and its comparison minds letter case. A phone number that is not recognised,
    // such as "12", still passes and goes out as typed.
    const std::vector<Case> cases = {
        {"required string empty", question(Type::string, "Name"), [](Form*) {}, false, {}},
        {"required string typed", question(Type::string, "Name"), [](Form* f) { type(f->answerControl(0), "Ann"); }, true,
         std::optional<QString>("Ann")},
        {"optional string empty", question(Type::string, "Name", true), [](Form*) {}, true, std::optional<QString>()},
        {"capital e-mail", question(Type::email, "Mail"), [](Form* f) { type(f->answerControl(0), "Alice@Example.com"); }, true,
         std::optional<QString>("alice@example.com")},
        {"e-mail without domain", question(Type::email, "Mail"), [](Form* f) { type(f->answerControl(0), "bob@"); }, false, {}},
        {"optional e-mail untouched", question(Type::email, "Mail", true), [](Form*) {}, true, std::optional<QString>()},
        {"optional e-mail cleared", question(Type::email, "Mail", true),
         [](Form* f) {
             // Typing an address and then emptying the field is not the same as leaving it alone:
             // the untouched optional e-mail is handed over without an answer, while this one is
             // missing from the result.
             type(f->answerControl(0), "x@y.z");
             type(f->answerControl(0), "");
         },
         true, {}},
        {"required e-mail cleared", question(Type::email, "Mail"), [](Form* f) { type(f->answerControl(0), ""); }, false, {}},
        {"password right", question(Type::password, "Code", false, QStringList{"Open Sesame"}),
         [](Form* f) { type(f->answerControl(0), "Open Sesame"); }, true, std::optional<QString>("passed")},
        {"password wrong, optional", question(Type::password, "Code", true, QStringList{"Open Sesame"}),
         [](Form* f) { type(f->answerControl(0), "open sesame"); }, false, {}},
        {"password without answers", question(Type::password, "Code", true), [](Form* f) { type(f->answerControl(0), "x"); }, false, {}},
        {"optional password empty", question(Type::password, "Code", true, QStringList{"a"}), [](Form*) {}, true,
         std::optional<QString>()},
        {"required date untouched", question(Type::date, "Day"), [](Form*) {}, false, {}},
        {"date typed, not picked", question(Type::date, "Day"), [](Form* f) { type(f->answerControl(0), "2020-01-01"); }, false, {}},
        {"required checkbox unchecked", question(Type::checkbox, "Agree"), [](Form*) {}, false, {}},
        {"optional checkbox unchecked", question(Type::checkbox, "News", true), [](Form*) {}, true, std::optional<QString>()},
        {"segment chosen", question(Type::segment, "Pick", false, choices),
         [](Form* f) {
             // The index is set in code and the callback is then called by hand, as a press would
             // do, so the case does not depend on the setter reporting its own change. Index 2 of
             // the choices is "three".
             auto* s = qobject_cast<UIClosureSegment*>(f->answerControl(0));
             s->setSelectedSegmentIndex(2);
             s->onValueChanged(s);
         },
         true, std::optional<QString>("three")},
        {"segment without answers", question(Type::segment, "Pick"), [](Form*) {}, false, {}},
        {"phone recognised", question(Type::phoneNumber, "Phone"), [](Form* f) { type(f->answerControl(0), "(650) 253-0000"); },
         true, std::optional<QString>("+16502530000")},
        {"phone with country code", question(Type::phoneNumber, "Phone"), [](Form* f) { type(f->answerControl(0), "+44 20 7946 0958"); },
         true, std::optional<QString>("+442079460958")},
        {"phone not recognised", question(Type::phoneNumber, "Phone"), [](Form* f) { type(f->answerControl(0), "12"); }, true,
         std::optional<QString>("12")},
        {"phone empty", question(Type::phoneNumber, "Phone"), [](Form*) {}, false, {}},
    };
    for (const Case& c : cases) {
        // The presenter is shared by all cases, so an earlier response left here would make a
        // failing submit look like a passing one.
        presenter.completed.clear();
        // A section title follows: it never fails and is never handed over.
        QPointer<Form> form = open({c.q, question(Type::sectionTitle, "Title")});
        ASSERT_TRUE(form) << c.what;
        c.answer(form);
        form->submitPressed();
        // Gives the dismissal time to finish, so that the check for a presented controller sees
        // the end state.
        advance(1);
        if (c.passes) {
            ASSERT_EQ(presenter.completed.size(), 1u) << c.what;
            const auto& responses = presenter.completed.front().responses;
            for (const auto& entry : responses) EXPECT_NE(entry->question.type, Type::sectionTitle) << c.what;
            if (c.handed) {
                // Exactly one entry for a form of two questions: the title behind the tested
                // question has been filtered out.
                ASSERT_EQ(responses.size(), 1u) << c.what;
                EXPECT_EQ(responses.front()->answer, *c.handed) << c.what;
                EXPECT_EQ(responses.front()->question, c.q) << c.what;
            } else {
                EXPECT_TRUE(responses.empty()) << c.what;
            }
            EXPECT_FALSE(presenter.presentedViewController()) << c.what;
        } else {
            EXPECT_TRUE(presenter.completed.empty()) << c.what;
            ASSERT_TRUE(form) << c.what;
            QWidget* control = form->answerControl(0);
            ASSERT_TRUE(control) << c.what;
            // A failing checkbox turns its tint red. The other controls get a red border of 5
            // instead of 1 and also take the focus, which is not asked of the checkbox.
            if (auto* box = qobject_cast<Checkbox*>(control)) {
                EXPECT_EQ(box->tintColor, QColor("#DE1919")) << c.what;
            } else {
                EXPECT_EQ(borderWidth(control), 5) << c.what;
                EXPECT_EQ(borderColor(control), QColor("#DE1919")) << c.what;
                EXPECT_EQ(focused(), control) << c.what;
            }
            // A refused form stays on screen, so it is dismissed here to leave the presenter free
            // for the next case.
            form->dismiss(false);
            advance(1);
        }
    }
}

TEST_F(DataCollectionTest, TheCheckboxLabelOnlyChecksAndTheBoxItselfToggles) {
    Form* form = open({question(Type::checkbox, "I agree to the terms")});
    auto* box = qobject_cast<Checkbox*>(form->answerControl(0));
    ASSERT_TRUE(box);
    form->submitPressed();
    EXPECT_EQ(box->tintColor, QColor("#DE1919"));
    EXPECT_TRUE(presenter.completed.empty());
    auto* label = form->questionStackView->findChild<QWidget*>("question0")->findChild<QLabel*>();
    auto* tap = label->findChild<UIClosureButton*>();
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->property("tag").toInt(), 99);
    // The second round is the real check: a tap that toggled would uncheck the box again, while
    // one that only checks leaves it as it is.
    for (int i = 0; i < 2; ++i) {
        tap->click();
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(form->dataCollectionResponse.responses[0]->answer, std::optional<QString>("checked"));
    }
    // The box's own press toggles it, and the answer follows.
    box->setChecked(false);
    // The callback reads the state just set. Unchecking takes the answer away altogether and does
    // not store a second word beside "checked", which is why a required box then counts as
    // unanswered.
    box->onValueChanged(box);
    EXPECT_FALSE(form->dataCollectionResponse.responses[0]->answer);
    box->setChecked(true);
    box->onValueChanged(box);
    form->submitPressed();
    advance(1);
    ASSERT_EQ(presenter.completed.size(), 1u);
    EXPECT_EQ(presenter.completed.front().responses.front()->answer, std::optional<QString>("checked"));
}

TEST_F(DataCollectionTest, OnlyTheDateWheelRecordsADateWithItsOffset) {
    Form* form = open({question(Type::date, "Birthday"), question(Type::string, "Name", true)});
    auto* field = qobject_cast<QLineEdit*>(form->answerControl(0));
    QDateEdit* wheel = form->datePicker(0);
    ASSERT_TRUE(field && wheel);
    EXPECT_FALSE(wheel->isVisible());
    field->setFocus();
    QCoreApplication::processEvents();
    // The offscreen platform may not grant the focus. The wheel is therefore expected to show only
    // if the field really got it, and the rest of the test does not depend on this.
    if (field->hasFocus()) {
        EXPECT_TRUE(wheel->isVisible());
    }
    form->submitPressed();
    EXPECT_EQ(borderWidth(field), 5);
    EXPECT_FALSE(form->dataCollectionResponse.responses[0]->answer);

    const QDate picked(1990, 7, 14);
    // No callback is called by hand here: setting the wheel has to record the answer through its
    // own change signal. QDateEdit sends that only when the date differs from the one it already
    // shows.
    wheel->setDate(picked);
    const std::optional<QString> answer = form->dataCollectionResponse.responses[0]->answer;
    ASSERT_TRUE(answer);
    // The day is fixed, but time of day and offset are left open because the offset depends on the
    // time zone of the machine.
    static const QRegularExpression iso(QStringLiteral(R"(^1990-07-14T\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)"));
    EXPECT_TRUE(iso.match(*answer).hasMatch()) << answer->toStdString();
    // The field shows the date in the long form of the locale while the answer keeps the ISO form,
    // so the shown text cannot serve as the answer.
    EXPECT_EQ(field->text(), QLocale().toString(picked, QLocale::LongFormat));
    // Leaving the field does not replace the picked date with its text.
    type(field, "tomorrow");
    EXPECT_EQ(form->dataCollectionResponse.responses[0]->answer, answer);
    form->submitPressed();
    advance(1);
    ASSERT_EQ(presenter.completed.size(), 1u);
    EXPECT_EQ(presenter.completed.front().responses.front()->answer, answer);
}

TEST_F(DataCollectionTest, BackReportsCancelledAndSubmitHandsTheResponseOfCreation) {
    Form* form = open({question(Type::string, "Name")});
    type(form->answerControl(0), "Ann");
    QPointer<Form> weak(form);
    ASSERT_TRUE(form->backButton);
    form->backButton->click();
    advance(1);
    // Objects given to deleteLater go only when their deferred delete event is handled, so those
    // events are sent out here. Without this the form could still exist and the check on the weak
    // pointer would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(presenter.cancelled, 1);
    EXPECT_TRUE(presenter.completed.empty());
    EXPECT_FALSE(weak);
    EXPECT_FALSE(presenter.presentedViewController());

    form = open({question(Type::string, "Name")});
    const QString second = form->dataCollectionResponse.createdDate;
    // Ninety seconds pass between opening and submitting. A date taken at submit would differ from
    // the one noted above, so equality proves that it stems from the form's creation.
    platform::Clock::shared().advance(platform::seconds(90));
    type(form->answerControl(0), "Bea");
    ASSERT_TRUE(form->lowerSubmitButton);
    form->lowerSubmitButton->click();
    advance(1);
    ASSERT_EQ(presenter.completed.size(), 1u);
    EXPECT_EQ(presenter.completed.front().createdDate, second);
    EXPECT_EQ(presenter.completed.front().responses.front()->answer, std::optional<QString>("Bea"));
    // Still 1 from the first form: submitting does not report a cancellation on top.
    EXPECT_EQ(presenter.cancelled, 1);
    EXPECT_FALSE(presenter.presentedViewController());
}

TEST_F(DataCollectionTest, TheCardWaitsForTheConsentTextAndTakesItsHeight) {
    // Two screen widths times two text lengths. One paragraph leaves the card as tall as its
    // content, and 120 paragraphs are more than either screen can hold, so the card is cut off and
    // its content scrolls.
    const struct {
        const char* what;
        QSize screen;
        int paragraphs;
        bool wide;
        bool scrolls;
    } cases[] = {
        {"wide, short", {1366, 1024}, 1, true, false},
        {"wide, long", {1366, 1024}, 120, true, true},
        {"narrow, short", {1000, 800}, 1, false, false},
        {"narrow, long", {1000, 800}, 120, false, true},
    };
    for (const auto& c : cases) {
        ScreenMetrics::overrideMainScreenBounds(QRect(QPoint(0, 0), c.screen));
        window.resize(c.screen);
        QString html;
        for (int i = 0; i < c.paragraphs; ++i) html += QStringLiteral("<p>Paragraph %1 of the consent text.</p>").arg(i);
        DataCollection collection;
        collection.html = html;
        collection.questions = {question(Type::string, "Name")};
        auto* form = new Form(&presenter, collection);
        // Presented by hand and without animation, since the open helper would run the clock past
        // the state that the next checks are about.
        presenter.present(form, false);
        // Until measured: the spinner covers the screen and the card is invisible.
        EXPECT_FALSE(form->_lastContentSize) << c.what;
        EXPECT_TRUE(form->spinner) << c.what;
        EXPECT_FALSE(form->mainView->isVisible()) << c.what;
        advance(0.5);
        ASSERT_TRUE(form->_lastContentSize) << c.what;
        EXPECT_FALSE(form->spinner) << c.what;
        EXPECT_TRUE(form->mainView->isVisible()) << c.what;
        EXPECT_TRUE(form->webview->toPlainText().contains("Paragraph 0 of the consent text.")) << c.what;
        EXPECT_EQ(form->webview->height(), int(*form->webviewHeightConstraint)) << c.what;
        const QRect card = form->mainView->geometry();
        const int h = int(RoundedButton::defaultHeight());
        if (c.wide) {
            EXPECT_EQ(card.width(), 750) << c.what;
            // On the 1366 wide screen this gives (1366 - 750) / 2 = 308 at the left. On the 1000
            // wide one the card instead keeps 20 on either side and is 960 wide.
            EXPECT_EQ(card.left(), (c.screen.width() - 750) / 2) << c.what;
            EXPECT_EQ(card.top(), 20) << c.what;
        } else {
            EXPECT_EQ(card.left(), 20) << c.what;
            EXPECT_EQ(card.width(), c.screen.width() - 40) << c.what;
            // QRect's bottom() is the last row inside the rectangle, so one is added to get the
            // edge, and then the gap of 20.
            EXPECT_EQ(card.top(), form->backButton->geometry().bottom() + 1 + 20) << c.what;
        }
        if (c.scrolls) {
            // A card that is too tall ends half a button height above the screen's lower edge. Its
            // wanted height stays in the constraint, larger than the height it really got.
            EXPECT_EQ(card.bottom() + 1, c.screen.height() - h / 2) << c.what;
            EXPECT_GT(*form->mainViewHeightConstraint, card.height()) << c.what;
        } else {
            // The wanted height may be fractional. It is rounded up, so that the last line of the
            // content is not clipped.
            EXPECT_EQ(card.height(), int(std::ceil(*form->mainViewHeightConstraint))) << c.what;
            EXPECT_LT(card.bottom() + 1, c.screen.height() - h / 2) << c.what;
        }
        // Measuring the same page again changes nothing.
        const auto before = form->_lastContentSize;
        // Measuring can happen more than once for one page, so a repeat must not let the card grow
        // or move.
        form->startObservingContentViewSize();
        EXPECT_EQ(form->_lastContentSize, before) << c.what;
        EXPECT_EQ(form->mainView->geometry(), card) << c.what;
        form->dismiss(false);
        advance(0.5);
    }
}

TEST_F(DataCollectionTest, ConsentLinksOpenOnlyAsWebPagesInTheInAppPage) {
    std::vector<WebPageOptions> opened;
    // The maker stands in for the real page and notes the options it is asked for. It holds the
    // local list by reference, so it must not be called after this test body ends.
    setWebPageScreenMaker([&](const WebPageOptions& options) -> platform::ui::ViewController* {
        opened.push_back(options);
        return new platform::ui::ViewController;
    });
    Form* form = open({question(Type::string, "Name")},
                      QStringLiteral("<p>Read the <a href=\"https://example.com/terms\">terms</a>.</p>"
                                     "<script>document.body.innerHTML = 'replaced by a script';</script>"));
    // The page shows as static text: the script does not run.
    EXPECT_TRUE(form->webview->toPlainText().contains("Read the terms."));
    EXPECT_FALSE(form->webview->toPlainText().contains("replaced by a script"));
    type(form->answerControl(0), "Kept");
    // The two flags are separate answers. "allowed" is whether the text view may go to the address
    // itself, true for about:blank alone. "opens" is whether the in-app page is shown. A web link
    // is refused to the view and opened in the page, so the form with its answers stays where it
    // is.
    const struct {
        const char* url;
        bool allowed;
        bool opens;
    } cases[] = {
        {"about:blank", true, false},
        {"", false, false},
        {"javascript:alert(1)", false, false},
        {"file:///etc/passwd", false, false},
        {"mailto:someone@example.com", false, false},
        {"tel:+15555550100", false, false},
        {"terms.html", false, false},
        {"https://example.com/terms", false, true},
        {"HTTP://example.com/plain", false, true},
    };
    for (const auto& c : cases) {
        // Cleared for each address, so that a page opened by the case before is not counted again.
        opened.clear();
        EXPECT_EQ(form->decidePolicyFor(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
        if (!c.opens) {
            EXPECT_FALSE(form->presentedViewController()) << c.url;
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.front().request, QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(opened.front().capabilities,
                  (QList<WKCapability>{WKCapability::showsBackForwardButtonsInNav, WKCapability::showsDoneButtonInNav}));
        ASSERT_TRUE(form->presentedViewController()) << c.url;
        EXPECT_TRUE(form->presentedViewController()->modalInPresentation);
        // The page has to go before the next case, because a page that is still presented would be
        // mistaken for one opened by the next address.
        form->presentedViewController()->dismiss(false);
        advance(1);
    }
    // A tapped link in the text takes the same way; the answers stay.
    opened.clear();
    // Emits the signal the text browser sends for a clicked link, so the connection to the policy
    // is tested as well, not only the function called above.
    emit form->webview->anchorClicked(QUrl("https://example.com/terms"));
    EXPECT_EQ(opened.size(), 1u);
    form->presentedViewController()->dismiss(false);
    advance(1);
    EXPECT_EQ(form->dataCollectionResponse.responses[0]->answer, std::optional<QString>("Kept"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(form->answerControl(0))->text(), "Kept");
}

}  // namespace
