#pragma once
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <QList>

namespace TarnwellCore {

class TWLPTPDevice;

// The camera object above a PTP device.
class TWLPTPDeviceDelegate {
public:
    virtual ~TWLPTPDeviceDelegate() = default;
    // The transport failed; the device has already reset its network state.
    virtual void deviceDidEncounterConnectionFailure(TWLPTPDevice& device) = 0;
    // A subclass's event fetch produced events (messages of type 4).
    virtual void deviceDidGetEvents(TWLPTPDevice& device, const QList<TWLPTPMessage>& events) = 0;
};

}  // namespace TarnwellCore
