#pragma once
// The last screen before an event runs: the event's image, the run-mode
// choice (this device or the sharing station), the launch button and a
// checklist of eight checks with a badge of open points. Blocking problems
// are collected on every build and shown instead of launching. Main thread.

#include "widgets/ViewFactory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QPointer>
#include <QStringList>

class QScrollArea;
class QVBoxLayout;

namespace tolva {

class CardContainerViewController;
class RoundedButton;
class RoundShadowCloseButton;
class UIClosureSegment;

class EventSettingsLaunchChecklistViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    EventSettingsLaunchChecklistViewController(QString eventId, CardContainerViewController* cardContainerViewController);
    ~EventSettingsLaunchChecklistViewController() override;
    QString typeName() const override { return QStringLiteral("EventSettingsLaunchChecklistViewController"); }

    const QString eventId;
    QPointer<CardContainerViewController> cardContainerViewController;
    QPointer<QWidget> scrollViewContainer;
    QPointer<QWidget> topView;
    QPointer<RoundShadowCloseButton> closeButton;
    ViewFactory factory{20, 20};
    QPointer<RoundedButton> launchButton;
    QPointer<UIClosureSegment> segmentControl;
    int segmentIndex = 0;
    QStringList errorStrings;
    QPointer<QWidget> spinnerView;
    QPointer<QWidget> partsContainer;
    // Set once a check has ended without an answer from the backend while
    // the status stayed unknown; cleared when a new check starts.
    bool uploadCheckFailed = false;

    void loadParts();
    void refreshUploadTokenStatus();
    void segmentChanged(int index);
    void updateLaunchButtonTitle();
    void launch(RoundedButton* sender, bool ignoreOffline);

    void dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) override { loadParts(); }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UploadTokenStatusChecker::Completion statusCompletion();
    void buildTopView(bool statusUnknown);
    QVBoxLayout* partsLayout_ = nullptr;
    QVBoxLayout* viewLayout_ = nullptr;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
