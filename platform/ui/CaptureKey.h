#pragma once
// The key that acts as the hardware capture button (the volume button of a
// tablet). Space by default; "CaptureKey.key" in the defaults names another
// (a QKeySequence text). A press anywhere in the program posts
// captureKeyPressedNotification on the default notification centre.

#include <QKeySequence>
#include <QString>

namespace platform::ui {

inline const QString captureKeyPressedNotification = QStringLiteral("captureKeyPressed");

class CaptureKey {
public:
    static QKeySequence key();
    static void setKey(const QKeySequence& key);
    // Installs the application-wide filter (once per process).
    static void install();
    CaptureKey() = delete;
};

}  // namespace platform::ui
