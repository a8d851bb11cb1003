#pragma once
// One live-view frame from a camera: its picture and presentation time, as
// the capture device model delivers it.

#include "platform/capture/CaptureTypes.h"

namespace tolva {

using SampleBuffer = platform::capture::SampleBuffer;

}  // namespace tolva
