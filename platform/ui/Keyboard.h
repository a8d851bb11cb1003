#pragma once
// Keyboard show and hide notifications on the default notification centre,
// with the end frame (window coordinates), the animation curve number and the
// duration in the user info. The input method's panel posts them; tests post
// them by hand.

#include <QRect>
#include <QString>
#include <QVariantMap>

class QWidget;

namespace platform::ui {

inline const QString keyboardWillShowNotification = QStringLiteral("UIKeyboardWillShowNotification");
inline const QString keyboardWillHideNotification = QStringLiteral("UIKeyboardWillHideNotification");
inline const QString keyboardFrameEndUserInfoKey = QStringLiteral("UIKeyboardFrameEndUserInfoKey");
inline const QString keyboardAnimationCurveUserInfoKey = QStringLiteral("UIKeyboardAnimationCurveUserInfoKey");
inline const QString keyboardAnimationDurationUserInfoKey = QStringLiteral("UIKeyboardAnimationDurationUserInfoKey");

// Starts posting the notifications when the input method's panel shows,
// moves or hides (once per process).
void startKeyboardNotifications();

// Posts the notifications for a panel of the program's own (a keypad docked
// in the window), frame in window coordinates.
void postKeyboardWillShow(const QRect& windowFrame);
void postKeyboardWillHide();

// The on-screen keyboard's frame in the coordinates of the given window
// (empty while it is hidden). The input method gives it in screen
// coordinates: the on-screen keyboard is a window of its own.
QRect keyboardFrameIn(const QWidget* window);

// Ends the on-screen keyboard's windows and their contents while the
// application object still exists; a program calls it as it shuts down.
// (Qt 6.4's keyboard would otherwise end them after the application object,
// and abort there once a key had been clicked with a mouse.)
void endOnScreenKeyboard();

}  // namespace platform::ui
