// Reads the input as one live-view datagram, without and with decoding.
#include "TarnwellCore/Panasonic/LiveView/PanasonicLiveViewFrame.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"

#include <cstdint>

// The try block sits inside the loop, so a datagram refused without decoding is still tried with
// it. The two caught errors are proper refusals; a returned frame's pixel data must be strictly
// shorter than the whole datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const bool decode : {false, true}) {
        try {
            const auto frame = TarnwellCore::PanasonicLiveViewFrame::create(bytes, decode);
            if (frame->rawPixelData().size() >= bytes.size()) __builtin_trap();
        } catch (const TarnwellCore::PanasonicLiveViewFrameError&) {
        } catch (const TarnwellCore::DataReader::DataReaderError&) {
        }
    }
    return 0;
}
