#pragma once
// A line edit for phone numbers: it formats the number as it is typed (for
// the default region, or the country of a number typed with "+"), and tells
// whether it holds a valid number, its national form and its E.164 form. It
// is its own text-field delegate: a change is first put to the delegate
// attached to it, then made by the field itself with formatting.

#include "platform/ui/TextFieldDelegate.h"

#include <QLineEdit>
#include <optional>

namespace tolva {

class PhoneNumberTextField : public QLineEdit, public platform::ui::TextFieldDelegate {
    Q_OBJECT
public:
    explicit PhoneNumberTextField(QWidget* parent = nullptr);

    // The region of numbers typed without "+": the system's territory when
    // the phone-number data knows it, else "US".
    static QString defaultRegion();
    static void overrideDefaultRegion(std::optional<QString> region);

    // The national format of the text, or none when it is not a number.
    static std::optional<QString> nationalFormat(const QString& text, const QString& region);
    // "+<country code><national number>", or none.
    static std::optional<QString> e164Format(const QString& text, const QString& region);
    static bool isValid(const QString& text, const QString& region);
    // The text as formatted while typing (digits and a leading "+" kept).
    static QString formatAsTyped(const QString& text, const QString& region);

    bool isValidNumber() const { return isValid(text(), defaultRegion()); }
    std::optional<QString> nationalNumberText() const { return nationalFormat(text(), defaultRegion()); }
    std::optional<QString> e164() const { return e164Format(text(), defaultRegion()); }

    // Asks the attached delegate, then makes the change itself; always no.
    bool textFieldShouldChangeCharacters(QLineEdit* field, int location, int length, const QString& replacement) override;
    bool textFieldShouldReturn(QLineEdit* field) override;
    void textFieldDidEndEditing(QLineEdit* field) override;
};

}  // namespace tolva
