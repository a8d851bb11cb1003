#pragma once
#include "TarnwellCore/Canon/PTPIP/EOSPTPEvent.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceDelegate.h"

namespace TarnwellCore {

class RVCanonPTPDevice;

// The camera above a Canon PTP device: it also receives the parsed EOS events.
class RVCanonPTPDeviceDelegate : public TWLPTPDeviceDelegate {
public:
    virtual void deviceDidGetEOSEvents(RVCanonPTPDevice& device, const QList<EOSPTPEvent>& events) = 0;
};

}  // namespace TarnwellCore
