#pragma once
// The printing panel of the operator screens: whether printing is on and how
// many of the event's templates will print, a row per printer (what it
// prints, or that it is not connected), and rows to add, reconnect, remove
// and set up printers. It rebuilds itself whenever the device settings
// change. Main thread only.

#include "platform/ui/ViewController.h"
#include "model/DeviceSettings.h"
#include "printing/AirprintPrinters.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tolva {

class UIClosureButton;

class PrinterSetupView : public QWidget, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    explicit PrinterSetupView(platform::ui::ViewController* vc);
    ~PrinterSetupView() override;

    QPointer<platform::ui::ViewController> vc;
    bool hasPendingSetup = false;

    void dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) override { setup(); }

    void setup();
    void setWaitState();
    void removePrinter(const std::shared_ptr<AirprintPrinter>& printer);
    void openPrinterSettings(const std::shared_ptr<AirprintPrinter>& printer);
    // The picker's answer.
    void addPrinter(bool userDidSelect, std::shared_ptr<UIPrinter> selected, std::optional<platform::Error> error);

    QLabel* header() const { return header_; }

protected:
    // Qt has no move-to-superview call: a change of parent counts.
    bool event(QEvent* event) override;

private:
    void _setup(const AirprintPrinters::List& printers, const DeviceSettings& settings);
    void clear();
    void showAlert(const QString& message);
    void presentPicker(QWidget* from);

    QPointer<QLabel> header_;
};

// One row: icon, subtitle over title, "Settings", a tap over the whole row
// and the delete control.
class PrinterButton : public QWidget {
    Q_OBJECT
public:
    explicit PrinterButton(QWidget* parent = nullptr);
    void configure(QWidget* container, const QImage& icon, const QString& subtitle, const QColor& tint,
                   const QString& title, bool showsSettings, bool showsDelete, std::function<void()> onDelete,
                   std::function<void(UIClosureButton*)> onTap);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<UIClosureButton> tap_;
    QPointer<UIClosureButton> delete_;
};

}  // namespace tolva
