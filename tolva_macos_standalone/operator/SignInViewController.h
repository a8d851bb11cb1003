#pragma once
// The sign-in flow over the embedded sign-in: the provider picker (logo,
// welcome texts, terms and privacy links, version line, the hidden reseller
// code entry and, in test-distribution builds, the environment chooser),
// then the e-mail entry, then password sign-in for a known address or the
// sign-up with the password rule for a new one; a backend service does not
// tell which addresses have accounts, so its password page also offers to
// create one. Only e-mail and password
// are offered: no hosted identity provider stands behind this program. The
// backend service's certificate is shown to the operator in an alert when
// it is first trusted, and a changed one is refused with an alert. A
// successful sign-in changes the sign-in state; the account session moves
// the program on.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tolva {

class SignInViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    static constexpr const char* signupSourceKey = "signup-source";
    static constexpr double longPressSeconds = 2.0;

    enum class Page { picker, email, password, signUp };

    SignInViewController();
    ~SignInViewController() override;
    QString typeName() const override { return QStringLiteral("SignInViewController"); }

    // The password rule of the sign-up.
    static bool passwordPassesRule(const QString& password);

    // The reseller code flow (the 2-second press) and the environment chooser.
    void longPressed();
    void showEnvironmentChooser();
    bool longPressEnabled() const { return longPressEnabled_; }

    // The flow's pages and controls (the flow's own; tests use them).
    Page page() const;
    void showPage(Page page);
    QLineEdit* emailField() const { return emailField_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QLineEdit* newPasswordField() const { return newPasswordField_; }
    QPushButton* providerButton() const { return providerButton_; }
    // On the password page when the address may have no account yet.
    QPushButton* createAccountButton() const { return createAccountButton_; }
    QLabel* bottomTextView() const { return bottomTextView_; }
    QLabel* secondLabel() const { return secondLabel_; }
    void submitEmail();
    void submitPassword();
    void submitSignUp();

signals:
    // The result, as the flow's delegate hears it (null: success).
    void signInFinished(const QString& error);

protected:
    void loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish(const std::optional<QString>& error);
    void showAlert(const QString& title, const QString& message);
    void showCertificateAlert(const QString& title, const QString& message);

    QStackedWidget* pages_ = nullptr;
    QLabel* secondLabel_ = nullptr;
    QLabel* bottomTextView_ = nullptr;
    QPushButton* providerButton_ = nullptr;
    QPushButton* createAccountButton_ = nullptr;
    QLineEdit* emailField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLineEdit* newPasswordField_ = nullptr;
    QLabel* signUpHint_ = nullptr;
    bool longPressEnabled_ = true;
    int pressTimer_ = 0;
    QPointer<QWidget> spinner_;
    std::vector<platform::NotificationCenter::Token> certificateTokens_;
    // The on-screen keyboard's show and hide, which lift the pages above it.
    std::vector<platform::NotificationCenter::Token> keyboardTokens_;
    QPointer<platform::ui::AlertController> certificateAlert_;
};

}  // namespace tolva
