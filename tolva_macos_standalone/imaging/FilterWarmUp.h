#pragma once
// The filters' start: registers them, makes the filter manager, and gives
// the still and frame pipelines their mattes, faces and retouch.

namespace tolva {

void warmUpFilterServices();

}  // namespace tolva
