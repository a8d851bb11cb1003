#pragma once
// The screen of a device in kiosk mode while no event is launched: what is
// going on, the device's and account's names, the online state, the upload
// and download rows and how kiosk mode is turned off. It rebuilds on every
// reachability change and hands back to the root screen once the device
// settings no longer keep it in kiosk mode.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QPointer>
#include <QLabel>
#include <QScrollArea>
#include <vector>

namespace tolva {

class KioskModeNoEventViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    KioskModeNoEventViewController();
    ~KioskModeNoEventViewController() override;

    QPointer<QWidget> verticalStack;

    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override;
    void reachabilityChanged();
    // Re-routes unless the device settings keep the device in kiosk mode.
    void kioskCheck();

    // The transfer row's scroll area (for tests).
    QScrollArea* transferRow() const { return transferRow_; }
    // Width of each transfer view for a main screen of `screenWidth`.
    static int transferViewWidth(int screenWidth);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    void build();
    QPointer<QScrollArea> transferRow_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
