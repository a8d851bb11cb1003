#pragma once
// The operator's account screen: the account's summary card, rows to delete
// every pending upload, rate the program, read the privacy policy and the
// terms, sign out and start deleting the account, and the version line.
// Signing out and deleting the account are refused while the action queue
// holds stored actions. Main thread only.

#include "widgets/ViewFactory.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QUrl>
#include <functional>

class QPushButton;

namespace tolva {

class APITolvaEvents;
class CardContainerViewController;
class RoundShadowCloseButton;

class AccountViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    // The client opens the account-deletion page (the shared one by default).
    explicit AccountViewController(CardContainerViewController* cardContainerViewController, APITolvaEvents* client = nullptr);

    ViewFactory factory{20, 20};
    QPointer<CardContainerViewController> cardContainerViewController;
    const double marginHorizontal = 20;
    const double itemSpacingVertical = 20;

    // Fixed; there is no setter.
    QSize preferredContentSize() const { return {375, 694}; }
    QString typeName() const override { return QStringLiteral("AccountViewController"); }

    // Closes the screen, then runs `then`: on the pad idiom by dismissing
    // itself, else by popping its card (nothing without a card container).
    void close(std::function<void()> then = {});
    void confirmCancelAllUploads();
    void openReviewPage();
    // Shows and changes the backend service the next start joins.
    void chooseBackendService();
    void openWebPage(const QUrl& url);
    void confirmSignOut();
    void deleteAccount();
    void presentSafari(const QUrl& url);

    // The six rows in order, the close button (off the pad idiom) and the
    // version line.
    const QList<QPointer<QWidget>>& rows() const { return rows_; }
    RoundShadowCloseButton* closeButton() const { return closeButton_; }
    // On the pad idiom, the header's Close.
    QPushButton* headerCloseButton() const { return headerCloseButton_; }
    QWidget* versionLabel() const { return versionLabel_; }

    static QUrl reviewPageAddress();
    static QUrl privacyPageAddress();
    static QUrl termsPageAddress();

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    // Escape closes the screen.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void presentAlert(const QString& title, const QString& message, QList<std::pair<QString, std::function<void()>>> destructive);
    static int storedActions();
    static void presentBrowser(const QPointer<CardContainerViewController>& container, const QUrl& url);

    APITolvaEvents* client_;
    QList<QPointer<QWidget>> rows_;
    QPointer<RoundShadowCloseButton> closeButton_;
    QPointer<QPushButton> headerCloseButton_;
    QPointer<QWidget> versionLabel_;
};

}  // namespace tolva
