/*
 * Lays out a keypad by hand and turns each tap into an edit of the target widget. Key taps end in
 * typeText or didTapDeleteButton, which choose between three routes: a line edit that is its own
 * delegate is asked first, a plain line edit is edited directly, and another widget is sent a key
 * press. The target is held weakly, so once it is destroyed a tap still clicks but changes
 * nothing. Key sizes are worked out again on each resize from the height the view was given.
 */
#include "guest/PhoneNumberInputView.h"

#include "platform/ui/ScreenMetrics.h"
#include "support/ContextSlots.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;

bool pad() { return ScreenMetrics::isPad(); }
// A pad held sideways does not count, because the idiom must be phone as well.
bool phoneLandscape() {
    const QRect screen = ScreenMetrics::mainScreenBounds();
    return ScreenMetrics::idiom() == platform::ui::Idiom::phone && screen.width() > screen.height();
}
constexpr int stackWidth = 276;
int rowSpacing() { return pad() ? 12 : 4; }
int stackTop() { return pad() ? 20 : 12; }
// How far the stack reaches below the keypad's lower edge.
int stackBottomOffset() { return !pad() && phoneLandscape() ? 40 : 0; }

}  // namespace

// The keys are built right here, so later code can rely on the stack and its twelve keys being
// there.
PhoneNumberInputView::PhoneNumberInputView(QWidget* t) : target(t) {
    setObjectName(QStringLiteral("phoneNumberInputView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_StyledBackground);
    buildLayout();
}

// Built on first use and then reused. The keys are added in the order 0 to 9, so an index into the
// list equals the digit on the key, which buildLayout and layOutKeys depend on.
const std::vector<DigitButton*>& PhoneNumberInputView::numericButtons() {
    if (numericButtons_.empty()) {
        for (int digit = 0; digit <= 9; ++digit) {
            auto* key = new DigitButton(QString::number(digit));
            key->digit = digit;
            styleKey(key);
            connect(key, &QPushButton::clicked, this, [this, key] { didTapDigitButton(key); });
            numericButtons_.push_back(key);
        }
    }
    return numericButtons_;
}

QPushButton* PhoneNumberInputView::deleteButton() {
    if (!deleteButton_) {
        deleteButton_ = new QPushButton(QString(QChar(0x232B)));
        deleteButton_->setAccessibleName(QStringLiteral("Delete"));
        styleKey(deleteButton_);
        connect(deleteButton_, &QPushButton::clicked, this, [this] { didTapDeleteButton(); });
    }
    return deleteButton_;
}

QPushButton* PhoneNumberInputView::plusButton() {
    if (!plusButton_) {
        plusButton_ = new QPushButton(QStringLiteral("+"));
        plusButton_->setAccessibleName(QStringLiteral("+"));
        styleKey(plusButton_);
        connect(plusButton_, &QPushButton::clicked, this, [this] { didTapPlusButton(); });
    }
    return plusButton_;
}

void PhoneNumberInputView::styleKey(QPushButton* key) {
    // Keys never take the focus from the field they type into.
    key->setFocusPolicy(Qt::NoFocus);
    QFont font = QApplication::font();
    // The point size is -1 for a font that was set in pixels, hence the fixed 26. A 13 point
    // application font gives 31.2.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 2.4 : 26);
    key->setFont(font);
    key->setProperty("keyboardKey", true);
}

void PhoneNumberInputView::buildLayout() {
    stack_ = new QWidget(this);
    stack_->setObjectName(QStringLiteral("phoneKeypadStack"));
    const std::vector<DigitButton*>& digits = numericButtons();
    // The keys are created without a parent; the stack takes ownership of them here. Their places
    // on screen come from layOutKeys, not from this order.
    for (QPushButton* key : {static_cast<QPushButton*>(digits[1]), static_cast<QPushButton*>(digits[2]),
                             static_cast<QPushButton*>(digits[3]), static_cast<QPushButton*>(digits[4]),
                             static_cast<QPushButton*>(digits[5]), static_cast<QPushButton*>(digits[6]),
                             static_cast<QPushButton*>(digits[7]), static_cast<QPushButton*>(digits[8]),
                             static_cast<QPushButton*>(digits[9]), plusButton(),
                             static_cast<QPushButton*>(digits[0]), deleteButton()})
        key->setParent(stack_);
    layOutKeys();
}

// The width of -1 leaves the width open. The heights pair with the spacings and offsets above, so
// change them together.
QSize PhoneNumberInputView::sizeHint() const {
    if (pad()) return {-1, 440};
    return {-1, phoneLandscape() ? 200 : 250};
}

void PhoneNumberInputView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutKeys();
}

// Five equal rows (the fifth empty); each key a square as tall as its row,
// centred in a third of the stack's width, made round.
void PhoneNumberInputView::layOutKeys() {
    if (!stack_) return;
    // Portrait phone, 250 high: the stack is 250 - 12 = 238, a row (238 - 16) / 5 = 44.4 and a key
    // 44 square. In 92 wide cells the keys start at x 24, 116 and 208, and the rows at y 0, 48, 96
    // and 145. In landscape, 200 high, the stack is 228, so keys are still 42 and just the empty
    // fifth row runs past the lower edge.
    const int stackHeight = std::max(0, height() - stackTop() + stackBottomOffset());
    stack_->setGeometry((width() - stackWidth) / 2, stackTop(), stackWidth, stackHeight);
    // Kept at zero or above, since a very low view would otherwise give keys a negative size.
    const double rowHeight = std::max(0.0, (stackHeight - 4.0 * rowSpacing()) / 5.0);
    const int side = int(rowHeight);
    const double cell = stackWidth / 3.0;
    const std::vector<DigitButton*>& digits = numericButtons_;
    const QPushButton* rows[4][3] = {{digits[1], digits[2], digits[3]},
                                     {digits[4], digits[5], digits[6]},
                                     {digits[7], digits[8], digits[9]},
                                     {plusButton_, digits[0], deleteButton_}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            auto* key = const_cast<QPushButton*>(rows[r][c]);
            key->setGeometry(int(c * cell + (cell - side) / 2), int(r * (rowHeight + rowSpacing())), side, side);
            // Set after the geometry because the radius is half the key's new width: 44 gives 22,
            // a full circle. A new size therefore needs a new style sheet.
            key->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #a9a9a9; border: 0.5px solid "
                                              "#a9a9a9; border-radius: %1px; }"
                                              "QPushButton:pressed { background: white; }")
                                   .arg(key->width() / 2));
        }
}

