#pragma once
// The shared serial camera-control queue that the built-in camera owns.
// Until the camera sets it, one serial queue of its own stands in.

#include "platform/foundation/DispatchQueue.h"

namespace tolva {

platform::DispatchQueuePtr cameraControlQueue();
void setCameraControlQueue(platform::DispatchQueuePtr queue);

}  // namespace tolva
