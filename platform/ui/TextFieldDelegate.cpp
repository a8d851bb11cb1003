/*
 * Puts a filter object on a line edit that turns key presses and focus loss into questions to a
 * delegate. For a typed change it works out the range and replacement before the field has seen
 * the key, then lets the key through or swallows it. The hook is a child of the field, found again
 * by its object name, so attaching, replacing and looking up a delegate all go through that one
 * child.
 */
#include "platform/ui/TextFieldDelegate.h"

#include <QEvent>
#include <QKeyEvent>

namespace platform::ui {

namespace {

// Child of the field: asks the delegate before typed changes, on Return and
// at the end of editing.
class TextFieldDelegateHook : public QObject {
public:
    TextFieldDelegateHook(QLineEdit* field, TextFieldDelegate* delegate)
        : QObject(field), delegate(delegate), field_(field), fieldObject_(field) {
        setObjectName(QStringLiteral("textFieldDelegateHook"));
        field->installEventFilter(this);
    }
    TextFieldDelegate* delegate;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A field being destroyed is only a QWidget by now (its focus-out
        // comes from ~QWidget): nothing to ask then.
        if (!delegate || !qobject_cast<QLineEdit*>(watched) || watched != fieldObject_) return false;
        // A field that is a delegate itself answers first (and asks the
        // attached one in turn).
        TextFieldDelegate* asked = dynamic_cast<TextFieldDelegate*>(field_.data());
        if (!asked) asked = delegate;
        if (event->type() == QEvent::FocusOut) {
            asked->textFieldDidEndEditing(field_);
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        QLineEdit* field = field_;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Clearing the focus sends a FocusOut through this same filter, so
            // textFieldDidEndEditing follows an accepted Return. The key itself is swallowed
            // either way.
            if (asked->textFieldShouldReturn(field)) field->clearFocus();
            return true;
        }
        const bool hasSelection = field->hasSelectedText();
        const int cursor = field->cursorPosition();
        // With "bc" selected in "abcd", typing x asks about location 1, length 2, replacement "x".
        // Without a selection, Backspace at cursor 3 asks about location 2, length 1 and an empty
        // replacement.
        int location = hasSelection ? field->selectionStart() : cursor;
        int length = hasSelection ? int(field->selectedText().size()) : 0;
        QString replacement;
        if (key->key() == Qt::Key_Backspace) {
            if (!hasSelection) {
                // At the start of the text there is nothing to delete, so the delegate is not
                // asked.
                if (cursor == 0) return false;
                location = cursor - 1;
                length = 1;
            }
        } else if (key->key() == Qt::Key_Delete) {
            if (!hasSelection) {
                if (cursor >= field->text().size()) return false;
                length = 1;
            }
        } else if (!key->text().isEmpty() && key->text().at(0).isPrint() &&
                   !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            replacement = key->text();
        } else {
            return false;
        }
        // True from an event filter swallows the key, hence the negation: when the delegate
        // agrees, the field makes the change itself.
        return !asked->textFieldShouldChangeCharacters(field, location, length, replacement);
    }

private:
    QPointer<QLineEdit> field_;
    QObject* fieldObject_;
};

// The hook class declares no Q_OBJECT, so the type cannot tell it from other QObject children; the
// name set in its constructor does.
TextFieldDelegateHook* hookOf(const QLineEdit* field) {
    return field ? field->findChild<TextFieldDelegateHook*>(QStringLiteral("textFieldDelegateHook"), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

}  // namespace

void attachTextFieldDelegate(QLineEdit* field, TextFieldDelegate* delegate) {
    if (!field) return;
    // Reusing the hook keeps it to one per field, so no key is asked about twice. A null delegate
    // only silences the hook, which stays for the next attach.
    if (TextFieldDelegateHook* hook = hookOf(field)) {
        hook->delegate = delegate;
        return;
    }
    if (delegate) new TextFieldDelegateHook(field, delegate);
}

TextFieldDelegate* textFieldDelegate(const QLineEdit* field) {
    TextFieldDelegateHook* hook = hookOf(field);
    return hook ? hook->delegate : nullptr;
}

}  // namespace platform::ui
