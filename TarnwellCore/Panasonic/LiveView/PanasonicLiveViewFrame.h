#pragma once
// A live-view frame from one Panasonic datagram: the JPEG (decoded or only
// measured), the AF rectangles, and the camera's exposure state (aperture and
// shutter ranges, exposure and AF mode, ISO, light meter) from the header.

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/Panasonic/PanasonicAFMode.h"
#include "TarnwellCore/Panasonic/PanasonicExposureMode.h"

#include <exception>
#include <memory>
#include <optional>

namespace TarnwellCore {

class PanasonicLiveViewFrameError : public std::exception {
public:
    enum class Code { invalidPacket };
    Code code() const { return Code::invalidPacket; }
    const char* what() const noexcept override { return "invalid Panasonic live-view packet"; }
};

class PanasonicLiveViewFrame : public TWLLiveViewFrameMaths {
public:
    // Throws PanasonicLiveViewFrameError for a packet shorter than 32 bytes,
    // with another declared length or without a JPEG byte, and the data
    // reader's out-of-bounds error for AF records past the extended header.
    static std::shared_ptr<PanasonicLiveViewFrame> create(const QByteArray& packet, bool decodeImage);

    std::shared_ptr<TWLCameraLiveViewFrame> copy() const override { return std::make_shared<PanasonicLiveViewFrame>(*this); }

    std::shared_ptr<Exvara::TWLApertureValue> currentApertureValue, maxApertureValue, minApertureValue;
    std::shared_ptr<Exvara::TWLShutterSpeedValue> currentShutterSpeed, maxShutterSpeed, minShutterSpeed;
    std::optional<PanasonicExposureMode> exposureMode;
    std::optional<PanasonicAFMode> afMode;
    std::shared_ptr<Exvara::TWLISOValue> currentIso;
    std::shared_ptr<Exvara::TWLExposureCompensationValue> lightMeterReading;
    std::optional<bool> lightMeterReadingIsBeyondBounds;

    PanasonicLiveViewFrame() = default;

protected:
    std::shared_ptr<TWLLiveViewFrameMaths> makeEmpty() const override { return std::make_shared<PanasonicLiveViewFrame>(); }

private:
    void parseExtendedHeader(const QByteArray& header);
};

}  // namespace TarnwellCore
