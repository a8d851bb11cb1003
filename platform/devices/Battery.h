#pragma once
// The machine's battery as UPower's display device reports it over the system
// bus. Without UPower or a battery the machine counts as plugged in with an
// unknown level. Level and state changes are posted on the default
// notification centre. Tests script a reading instead of the bus.

#include <QString>
#include <optional>

namespace platform {

class Battery {
public:
    enum class State { unknown, unplugged, charging, full };
    struct Reading {
        State state = State::unknown;
        double level = -1;  // 0 to 1; -1 when unknown
        bool operator==(const Reading&) const = default;
    };

    static inline const QString levelDidChangeNotification = QStringLiteral("UIDeviceBatteryLevelDidChangeNotification");
    static inline const QString stateDidChangeNotification = QStringLiteral("UIDeviceBatteryStateDidChangeNotification");

    // Made on first use; watches UPower's property changes from then on.
    static Battery& shared();

    Reading reading() const;
    State state() const { return reading().state; }
    double level() const { return reading().level; }

    // UPower's State and Percentage properties read as a Reading.
    static Reading fromUPower(uint upowerState, double percentage, bool present);

    // Replaces the bus with `reading` (none: back to the bus) and posts the
    // two change notifications when the reading changed.
    void script(std::optional<Reading> reading);

    Battery(const Battery&) = delete;
    Battery& operator=(const Battery&) = delete;

private:
    Battery();
    ~Battery();
    struct Impl;
    Impl* d;
};

}  // namespace platform
