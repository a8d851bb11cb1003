#pragma once
// The platform's alert: a title, a message, text fields (a secure one hides
// what is typed) and actions with styles. An action's handler runs after the
// alert has been dismissed; the alert answers once, whichever action comes
// first.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QLineEdit>
#include <QList>
#include <functional>

namespace platform::ui {

class AlertController : public ViewController {
    Q_OBJECT
public:
    enum class ActionStyle { defaultStyle, cancel, destructive };
    struct Action {
        QString title;
        ActionStyle style = ActionStyle::defaultStyle;
        std::function<void(AlertController*)> handler;
    };
    struct TextFieldOptions {
        QString placeholder;
        QString text;
        bool secure = false;
        bool numeric = false;
    };

    AlertController(QString title, QString message, QObject* parent = nullptr);

    void addAction(Action action);
    void addTextField(TextFieldOptions options);
    const QList<Action>& actions() const { return actions_; }
    QList<QLineEdit*> textFields() const;
    QString alertTitle() const { return alertTitle_; }
    QString message() const { return message_; }

    // Runs the action at `index` as a press would (for tests and keys).
    void trigger(int index);
    // Escape runs the cancel action (or the only action); Return in a text
    // field runs the first default action.
    bool escapePressed() override;
    bool dismissesLikeASheet() const override { return true; }
    bool answered() const { return answered_; }

    ~AlertController() override;

protected:
    void loadView() override;
    // The first text field takes the focus (and brings up the keyboard).
    void viewDidAppear(bool animated) override;

private:
    QString alertTitle_;
    QString message_;
    QList<Action> actions_;
    QList<TextFieldOptions> fieldOptions_;
    QList<QPointer<QLineEdit>> fields_;
    bool answered_ = false;
    // The panel centres in the room above the on-screen keyboard (its frame
    // in window coordinates, empty while hidden).
    void fitAboveKeyboard(const QRect& keyboard);
    QList<platform::NotificationCenter::Token> keyboardTokens_;
};

}  // namespace platform::ui
