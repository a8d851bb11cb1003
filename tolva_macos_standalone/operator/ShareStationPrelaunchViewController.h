#pragma once
// Before a launched event runs: the operator makes this device the camera or
// (on the pad idiom) a share station that shows the event's gallery. The
// role goes to the root screen and to this device's settings, then the root
// screen routes on; close leaves the event for its settings.

#include "platform/ui/ViewController.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"

#include <QLabel>
#include <QPointer>

namespace tolva {

class ShareStationPrelaunchViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit ShareStationPrelaunchViewController(QObject* parent = nullptr) : ViewController(parent) {}

    QString typeName() const override { return QStringLiteral("ShareStationPrelaunchViewController"); }

    QPointer<RoundShadowCloseButton> closeButton;
    QPointer<QLabel> titleLabel;
    QPointer<RoundedButton> cameraButton;
    QPointer<RoundedButton> shareStationButton;

protected:
    void viewDidLoad() override;
};

}  // namespace tolva
