#pragma once
// One motion sample of any of the four sensors, and its CSV text.

#include "platform/devices/MotionManager.h"

#include <QString>
#include <string>
#include <variant>
#include <vector>

namespace tolva {

// A double as the shortest text that reads back the same: fixed notation
// with ".0" on whole values for 1e-4 <= |x| < 1e16, else exponent form with
// at least two exponent digits ("1e-05", "1.5e+20").
void appendCsvNumber(std::string& out, double value);
std::string csvNumber(double value);

class MotionDatum {
public:
    enum class Kind { acceleration, deviceMotion, gyro, magnetometer };
    using Sample = std::variant<platform::AccelerometerData, platform::DeviceMotion, platform::GyroData,
                                platform::MagnetometerData>;

    static constexpr const char* csvHeader = "Source, When, X, Y, Z, UA_X, UA_Y, UA_Z, Pitch, Roll, Yaw";

    MotionDatum(platform::AccelerometerData sample) : sample_(sample) {}
    MotionDatum(platform::DeviceMotion sample) : sample_(sample) {}
    MotionDatum(platform::GyroData sample) : sample_(sample) {}
    MotionDatum(platform::MagnetometerData sample) : sample_(sample) {}

    Kind kind() const { return Kind(sample_.index()); }
    const Sample& sample() const { return sample_; }
    double timestamp() const;
    // "A,0.0,0.0,-1.0,0.0": the letter, the time since the start, the values.
    QString csvRow(double startTimestamp) const;
    void appendCsvRow(std::string& out, double startTimestamp) const;
    // The header and one row per datum, each line ending in a line feed.
    static QString csvText(const std::vector<MotionDatum>& data);
    static std::string csvBytes(const std::vector<MotionDatum>& data);

private:
    Sample sample_;
};

}  // namespace tolva
