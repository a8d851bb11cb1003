#pragma once
// The menu of a running event, opened by a long press on the guest screens:
// the event's name, this device's upload state, and the ways to the camera
// settings, filters, LED devices, the gallery, the printer chooser and back to
// the event settings (after the exit passcode), or a kiosk-mode notice.
// Whatever it opens, it dismisses itself first. Main thread only.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "widgets/UIClosureButton.h"

#include <QLabel>
#include <QPointer>

namespace tolva {

class PrinterSetupView;
class RoundedButton;

class EventMenuViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    EventMenuViewController() = default;
    EventMenuViewController(QString eventId, LongPressRecognizer* longPress);
    ~EventMenuViewController() override;
    QString typeName() const override { return QStringLiteral("EventMenuViewController"); }
    // Escape closes the menu as its close control does.
    bool dismissesLikeASheet() const override { return true; }
    bool escapePressed() override;

    static inline const QString showGalleryNotification = QStringLiteral("showGallery");

    QPointer<LongPressRecognizer> longPress;
    QPointer<RoundedButton> exitButton;
    QPointer<QLabel> uploadsRemainingLabel;
    QPointer<QLabel> titleLabel;
    QString eventId;
    PrinterSetupView* printerSetupView();

    void exitEvent(bool passcodeAccepted);
    void updateUploadsRemaining();
    // The rows' buttons by their accessibility identifiers.
    RoundedButton* button(const QString& identifier);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    // The panel's size for an area of `bounds` (the screen, then the window).
    void fitContainer(const QSize& bounds);
    void openScreen(RoundedButton* tapped, platform::ui::ViewController* screen);
    QPointer<PrinterSetupView> printerSetupView_;
    QPointer<QWidget> container_;
    QPointer<UIClosureButton> closeButton_;
    QList<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
