#pragma once
// One row of the guest text editor: a field holding the operator's text for
// one key (or the program's own text). An acceptable text (not empty, the
// key's %-placeholders) is stored in the account-wide settings; anything else
// puts the program's text back and stores that. Main thread only.

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace tolva {

class LanguageCell : public QWidget {
    Q_OBJECT
public:
    explicit LanguageCell(QWidget* parent = nullptr);

    std::optional<QString> string;
    bool isDirty = false;
    QPointer<QLineEdit> textfield;

    void configure(const QString& key);
    void prepareForReuse();

    void textFieldDidBeginEditing();
    void textFieldDidEndEditing();
    // Return key: stores the text; an unacceptable text keeps the focus.
    bool textFieldShouldReturn();

    // The text a row shows for a key: the stored override when it differs
    // from the key and the program's text, else the program's text.
    static QString shownText(const QString& key);
    // Sets the override of a key in the loaded account-wide settings (none
    // loaded: nothing).
    static void storeOverride(const QString& key, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when the text was acceptable.
    bool store();
};

}  // namespace tolva