namespace {
struct InputClickSlot {
    std::function<void()> sound;
};
}  // namespace

std::function<void()>& PhoneNumberInputView::inputClickSound() { return contextSlot<InputClickSlot>().sound; }

void PhoneNumberInputView::playInputClick() {
    ++clicks_;
    // The function is copied before the call, so a sound that replaces the slot while running does
    // not destroy itself. The count rises even when no sound is set.
    if (const auto sound = inputClickSound()) sound();
}

void PhoneNumberInputView::typeText(const QString& text) {
    QWidget* t = target;
    auto* field = qobject_cast<QLineEdit*>(t);
    // A null field gives a null delegate here, so targets that are not line edits drop through to
    // the code below.
    if (auto* selfDelegate = dynamic_cast<platform::ui::TextFieldDelegate*>(field)) {
        const int n = int(field->text().size());
        // On false the call ends before the click and the insert. PhoneNumberTextField answers
        // false after setting its own text, so inserting here as well would enter the digit twice.
        if (!selfDelegate->textFieldShouldChangeCharacters(field, n, 0, text)) return;
        playInputClick();
        field->insert(text);
        return;
    }
    playInputClick();
    if (field) field->insert(text);
    else if (t) {
        // The event carries the text with key code 0, so the receiver has to read the text.
        // sendEvent delivers it before returning, which is why it can live on the stack.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(t, &press);
    }
}

void PhoneNumberInputView::didTapDigitButton(DigitButton* sender) {
    if (sender) typeText(QString::number(sender->digit));
}

void PhoneNumberInputView::didTapPlusButton() { typeText(QStringLiteral("+")); }

void PhoneNumberInputView::didTapDeleteButton() {
    QWidget* t = target;
    auto* field = qobject_cast<QLineEdit*>(t);
    auto* selfDelegate = dynamic_cast<platform::ui::TextFieldDelegate*>(field);
    // An empty field skips the question, as there is no last character to name in it.
    if (selfDelegate && !field->text().isEmpty()) {
        const int n = int(field->text().size());
        // Asks about the last character: for a text of 5 characters that is location 4, length 1,
        // with an empty replacement meaning removal.
        if (!selfDelegate->textFieldShouldChangeCharacters(field, n - 1, 1, QString())) return;
        playInputClick();
        field->backspace();
        return;
    }
    playInputClick();
    if (field) field->backspace();
    else if (t) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(t, &press);
    }
}

}  // namespace tolva
