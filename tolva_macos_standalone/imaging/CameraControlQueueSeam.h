#pragma once
// The shared serial camera-control queue that the built-in camera owns,
// on which photos are processed. The composition root sets it; until then
// one serial queue of its own stands in.

#include "platform/foundation/DispatchQueue.h"

namespace tolva {

platform::DispatchQueuePtr cameraControlQueue();
void setCameraControlQueue(platform::DispatchQueuePtr queue);

}  // namespace tolva
