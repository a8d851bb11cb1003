/*
 * An application-wide event filter compares key presses on widgets, text entry aside, with the key
 * kept in the defaults and posts a notification on a match. The key is read again for each
 * comparison, so a key set with setKey counts from the next press without a new install.
 */
#include "platform/ui/CaptureKey.h"

#include "platform/foundation/Defaults.h"
#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace platform::ui {
namespace {
constexpr const char* keyDefaultsKey = "CaptureKey.key";

class Filter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Typing into a text field is typing, not capturing.
        const bool textEntry = watched->inherits("QLineEdit") || watched->inherits("QTextEdit") ||
                               watched->inherits("QPlainTextEdit") || watched->inherits("QAbstractSpinBox");
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() && !textEntry) {
            auto* key = static_cast<QKeyEvent*>(event);
            // A held key counts once: its auto-repeats pass through unmatched. A matched press is
            // consumed, so Space does not also press the focused button.
            if (!key->isAutoRepeat() && QKeySequence(key->keyCombination()) == CaptureKey::key()) {
                NotificationCenter::defaultCenter().post(captureKeyPressedNotification);
                return true;
            }
        }
        return false;
    }
};
}  // namespace

QKeySequence CaptureKey::key() {
    const QVariant stored = Defaults::standard().value(keyDefaultsKey);
    const QKeySequence seq = stored.isValid() ? QKeySequence(stored.toString()) : QKeySequence();
    // A missing or empty entry means Space, so setting an empty sequence restores the default.
    return seq.isEmpty() ? QKeySequence(Qt::Key_Space) : seq;
}

void CaptureKey::setKey(const QKeySequence& key) { Defaults::standard().setValue(keyDefaultsKey, key.toString()); }

void CaptureKey::install() {
    static Filter* filter = nullptr;
    if (filter || !QCoreApplication::instance()) return;
    filter = new Filter;
    QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace platform::ui
