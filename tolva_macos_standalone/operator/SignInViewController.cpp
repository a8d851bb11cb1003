/*
 * Signs an operator in with e-mail and password, or creates an account, on a stack of four pages.
 * The answer to the e-mail page decides between the password and sign-up pages, and both of those
 * read the address from the e-mail field again, so it must stay filled. Their results, and a
 * failed account lookup, end in finish(), which reports to the outside through signInFinished.
 * Beside this flow the screen shows notices about the backend's certificate, keeps its layout
 * above the on-screen keyboard and offers a reseller code entry and an environment chooser.
 * Replies arrive in callbacks that first check that the screen still exists.
 */
#include "operator/SignInViewController.h"

#include "capture/CaptureDiagnostics.h"
#include "services/AppValues.h"
#include "services/GoogleEnvSwitcher.h"
#include "session/LocalizedStrings.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"
#include "support/WLog.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tolva {

namespace {

// The maker's public web site.

using platform::cloud::Auth;

// The sentence is escaped before the links go in; escaping afterwards would turn the link tags
// into visible text.
QString linkedUsageText() {
    QString text = localizedString("Usage of this app is governed by our Terms and Conditions and our Privacy Policy. Please read them before using the app.")
                       .toHtmlEscaped();
    // Links the first occurrence of the phrase. The search runs on the localized sentence, so a
    // translation that does not contain the English phrase keeps its plain text.
    auto link = [&text](const QString& phrase, const QString& path) {
        const int at = text.indexOf(phrase);
        if (at < 0) return;
        text.replace(at, phrase.size(), QStringLiteral("<a style=\"color: rgba(255,255,255,0.7)\" href=\"%1%2\">%3</a>").arg(makerWebSiteAddress(), path, phrase));
    };
    link(QStringLiteral("Terms and Conditions"), QStringLiteral("/terms"));
    link(QStringLiteral("Privacy Policy"), QStringLiteral("/privacy"));
    return text + QStringLiteral("<br><br>") + appVersionDescription().toHtmlEscaped();
}

QLabel* whiteLabel(const QString& text, int points, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(points);
    font.setWeight(QFont::Light);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white;"));
    return label;
}

}  // namespace

SignInViewController::SignInViewController() {
    setTitle(QString());
    // The backend service's certificate, as an SSH host key is shown: its
    // fingerprint when it is first trusted, and a changed one refused.
    auto& centre = platform::NotificationCenter::defaultCenter();
    // The observers are added here and not in loadView(), so a certificate notice can be shown
    // before the sign-in pages are built. The weak pointer covers a notice delivered after the
    // screen is gone.
    QPointer<SignInViewController> self(this);
    certificateTokens_.push_back(centre.addObserver(platform::cloud::ServiceClient::certificatePinnedNotification, nullptr,
                                                    platform::DispatchQueue::main(), [self](const platform::Notification& n) {
                                                        if (self)
                                                            self->showCertificateAlert(
                                                                localizedString("Backend Service Certificate"),
                                                                QStringLiteral("This kiosk now trusts the backend service at %1 by its certificate, "
                                                                               "whose fingerprint is SHA256 %2. Check that the service printed the "
                                                                               "same fingerprint when it started; if not, do not sign in.")
                                                                    .arg(n.userInfo.value("address").toString(), n.userInfo.value("fingerprint").toString()));
                                                    }));
    // This notice brings its finished text in "message", while the one above supplies an address
    // and a fingerprint from which the text is built.
    certificateTokens_.push_back(centre.addObserver(platform::cloud::ServiceClient::certificateRefusedNotification, nullptr,
                                                    platform::DispatchQueue::main(), [self](const platform::Notification& n) {
                                                        if (self)
                                                            self->showCertificateAlert(localizedString("Backend Service Certificate Changed"),
                                                                                       n.userInfo.value("message").toString());
                                                    }));
}

SignInViewController::~SignInViewController() = default;

