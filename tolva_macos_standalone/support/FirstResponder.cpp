/*
 * Remembers the focused widget in a QPointer, which turns null when the widget is destroyed;
 * storing without any focus keeps the earlier one.
 */
#include "support/FirstResponder.h"

#include <QApplication>

namespace tolva {

QPointer<QWidget>& capturedFirstResponder() {
    static QPointer<QWidget> captured;
    return captured;
}

void storeFirstResponder() {
    if (QWidget* focused = QApplication::focusWidget()) capturedFirstResponder() = focused;
}

}  // namespace tolva
