#pragma once
// A field's input view (a keypad in place of the system keyboard) and its
// accessory bar: while the field has focus both are shown docked at the
// bottom of the field's window, the bar on top of the input view (or at the
// bottom when the field has no input view). The input view goes with the
// field; the accessory bar stays its maker's. A view set again replaces the
// earlier one, which is hidden.

#include <QPointer>
#include <QWidget>

namespace platform::ui {

void setInputView(QWidget* field, QWidget* inputView);
void setInputAccessoryView(QWidget* field, QWidget* accessoryView);
QWidget* inputView(const QWidget* field);
QWidget* inputAccessoryView(const QWidget* field);

}  // namespace platform::ui
