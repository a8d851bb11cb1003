// The phone keypad and the phone-number field: formatting as typed, national
// and E.164 forms, the keypad's questions to a field that is its own
// delegate, plain fields, sizes per idiom and round keys.
#include "KeyTestSupport.h"
#include "guest/PhoneNumberInputView.h"
#include "guest/PhoneNumberTextField.h"
#include "guestsession/GuestAction.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace tolva;
using keytest::keyClick;
using keytest::keyClicks;
using platform::ui::Idiom;
using platform::ui::ScreenMetrics;

namespace {

// Records what the field's delegate is asked and answers as told.
class AskedDelegate : public platform::ui::TextFieldDelegate {
public:
    // Holds one request as the field would see it: the range to be replaced, then the text to put
    // there. A length of 0 is an insertion, and length 1 is a single delete.
    struct Question {
        int location, length;
        QString replacement;
    };
    std::vector<Question> questions;
    bool answer = true;
    // The question is stored before the answer is given, so refused changes are counted too and a
    // test can inspect what was asked even when the text stayed the same.
    bool textFieldShouldChangeCharacters(QLineEdit*, int location, int length, const QString& replacement) override {
        questions.push_back({location, length, replacement});
        return answer;
    }
};

// A field that is its own delegate and lets every change through.
class SelfDelegatingField : public QLineEdit, public platform::ui::TextFieldDelegate {
public:
    std::vector<std::pair<int, int>> ranges;
    // Ignores the replacement text because the tests on this field only need where each change was
    // aimed. A refused change would leave the text empty and hide a wrong range.
    bool textFieldShouldChangeCharacters(QLineEdit*, int location, int length, const QString&) override {
        ranges.emplace_back(location, length);
        return true;
    }
};

// The US region is pinned because it decides how digits without a country code are read:
// "2025550143" gives +12025550143 under it. The overrides are static and outlive a test, so
// TearDown hands all three back with nullopt, including the two screen ones that only the sizes
// test sets.
class PhoneKeypadTest : public ::testing::Test {
protected:
    void SetUp() override { PhoneNumberTextField::overrideDefaultRegion(QStringLiteral("US")); }
    void TearDown() override {
        PhoneNumberTextField::overrideDefaultRegion(std::nullopt);
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
    }
    // Presses the real buttons, so each character passes through the keypad's own click handling.
    // Callers may pass digits, "+" and "<" only: digitValue() is -1 for a letter, which would
    // index far outside numericButtons.
    static void tap(PhoneNumberInputView& keypad, const QString& keys) {
        for (const QChar c : keys) {
            if (c == u'+') keypad.plusButton()->click();
            else if (c == u'<') keypad.deleteButton()->click();
            else keypad.numericButtons()[size_t(c.digitValue())]->click();
        }
    }
};

}  // namespace

