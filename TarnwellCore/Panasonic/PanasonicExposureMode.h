#pragma once
// The camera's exposure modes (55 of them, raw values 1 to 116), each with
// the universal auto-exposure mode the camera publishes for it.

#include <QString>
#include <optional>

namespace TarnwellCore {

class PanasonicExposureMode {
public:
    // The 55 raw values only.
    static std::optional<PanasonicExposureMode> fromRawValue(int raw);
    // The mode whose base mode is `universal`; 0 gives intelligentAuto.
    static std::optional<PanasonicExposureMode> fromBaseExposureMode(long long universal);

    int rawValue() const;
    // The universal auto-exposure mode.
    int baseExposureMode() const;
    // The case name ("intelligentAuto"), also the localisation key.
    QString caseName() const;

    friend bool operator==(const PanasonicExposureMode&, const PanasonicExposureMode&) = default;

private:
    explicit PanasonicExposureMode(int index) : index_(index) {}
    int index_;
};

}  // namespace TarnwellCore
