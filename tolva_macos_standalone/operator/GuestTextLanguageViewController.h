#pragma once
// The guest text editor: one row per customisable text, in the language the
// program runs in. Overrides go into the account-wide settings' "strings"
// (edited in place, so this device shows them at once) and the record is
// written each time the screen goes. Full screen, closed only by its own
// buttons. Main thread only.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <optional>

namespace tolva {

class LanguageCell;

// The plain table of the operator's list screens: rows stacked without
// spacing in a scroll area; `rows` receives the widget that holds them.
QScrollArea* makeRowTable(QPointer<QWidget>& rows);

class LanguageViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    static inline const QString helpArticleSlug = QStringLiteral("42-changing-the-language-of-the-app");

    LanguageViewController();
    ~LanguageViewController() override;
    QString typeName() const override { return QStringLiteral("LanguageViewController"); }
    platform::ui::PresentationStyle presentationStyle() const override { return platform::ui::PresentationStyle::fullScreen; }

    QPointer<QScrollArea> tableview;
    QPointer<QLabel> label;

    // The introduction for a device language and the program's localisation.
    static QString introductoryText(const std::optional<QString>& deviceLanguage, const QString& appLocalization);

    int numberOfRows() const;
    QList<LanguageCell*> cells() const;
    // The table's content insets as top, left, bottom, right.
    QMargins contentInsets() const;

    void resetButtonPressed();
    void resetAllStrings();
    void finishAndDismiss();
    void keyboardWillShow(const platform::Notification& notification);
    void keyboardWillHide(const platform::Notification& notification);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    QPointer<QWidget> rows_;
    QList<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