TEST_F(PhoneKeypadTest, NumbersAreFormattedAsTypedAndGiveNationalAndE164Forms) {
    struct Row {
        const char* typed;
        QString shown;  // after typing on the keypad
        bool valid;
        std::optional<QString> national, e164;
    };
    // An incomplete number still gives both forms, but the national one is then bare digits:
    // "2025550143<<" loses its last two digits and becomes 20255501, with +1 put in front for
    // E.164. Only the empty field gives nullopt, which is different from an empty string.
    const std::vector<Row> rows{
        {"2025550143", "(202) 555-0143", true, QString("(202) 555-0143"), QString("+12025550143")},
        {"+442079460958", "+44 20 7946 0958", true, QString("020 7946 0958"), QString("+442079460958")},
        {"202555", "202-555", false, QString("202555"), QString("+1202555")},
        {"2025550143<<", "(202) 555-01", false, QString("20255501"), QString("+120255501")},
        {"", "", false, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // Field and keypad are made anew for each row, so no digits carry over. The keypad is
        // declared second and so is destroyed before the field it points to.
        PhoneNumberTextField field;
        PhoneNumberInputView keypad(&field);
        tap(keypad, QString::fromLatin1(row.typed));
        EXPECT_EQ(field.text(), row.shown);
        EXPECT_EQ(field.isValidNumber(), row.valid);
        EXPECT_EQ(field.nationalNumberText(), row.national);
        EXPECT_EQ(field.e164(), row.e164);
    }
}

TEST_F(PhoneKeypadTest, TheFieldsDelegateIsAskedAtTheEndOfTheTextAndCanRefuse) {
    PhoneNumberTextField field;
    AskedDelegate delegate;
    platform::ui::attachTextFieldDelegate(&field, &delegate);
    PhoneNumberInputView keypad(&field);
    tap(keypad, "202");
    // Must be an ASSERT, as the next line reads index 2. One question per key is expected: at 0, 1
    // and, with "20" already in the field, at 2.
    ASSERT_EQ(delegate.questions.size(), 3u);
    EXPECT_EQ(delegate.questions[2].location, int(QString("20").size()));
    // "+" typed with the cursor at the start is still asked about the end.
    field.setCursorPosition(0);
    const int end = int(field.text().size());
    tap(keypad, "+");
    EXPECT_EQ(delegate.questions.back().location, end);
    EXPECT_EQ(delegate.questions.back().length, 0);
    EXPECT_EQ(delegate.questions.back().replacement, "+");

    delegate.answer = false;
    const QString before = field.text();
    // An accepted "5" followed by an accepted delete could end on the same text, so the text alone
    // would not show a refusal. The click count does, since a refused key makes no sound.
    const int clicks = keypad.inputClicksPlayed();
    tap(keypad, "5<");
    EXPECT_EQ(field.text(), before);
    EXPECT_EQ(keypad.inputClicksPlayed(), clicks);
    EXPECT_EQ(delegate.questions.back().length, 1);
    // With "202" in the field `end` is 3, so the delete asks for the range at 2 with length 1,
    // counted from the end although the cursor was moved to the start.
    EXPECT_EQ(delegate.questions.back().location, end - 1);

    // Typed keys go the same way on a hardware keyboard.
    delegate.answer = true;
    // The answer has to be back to true and the old digits gone before this point, or "415" would
    // be refused or appended to what was there.
    field.clear();
    keyClicks(&field, "415");
    EXPECT_EQ(field.text(), "415");
}

TEST_F(PhoneKeypadTest, DeleteOnAnEmptyFieldAsksNothingAndPlainFieldsAreEditedDirectly) {
    SelfDelegatingField own;
    // Nothing is attached here: the keypad has to find the delegate on the field object itself. An
    // empty field has no character to delete and so raises no question, yet the key still counts
    // its click.
    PhoneNumberInputView onOwn(&own);
    tap(onOwn, "<");
    EXPECT_TRUE(own.ranges.empty());
    EXPECT_EQ(onOwn.inputClicksPlayed(), 1);
    tap(onOwn, "12+");
    EXPECT_EQ(own.text(), "12+");
    ASSERT_EQ(own.ranges.size(), 3u);
    EXPECT_EQ(own.ranges[2], std::make_pair(2, 0));

    // A field with a delegate that is not itself one: plain edits, no questions.
    QLineEdit plain;
    AskedDelegate delegate;
    platform::ui::attachTextFieldDelegate(&plain, &delegate);
    PhoneNumberInputView onPlain(&plain);
    // Traced: "9", "98", back to "9", then "97". All four keys click, the delete included, and the
    // attached delegate hears of none of them.
    tap(onPlain, "98<7");
    EXPECT_EQ(plain.text(), "97");
    EXPECT_TRUE(delegate.questions.empty());
    EXPECT_EQ(onPlain.inputClicksPlayed(), 4);

    // Without a target the keys only click.
    auto* gone = new QLineEdit;
    PhoneNumberInputView orphan(gone);
    // The target is destroyed while the keypad still lives, so the keypad must notice this by
    // itself; a plain pointer kept to the field would dangle on the next tap.
    delete gone;
    tap(orphan, "1<");
    EXPECT_EQ(orphan.inputClicksPlayed(), 2);
}

TEST_F(PhoneKeypadTest, HeightFollowsTheIdiomAndKeysAreRound) {
    struct Row {
        const char* name;
        Idiom idiom;
        QRect screen;
        int height, spacing;
        int stackBelow;  // how far the stack reaches past the lower edge
    };
    const std::vector<Row> rows{
        {"pad", Idiom::pad, QRect(0, 0, 1024, 1366), 440, 12, 0},
        {"phone portrait", Idiom::phone, QRect(0, 0, 390, 844), 250, 4, 0},
        {"phone landscape", Idiom::phone, QRect(0, 0, 844, 390), 200, 4, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both overrides come before the keypad is built, so that its size hint and key spacing
        // are worked out for this row's screen and not for the machine running the test.
        ScreenMetrics::overrideIdiom(row.idiom);
        ScreenMetrics::overrideMainScreenBounds(row.screen);
        QLineEdit field;
        PhoneNumberInputView keypad(&field);
        EXPECT_EQ(keypad.sizeHint().height(), row.height);
        keypad.show();
        keypad.resize(row.screen.width(), row.height);
        QWidget* stack = keypad.findChild<QWidget*>("phoneKeypadStack");
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->width(), 276);
        // QRect::bottom() is one less than top plus height, hence the + 1. On the landscape phone
        // the keypad is 200 high and the stack's lower edge lies at 240, which gives 40.
        EXPECT_EQ(stack->geometry().bottom() + 1 - keypad.height(), row.stackBelow);
        QPushButton* one = keypad.numericButtons()[1];
        QPushButton* four = keypad.numericButtons()[4];
        // Keys 1 and 4 are in neighbouring rows, so the distance between their tops less one key
        // height is the gap between rows.
        EXPECT_EQ(four->y() - one->y() - one->height(), row.spacing);
        for (QPushButton* key : {static_cast<QPushButton*>(one), keypad.plusButton(), keypad.deleteButton()}) {
            EXPECT_EQ(key->width(), key->height());
            // A square key whose corner radius is half its width is drawn as a circle. The
            // division is in whole pixels, so a key 61 wide would carry a radius of 30.
            EXPECT_TRUE(key->styleSheet().contains(QString("border-radius: %1px").arg(key->width() / 2)));
            // A key that took focus on a click would pull it away from the field being edited.
            EXPECT_EQ(key->focusPolicy(), Qt::NoFocus);
        }
        // Round again after another layout pass at another size.
        keypad.resize(row.screen.width(), row.height + 60);
        EXPECT_TRUE(one->styleSheet().contains(QString("border-radius: %1px").arg(one->width() / 2)));
    }
    EXPECT_EQ(PhoneNumberInputView(nullptr).deleteButton()->text(), QString(QChar(0x232B)));
}

TEST(GuestActions, StoredTextsReadAndWriteBack) {
    using namespace guest_action;
    struct Row {
        const char* name;
        QStringList stored;
        // nullopt means the list as a whole did not read, whereas an empty set is a valid choice
        // that offers nothing. The two must not be merged.
        std::optional<std::set<GuestAction>> read;
    };
    const std::vector<Row> rows{
        {"print pairs with the unused case", {"email", "print"}, std::set{GuestAction::email, GuestAction::_unused}},
        {"every channel", {"email", "sms", "qrCode", "airdrop"},
         std::set{GuestAction::email, GuestAction::sms, GuestAction::qrCode, GuestAction::airdrop}},
        {"empty offers nothing", {}, std::set<GuestAction>{}},
        {"unknown text does not read", {"email", "fax"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeSet(row.stored), row.read);
        if (row.read) {
            QStringList back = encodeSet(*row.read);
            QStringList stored = row.stored;
            // A set has its own order, not that of the stored list, so both sides are sorted
            // before they are compared.
            back.sort();
            stored.sort();
            EXPECT_EQ(back, stored);
        }
    }
    // One unknown text discards the whole list: "email" is not kept on its own, and the result
    // also holds sms and qrCode, which the settings did not name.
    EXPECT_EQ(fromSettings({"email", "fax"}), defaultActions());
    EXPECT_EQ(defaultActions(), (std::set{GuestAction::email, GuestAction::sms, GuestAction::qrCode}));
    EXPECT_EQ(allCases().size(), 5u);
    EXPECT_EQ(rawValue(GuestAction::_unused), "print");
}
