#pragma once
// A line edit's delegate: it may refuse a change of the text (given as the
// range it replaces and the replacement), accept or refuse Return, and hears
// when editing ends. `attachTextFieldDelegate` routes a line edit's typed
// keys, Return and focus loss through it. A line edit that is itself a
// TextFieldDelegate answers for itself first (see PhoneNumberTextField).

#include <QLineEdit>
#include <QPointer>

namespace platform::ui {

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // `location` and `length` count characters of the current text.
    virtual bool textFieldShouldChangeCharacters(QLineEdit* field, int location, int length, const QString& replacement) {
        (void)field, (void)location, (void)length, (void)replacement;
        return true;
    }
    virtual bool textFieldShouldReturn(QLineEdit* field) {
        (void)field;
        return true;
    }
    virtual void textFieldDidEndEditing(QLineEdit* field) { (void)field; }
};

// Routes the field's typing, Return and end of editing through `delegate`
// (replacing an earlier one); null detaches. The delegate is not owned and
// must outlive the field or be detached.
void attachTextFieldDelegate(QLineEdit* field, TextFieldDelegate* delegate);
TextFieldDelegate* textFieldDelegate(const QLineEdit* field);

}  // namespace platform::ui
