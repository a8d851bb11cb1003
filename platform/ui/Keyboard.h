#pragma once
// Keyboard show and hide notifications on the default notification centre,
// with the end frame (window coordinates), the animation curve number and the
// duration in the user info. The input method's panel posts them; tests post
// them by hand.

#include <QRect>
#include <QString>
#include <QVariantMap>

namespace platform::ui {

inline const QString keyboardWillShowNotification = QStringLiteral("UIKeyboardWillShowNotification");
inline const QString keyboardWillHideNotification = QStringLiteral("UIKeyboardWillHideNotification");
inline const QString keyboardFrameEndUserInfoKey = QStringLiteral("UIKeyboardFrameEndUserInfoKey");
inline const QString keyboardAnimationCurveUserInfoKey = QStringLiteral("UIKeyboardAnimationCurveUserInfoKey");
inline const QString keyboardAnimationDurationUserInfoKey = QStringLiteral("UIKeyboardAnimationDurationUserInfoKey");

// Starts posting the notifications when the input method's panel shows or
// hides (once per process).
void startKeyboardNotifications();

}  // namespace platform::ui