void SignInViewController::showCertificateAlert(const QString& title, const QString& message) {
    WLog("SignInViewController: " + title + " - " + message);
    // Makes room for the certificate alert by closing whatever is presented, without animation. Of
    // two notices in a row, the later one therefore replaces the earlier.
    if (presentedViewController()) dismiss(false);
    auto* alert = new platform::ui::AlertController(title, message);
    alert->addAction({localizedString("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    // Remembered so that finish() can tell this alert from others and leave it on the screen.
    certificateAlert_ = alert;
    present(alert, true);
}

// All four patterns must agree. "Abcdefg1" passes with exactly 8 characters, a capital and a
// digit; "Abcdef1" is one too short; "abcdefg1" has no capital; "Abcdefgh" has only letters.
bool SignInViewController::passwordPassesRule(const QString& password) {
    // Everything outside a-z and A-Z counts as a number or symbol here, including a space or an
    // accented letter. The capital, in contrast, must be one of A-Z.
    static const QRegularExpression nonLetter(QStringLiteral("[^a-zA-Z]+"));
    static const QRegularExpression capital(QStringLiteral("[A-Z]"));
    // The whole text: "$" alone would also end before a final line feed.
    static const QRegularExpression length(QStringLiteral("\\A[^\\r\\n\\t\\f\\v]{8,}\\z"));
    // Four equal characters in a row are refused: "Paaassw1" passes with three, "Paaaasw1" does
    // not.
    static const QRegularExpression repeated(QStringLiteral("(.)\\1\\1\\1"));
    return nonLetter.match(password).hasMatch() && capital.match(password).hasMatch() && length.match(password).hasMatch() &&
           !repeated.match(password).hasMatch();
}

// Builds the headings, the page stack and the usage text from top to bottom. showPage() and page()
// convert between Page values and stack indexes by a cast, so the pages must be added in the order
// of the Page values: picker, e-mail, password, sign-up.
void SignInViewController::loadView() {
    auto* view = new QWidget;
    // Having no selector, this rule also reaches the child widgets; buttons and fields would be
    // navy too without the colours set for the pages below.
    view->setStyleSheet(QStringLiteral("background-color: #101820;"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(40, 20, 40, 40);

    auto* logo = whiteLabel(QStringLiteral("tolva"), 28, view);
    logo->setFixedHeight(89);
    // The logo gets its own filter because eventFilter() recognises it by the object name set
    // next, for the double click.
    logo->installEventFilter(this);
    logo->setObjectName(QStringLiteral("logo"));
    layout->addWidget(logo);
    layout->addWidget(whiteLabel(localizedString("Your next event is going to be a great one!"), 36, view));
    secondLabel_ = whiteLabel(localizedString("If you don't have an account we'll create one for you."), 24, view);
    layout->addWidget(secondLabel_);

    pages_ = new QStackedWidget(view);
    // The sign-in pages' buttons and fields: a centred column of full-height
    // controls, dark text on white, readable on the navy background.
    pages_->setObjectName(QStringLiteral("signInPages"));
    // These rules apply through the object name set just above; if one is renamed, the other must
    // follow or the pages lose their look.
    pages_->setStyleSheet(QStringLiteral(
        "#signInPages QPushButton { background-color: white; color: #101820; border: none; border-radius: 8px; padding: 0 16px; }"
        "#signInPages QPushButton:pressed { background-color: #c8ced4; }"
        "#signInPages QLineEdit { background-color: white; color: #101820; border: 1px solid #8a949e; border-radius: 8px; padding: 0 12px; }"
        "#signInPages QLineEdit:focus { border: 2px solid #1f6feb; }"
        "#signInPages QLabel { color: white; }"));
    const auto column = [](QWidget* page) {
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setAlignment(Qt::AlignCenter);
        pageLayout->setSpacing(12);
        return pageLayout;
    };
    // Gives buttons and fields one size and font, and returns the widget so that the call can
    // stand inside addWidget().
    const auto control = [](QWidget* widget) {
        QFont font = widget->font();
        font.setPointSize(15);
        widget->setFont(font);
        widget->setFixedSize(360, 48);
        // The style sheet sets only the colour of typed text, so the lighter placeholder colour
        // comes from the palette.
        if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            QPalette palette = field->palette();
            palette.setColor(QPalette::PlaceholderText, QColor(0x6b, 0x75, 0x80));
            field->setPalette(palette);
        }
        return widget;
    };
    // Picker: the one provider.
    auto* picker = new QWidget;
    auto* pickerLayout = column(picker);
    providerButton_ = new QPushButton(localizedString("Sign in with email"), picker);
    pickerLayout->addWidget(control(providerButton_));
    connect(providerButton_, &QPushButton::clicked, this, [this] { showPage(Page::email); });
    pages_->addWidget(picker);
    // E-mail entry.
    auto* email = new QWidget;
    auto* emailLayout = column(email);
    emailField_ = new QLineEdit(email);
    emailField_->setPlaceholderText(localizedString("Email"));
    // An address starts in lower case on the on-screen keyboard.
    emailField_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    auto* next = new QPushButton(localizedString("Next"), email);
    emailLayout->addWidget(control(emailField_));
    emailLayout->addWidget(control(next));
    // The button and the Return key lead to the same slot, here and on the password page.
    connect(next, &QPushButton::clicked, this, &SignInViewController::submitEmail);
    connect(emailField_, &QLineEdit::returnPressed, this, &SignInViewController::submitEmail);
    pages_->addWidget(email);
    // Password sign-in.
    auto* password = new QWidget;
    auto* passwordLayout = column(password);
    passwordField_ = new QLineEdit(password);
    passwordField_->setEchoMode(QLineEdit::Password);
    passwordField_->setPlaceholderText(localizedString("Password"));
    auto* signIn = new QPushButton(localizedString("Sign in"), password);
    createAccountButton_ = new QPushButton(localizedString("New here? Create an account"), password);
    // Stays hidden until submitEmail() gets a reply that does not say whether the account exists.
    createAccountButton_->hide();
    passwordLayout->addWidget(control(passwordField_));
    passwordLayout->addWidget(control(signIn));
    passwordLayout->addWidget(control(createAccountButton_));
    connect(signIn, &QPushButton::clicked, this, &SignInViewController::submitPassword);
    connect(createAccountButton_, &QPushButton::clicked, this, [this] { showPage(Page::signUp); });
    connect(passwordField_, &QLineEdit::returnPressed, this, &SignInViewController::submitPassword);
    pages_->addWidget(password);
    // Sign-up.
    auto* signUp = new QWidget;
    auto* signUpLayout = column(signUp);
    newPasswordField_ = new QLineEdit(signUp);
    newPasswordField_->setEchoMode(QLineEdit::Password);
    newPasswordField_->setPlaceholderText(localizedString("Choose password"));
    signUpHint_ = new QLabel(localizedString("You must be able to receive email at the address you have chosen."), signUp);
    signUpHint_->setWordWrap(true);
    // The same width as the controls, so the wrapped hint lines up with the field above it.
    signUpHint_->setFixedWidth(360);
    QFont hintFont = signUpHint_->font();
    hintFont.setPointSize(16);
    signUpHint_->setFont(hintFont);
    auto* save = new QPushButton(localizedString("Save"), signUp);
    signUpLayout->addWidget(control(newPasswordField_));
    signUpLayout->addWidget(signUpHint_);
    signUpLayout->addWidget(control(save));
    connect(save, &QPushButton::clicked, this, &SignInViewController::submitSignUp);
    pages_->addWidget(signUp);
    // The stretch of 1 gives the stack the height left over by the headings and the usage text.
    layout->addWidget(pages_, 1);

    bottomTextView_ = new QLabel(linkedUsageText(), view);
    bottomTextView_->setTextFormat(Qt::RichText);
    // Lets the label open the terms and privacy links itself, with no slot needed here.
    bottomTextView_->setOpenExternalLinks(true);
    bottomTextView_->setWordWrap(true);
    bottomTextView_->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(bottomTextView_);

    // The pages' column stays above the on-screen keyboard: the layout's
    // bottom edge follows the keyboard's top while it shows.
    QPointer<QWidget> weakView(view);
    // The layout is captured as a plain pointer, but it belongs to the view, so the test of
    // weakView covers both.
    const auto liftAbove = [weakView, layout](const platform::Notification& n) {
        if (!weakView) return;
        // The normal bottom margin, which stays when the keyboard hides or its frame is empty.
        int bottom = 40;
        const QRect frame = n.userInfo.value(platform::ui::keyboardFrameEndUserInfoKey).toRect();
        if (n.name == platform::ui::keyboardWillShowNotification && !frame.isEmpty()) {
            // The keyboard's frame is taken in window coordinates and mapped into the view, which
            // need not begin at the window's top edge.
            const int top = weakView->mapFrom(weakView->window(), frame.topLeft()).y();
            // Leaves 20 pixels between the content and the keyboard, but never less than the
            // normal margin. In a view 800 high, a keyboard top at 500 gives 800 - 500 + 20 = 320;
            // a top at 790 gives 30, so 40 is kept.
            bottom = std::max(bottom, weakView->height() - top + 20);
        }
        layout->setContentsMargins(40, 20, 40, bottom);
    };
    auto& centre = platform::NotificationCenter::defaultCenter();
    // One handler serves both notifications and tells them apart by name.
    for (const QString& name : {platform::ui::keyboardWillShowNotification, platform::ui::keyboardWillHideNotification})
        keyboardTokens_.push_back(centre.addObserver(name, nullptr, platform::DispatchQueue::main(), liftAbove));

    // Mouse presses that a child widget does not accept travel up to the view, where this filter
    // sees them.
    view->installEventFilter(this);
    setView(view);
}

// Before the view is loaded there is no stack, and the picker is reported as the current page.
SignInViewController::Page SignInViewController::page() const { return pages_ ? Page(pages_->currentIndex()) : Page::picker; }

void SignInViewController::showPage(Page page) {
    // Called for its effect: the stack and the fields used below are created in loadView().
    view();
    pages_->setCurrentIndex(int(page));
    if (page == Page::email) emailField_->setFocus();
    if (page == Page::password) passwordField_->setFocus();
    if (page == Page::signUp) newPasswordField_->setFocus();
}

bool SignInViewController::eventFilter(QObject* watched, QEvent* event) {
    // A 2-second press anywhere opens the reseller code entry; on the logo
    // of a test-distribution build, the environment chooser.
    if (event->type() == QEvent::MouseButtonPress && !pressTimer_) pressTimer_ = startTimer(int(longPressSeconds * 1000));
    // A release before the time is up cancels the press. The id also guards the start: a press on
    // the logo can be seen at the logo and again at the view, yet starts one timer.
    if (event->type() == QEvent::MouseButtonRelease && pressTimer_) {
        killTimer(pressTimer_);
        pressTimer_ = 0;
    }
    if (event->type() == QEvent::Timer && static_cast<QTimerEvent*>(event)->timerId() == pressTimer_ && watched == this) {
        // A timer from startTimer() repeats until it is killed, so it is stopped before the press
        // is handled.
        killTimer(pressTimer_);
        pressTimer_ = 0;
        longPressed();
        return true;
    }
    // Needs a double click on the logo and a test build; the event is then consumed. In other
    // builds it passes on to the base class.
    if (watched->objectName() == QLatin1String("logo") && event->type() == QEvent::MouseButtonDblClick && isTestFlightBuild()) {
        showEnvironmentChooser();
        return true;
    }
    return platform::ui::ViewController::eventFilter(watched, event);
}

void SignInViewController::showAlert(const QString& title, const QString& message) {
    auto* alert = new platform::ui::AlertController(title, message);
    alert->addAction({localizedString("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    present(alert, true);
}

// Ignores further presses while a fetch is running; the reply enables them again, whether it
// succeeded or not.
void SignInViewController::longPressed() {
    if (!longPressEnabled_) return;
    longPressEnabled_ = false;
    spinner_ = new QLabel(view());
    spinner_->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,0.4);"));
    // Covers the view at its present size to dim it during the fetch. It is not part of the
    // layout, and the reply removes it.
    spinner_->setGeometry(view()->rect());
    spinner_->show();
    const auto database = platform::cloud::Database::database();
    if (!database) return;
    QPointer<SignInViewController> self(this);
    database->document(QStringLiteral("config/sourceToResellerUid"))
        .getDocument([self](const std::optional<platform::cloud::DocumentSnapshot>& snapshot, const std::optional<platform::Error>& error) {
            if (!self) return;
            if (self->spinner_) self->spinner_->deleteLater();
            self->longPressEnabled_ = true;
            // A failed fetch and a missing document end in the same alert. The log tells them
            // apart: it has the error's text, or "nil" when there was no error.
            if (!snapshot || !snapshot->exists()) {
                WLog("SignInViewController sourceToResellerUid fetch ERROR: " + (error ? error->localizedDescription() : QStringLiteral("nil")));
                self->showAlert(localizedString("Error"), localizedString("Please check your internet connection and try again."));
                return;
            }
            // The reseller codes are the map's keys, and only their presence is checked. The OK
            // action keeps a copy, so checking the entry needs no second fetch.
            const QVariantMap codes = snapshot->data();
            auto* alert = new platform::ui::AlertController(QStringLiteral("Enter reseller code"), QString());
            alert->addTextField({});
            alert->addAction({localizedString("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, [self, codes](platform::ui::AlertController* a) {
                                  if (!self) return;
                                  // value(0) gives null instead of failing when there is no field,
                                  // which leads to an empty code and so to the refusal. Spaces
                                  // around the entry are dropped.
                                  const QString code = a->textFields().value(0) ? a->textFields().value(0)->text().trimmed() : QString();
                                  QString result;
                                  // The match is exact, upper and lower case included: "abc" is
                                  // refused if the key is "ABC".
                                  if (!code.isEmpty() && codes.contains(code)) {
                                      auto& defaults = platform::Defaults::standard();
                                      defaults.setValue(signupSourceKey, code);
                                      defaults.synchronize();
                                      result = "Reseller code set to " + code + " successfully.";
                                  } else {
                                      result = QStringLiteral("That is not a valid reseller code. Please try again.");
                                  }
                                  self->showAlert(result, QString());
                              }});
            alert->addAction({localizedString("Cancel"), platform::ui::AlertController::ActionStyle::cancel, {}});
            self->present(alert, true);
        });
}

void SignInViewController::showEnvironmentChooser() {
    // Does nothing while something else is presented, so repeated double clicks do not stack
    // choosers.
    if (presentedViewController()) return;
    const QString current = rawValue(GoogleEnvSwitcher::shared().env());
    auto* alert = new platform::ui::AlertController(
        QStringLiteral("Choose Environment"),
        "Current environment: " + current + ". After you make a choice the app will quit, you will need to start it again.");
    alert->addAction({QStringLiteral("Cancel"), platform::ui::AlertController::ActionStyle::cancel, {}});
    alert->addAction({QStringLiteral("Production"), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [](auto*) { GoogleEnvSwitcher::shared().setEnv(GoogleEnvSwitcher::Env::production, true); }});
    alert->addAction({QStringLiteral("Staging"), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [](auto*) { GoogleEnvSwitcher::shared().setEnv(GoogleEnvSwitcher::Env::staging, true); }});
    present(alert, true);
}

// Without a sign-in service or an address nothing happens, and the e-mail page stays.
void SignInViewController::submitEmail() {
    const auto auth = Auth::auth();
    const QString email = emailField_->text().trimmed();
    if (!auth || email.isEmpty()) return;
    QPointer<SignInViewController> self(this);
    auth->accountExists(email, [self](std::optional<bool> exists, const std::optional<platform::Error>& error) {
        if (!self) return;
        // A failed lookup leaves the e-mail page in place; finish() shows the reason and signals
        // it.
        if (error) return self->finish(error->localizedDescription());
        // Not told (a backend service keeps it to itself): the password page offers both.
        self->createAccountButton_->setVisible(!exists);
        // A missing answer is treated like an existing account. True gives the password page
        // without the create button, no answer gives the same page with it, and false goes
        // straight to sign-up.
        self->showPage(exists.value_or(true) ? Page::password : Page::signUp);
    });
}

// The address comes from the e-mail page and is trimmed as it was for the lookup. The password is
// passed on unchanged, since a space may belong to it.
void SignInViewController::submitPassword() {
    const auto auth = Auth::auth();
    if (!auth) return;
    QPointer<SignInViewController> self(this);
    auth->signIn(emailField_->text().trimmed(), passwordField_->text(), [self](const std::optional<Auth::User>&, const std::optional<platform::Error>& error) {
        // A reply that comes after the screen is destroyed is dropped, with no alert and no
        // signal.
        if (self) self->finish(error ? std::optional(error->localizedDescription()) : std::nullopt);
    });
}

void SignInViewController::submitSignUp() {
    const QString password = newPasswordField_->text();
    // Checked before any request is sent. A refused password stays in its field, where it can be
    // amended.
    if (!passwordPassesRule(password)) {
        showAlert(localizedString("Please choose a stronger password"),
                  localizedString("Your password must be at least 8 characters long, have a number or symbol, and have a capital letter."));
        return;
    }
    newPasswordField_->clearFocus();
    const auto auth = Auth::auth();
    if (!auth) return;
    QPointer<SignInViewController> self(this);
    // The account is created with the address from the e-mail page; a refusal by the service takes
    // the same way through finish() as a failed sign-in.
    auth->createUser(emailField_->text().trimmed(), password, [self](const std::optional<Auth::User>&, const std::optional<platform::Error>& error) {
        if (self) self->finish(error ? std::optional(error->localizedDescription()) : std::nullopt);
    });
}

void SignInViewController::finish(const std::optional<QString>& error) {
    if (error) {
        WLog("SignInDelegate Login error: " + *error);
        // The certificate alert, shown first, says more than the failed request's.
        if (!certificateAlert_ || presentedViewController() != certificateAlert_) showAlert(localizedString("Error"), *error);
    } else {
        WLog("SignInDelegate: Success");
        analyticsEvent(QStringLiteral("login"));
    }
    // Sent for both outcomes; an empty string stands for success, so receivers must test the text.
    emit signInFinished(error.value_or(QString()));
}

}  // namespace tolva
