#pragma once
// The operator's screen for the Bluetooth accessories: the profile, the
// connected and discovered peripherals, the command each kiosk state sends,
// the auto-connect switch and a reset. Everything it shows lives in the
// device manager and the device settings. Full screen, closed only by its own
// buttons. Main thread only.

#include "peripherals/TolvaDeviceCommand.h"
#include "peripherals/TolvaDeviceProfileDoc.h"
#include "peripherals/TolvaState.h"
#include "platform/devices/BleCentral.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "widgets/PickerScreen.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>

class QPushButton;

namespace tolva {

class UIClosureButton;

class TolvaDeviceViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    static inline const QString helpArticleSlug = QStringLiteral("32-leds");
    static constexpr double refreshDelaySeconds = 2.0;
    static constexpr int sectionCount = 4;

    TolvaDeviceViewController();
    ~TolvaDeviceViewController() override;
    QString typeName() const override { return QStringLiteral("TolvaDeviceViewController"); }
    platform::ui::PresentationStyle presentationStyle() const override { return platform::ui::PresentationStyle::fullScreen; }

    QPointer<QScrollArea> tableview;
    QPointer<QLabel> label;
    QPointer<QLabel> stateLabel;
    QPointer<QPushButton> profilesButton;
    QPointer<QLabel> ignoredLabel;
    QList<QList<UIPickerBlockyViewController::PickerRow>> profiles;
    QList<platform::BlePeripheralPtr> discoveredPeripherals;
    QList<platform::BlePeripheralPtr> connectedPeripherals;
    platform::Clock::TimePoint lastChangeDate;

    // Table layout.
    int numberOfRows(int section) const;
    std::optional<QString> titleForHeader(int section) const;
    // The rows currently built, by section.
    QList<QWidget*> rows(int section) const;
    // The 25 states in label order.
    static QList<TolvaState> sortedStates();
    // Stable, strongest first; no recorded strength counts as -50.
    static QList<platform::BlePeripheralPtr> sortedBySignal(QList<platform::BlePeripheralPtr> list,
                                                            const QHash<QString, int>& rssi);

    void bluetoothChanged();
    void appStateChanged();
    void loadPeripherals();
    void refreshView();
    void reloadTable();
    void resetButtonPressed();
    void resetToDefaults();
    void updateProfilesButtonTitle();
    void profilesLoaded(const QList<TolvaDeviceProfileDoc>& docs);
    void showProfilePicker(QWidget* sender);
    void chooseProfile(const TolvaDeviceProfileDoc& doc);
    void clearProfile();
    void presentColorPicker(QWidget* source, const std::optional<QColor>& color, std::function<void(const QColor&)> onColorSet,
                            std::function<void(const QColor&)> onDisappear);
    void presentCommandPicker(TolvaState state, const std::optional<TolvaDeviceCommand>& currentCommand, QWidget* source);
    // The command picker's choice for a state; none: the "None" row.
    void chooseCommand(TolvaState state, const std::optional<QString>& commandId,
                       const std::optional<TolvaDeviceProfileDoc>& shownProfile);
    // A tap on a state row: sends the state at once.
    void stateRowSelected(TolvaState state);
    void updateStateLabel();
    // The heat warning and the profile button hide when the current profile is
    // the signed-in account's reseller profile (both absent counts as equal).
    static bool hidesProfileControls();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void buildTable();
    QPointer<QWidget> rows_;
    QList<QList<QPointer<QWidget>>> sectionRows_;
    QList<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
