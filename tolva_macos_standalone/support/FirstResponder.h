#pragma once
// Which widget holds the keyboard focus, captured for code that must commit
// an edit in progress before closing a screen. Main thread only.

#include <QPointer>
#include <QWidget>

namespace tolva {

// The captured widget; the reader clears it after use.
QPointer<QWidget>& capturedFirstResponder();

// Stores the focused widget in capturedFirstResponder(); with no focused
// widget the value is left as it is.
void storeFirstResponder();

}  // namespace tolva
