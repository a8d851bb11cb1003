#pragma once
// The operator's home screen: header (logo, global buttons), greeting, tool
// strip, the two transfer views, the product logo, and the event list sheet
// in the bottom card. Choosing an event opens its settings tabs in the right
// card over a dimmer; tapping or swiping the dimmer saves the event and closes
// the card. Main thread only.

#include "widgets/CardContainerViewController.h"
#include "operator/EventTableViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <optional>

class QNetworkAccessManager;

namespace tolva {

class TransferProgressView;

class DashboardViewController : public platform::ui::ViewController,
                                public CardContainerViewControllerDelegate,
                                public EventTableViewControllerDelegate {
    Q_OBJECT
public:
    explicit DashboardViewController(std::optional<QString> automaticallyOpenEventId = std::nullopt);
    ~DashboardViewController() override;
    QString typeName() const override { return QStringLiteral("DashboardViewController"); }

    CardContainerViewController* bottomCardContainer();
    CardContainerViewController* rightCardContainer();
    QPointer<EventTableViewController> eventTVC;
    QPointer<QWidget> dimmerView;
    QPointer<QLabel> logoImageView;
    QPointer<QLabel> greetingLabel;
    QPointer<QScrollArea> toolScrollview;
    QPointer<QScrollArea> transfersScrollview;
    QPointer<QWidget> gradientView;
    QPointer<QLabel> tolvaEventsLogo;
    QPointer<QWidget> topRightStackview;
    QPointer<QWidget> toolStackview;
    std::optional<QString> lastEventOpenedInSettings;
    std::optional<QString> automaticallyOpenEventId;
    const int shadowSpace = 12;
    const int margin;

    void reloadHeader();
    // Rebuilds the transfer strip (download, then upload view).
    void makeTransferViews();
    void presentGlobalPage(platform::ui::ViewController* page, QWidget* source);
    void openEventSettings(const QString& eventId) override;
    void dimmerViewTapped();
    QList<TransferProgressView*> transferViews() const;
    // The header's buttons rebuilt so far.
    int headerReloads = 0;

    void cardContainerWillDismiss(platform::ui::ViewController* currentCard) override;
    void cardContainerDidRemoveFromParent() override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    static constexpr const char* sealedItemsNoticeShownKey = "DashboardVC.sealedItemsNoticeShown";
    void tellOnceWhereTheSignInIsKept();
    void layOut();
    void loadResellerLogo();
    static constexpr qint64 logoByteCap = 10 * 1024 * 1024;
    static constexpr int logoTimeoutMs = 30000;
    QNetworkAccessManager* network_ = nullptr;

    // Owned by the dashboard (they have no parent object).
    QPointer<CardContainerViewController> bottomCardContainer_;
    QPointer<CardContainerViewController> rightCardContainer_;
    platform::NotificationCenter::Token fetchUserToken_;
    QSize laidOutScreen_;
};

}  // namespace tolva
