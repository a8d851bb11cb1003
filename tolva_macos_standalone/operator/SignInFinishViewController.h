#pragma once
// Finishing a sign-up: a web token from the event backend opens the
// dashboard's "/signup/finish" page; the page's "signup" messages sign out
// or say the sign-up is done, which fetches the account again. Messages are
// taken only from the dashboard origin's main frame; navigation stays on
// the dashboard host, other links (and the terms and privacy pages) open in
// the system browser. By default the page opens in the web page screen,
// presented modally in a navigation screen; pageOpener can replace that.

#include "platform/ui/ViewController.h"

#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class SignInFinishViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    static constexpr const char* messageHandlerName = "signup";
    static constexpr const char* finishedValue = "signup-finish-2023-10";

    enum class Message { ignored, signOutRequested, signupFinished };
    enum class Navigation { allow, openInBrowser };

    SignInFinishViewController();
    QString typeName() const override { return QStringLiteral("SignInFinishViewController"); }

    // "<dashboard>/signup/finish?ios=true&token=T[&source=S]", values
    // percent-encoded.
    static QUrl signupPageAddress(const QUrl& dashboard, const QString& token, const std::optional<QString>& source);
    static Message classifyMessage(const QVariant& body);
    static Navigation decideNavigation(const QUrl& target, const QUrl& dashboard);
    // A message from the page: acted on only from the dashboard's origin
    // and main frame.
    Message handleMessage(const QVariant& body, const QUrl& frameOrigin, bool mainFrame);

    // Opens the page; by default in the web page screen with this screen as
    // its delegates, or in the system browser when no web engine is there.
    using PageOpener = std::function<void(SignInFinishViewController* screen, const QUrl& page)>;
    static PageOpener& pageOpener();

    void showSignupPage(const std::optional<QString>& token);
    // The page in the web page screen; false when none can be made.
    bool presentWebPage(const QUrl& page);
    void showLoadError();
    const QUrl& dashboard() const { return dashboard_; }

protected:
    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    struct PageDelegate;
    QUrl dashboard_;
    std::shared_ptr<PageDelegate> pageDelegate_;
};

}  // namespace tolva
