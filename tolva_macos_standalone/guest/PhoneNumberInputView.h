#pragma once
// The on-screen phone keypad that stands in for the keyboard of a phone
// number field: ten round digit keys, "+" and delete in the telephone
// arrangement. A field that is its own text-field delegate is asked about
// each change (at the end of its text) before it is made.

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

namespace tolva {

class DigitButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    int digit = 0;
};

class PhoneNumberInputView : public QWidget {
    Q_OBJECT
public:
    explicit PhoneNumberInputView(QWidget* target);

    QPointer<QWidget> target;
    const std::vector<DigitButton*>& numericButtons();
    QPushButton* deleteButton();
    QPushButton* plusButton();

    // Input clicks sound while the keypad is on screen.
    bool enableInputClicksWhenVisible() const { return true; }
    // The sound of a key (the composition root gives the sound player's key
    // click; none: silent); the count is for tests.
    // One per context.
    static std::function<void()>& inputClickSound();
    int inputClicksPlayed() const { return clicks_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    void didTapDigitButton(DigitButton* sender);
    void didTapPlusButton();
    void didTapDeleteButton();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildLayout();
    void layOutKeys();
    void styleKey(QPushButton* key);
    void typeText(const QString& text);
    void playInputClick();
    std::vector<DigitButton*> numericButtons_;
    QPointer<QPushButton> deleteButton_;
    QPointer<QPushButton> plusButton_;
    QWidget* stack_ = nullptr;
    int clicks_ = 0;
};

}  // namespace tolva
