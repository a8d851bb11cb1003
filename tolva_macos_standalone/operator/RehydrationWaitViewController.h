#pragma once
// The full-screen spinner of a device that was running an event when the
// program stopped and whose event or gallery record has not arrived yet.
// Each change of event or gallery records asks the root screen to route
// again; after the configured delay (5 s by default) it offers "Cancel
// loading event", never in kiosk mode, which leaves the event after the
// exit prompt. Main thread only.

#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QPointer>

namespace tolva {

class RoundedButton;

class RehydrationWaitViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    static constexpr double defaultWaitSeconds = 5;

    explicit RehydrationWaitViewController(const QString& eventId);
    QString typeName() const override { return QStringLiteral("RehydrationWaitViewController"); }

    QPointer<RoundedButton> button;
    const QString eventId;

    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void promptExitPasscode();
};

}  // namespace tolva
