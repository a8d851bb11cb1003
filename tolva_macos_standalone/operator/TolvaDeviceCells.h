#pragma once
// The rows of the Bluetooth device screen: the auto-connect switch, one
// peripheral (or the placeholder while nothing is connected) and one kiosk
// state with its command and value editors. Each row keeps a weak reference
// to the screen. Main thread only.

#include "peripherals/TolvaDeviceStateCommandVariable.h"
#include "peripherals/TolvaState.h"
#include "platform/devices/BleCentral.h"
#include "platform/foundation/NotificationCenter.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace tolva {

class TolvaDeviceViewController;
class UIClosureButton;
class UIClosureSwitch;

class TolvaSettingsCell : public QWidget {
    Q_OBJECT
public:
    explicit TolvaSettingsCell(QWidget* parent = nullptr) : QWidget(parent) {}
    QPointer<TolvaDeviceViewController> vc;
    QPointer<UIClosureSwitch> autoConnectSwitch;
    void configure(TolvaDeviceViewController* screen);
    static void switchChanged(bool on);
};

class TolvaDeviceCell : public QWidget {
    Q_OBJECT
public:
    explicit TolvaDeviceCell(QWidget* parent = nullptr);
    ~TolvaDeviceCell() override;

    platform::BlePeripheralPtr peripheral;
    QPointer<TolvaDeviceViewController> vc;
    QPointer<UIClosureButton> button;
    QPointer<QLabel> nameLabel;
    QPointer<QLabel> rssiLabel;

    void configure(const platform::BlePeripheralPtr& peripheral, TolvaDeviceViewController* screen, bool connected);
    void showRssi(int rssi);
    void notifiedOfRssi(const platform::Notification& notification);
    void connectPressed();
    void ignorePressed();
    // "n/a" for 127, else the percentage of -99..-30 dBm, not clamped.
    static QString rssiText(int rssi);

private:
    QLabel* addInfoField(QLayout* stack, const QString& title, const QString& value);
    platform::NotificationCenter::Token token_;
};

class TolvaStateCell : public QWidget {
    Q_OBJECT
public:
    using Variable = TolvaDeviceStateCommandVariable;
    explicit TolvaStateCell(QWidget* parent = nullptr) : QWidget(parent) {}

    std::optional<std::uint8_t> lastRangePickerVal;
    std::optional<TolvaState> tolvaState;
    QPointer<TolvaDeviceViewController> vc;
    QPointer<UIClosureButton> commandButton;
    QPointer<QLabel> titleLabel;
    // The value buttons, one per variable in order.
    QList<QPointer<UIClosureButton>> valueButtons;

    void configure(TolvaState state, TolvaDeviceViewController* screen);
    void editVariable(UIClosureButton* source, const QString& commandId, const QStringList& values, const Variable& variable,
                      qsizetype index);

    // The pieces of the editors, reachable for the screen's tests.
    void colorPreview(const QString& commandId, QStringList values, const Variable& variable, qsizetype index, const QColor& color);
    void storeColor(const Variable& variable, qsizetype index, const QColor& color);
    void rangeValuePicked(const QString& commandId, QStringList values, const Variable& variable, qsizetype index,
                          std::uint8_t value);
    void storePickedValue(const Variable& variable, qsizetype index);
    // False (and the refusal shown) when the text is not valid for the kind.
    bool storeEnteredValue(const Variable& variable, qsizetype index, const QString& text);

    static QString title(TolvaState state);
    static bool isValidEntry(const Variable& variable, const QString& text);
    static QString colorValueText(const QColor& color, const Variable& variable);
    static QString rangeValueText(std::uint8_t value, const Variable& variable);

protected:
    // A tap outside the buttons sends the row's state at once.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void storeValue(qsizetype index, const QString& text);
};

}  // namespace tolva
