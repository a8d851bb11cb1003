#pragma once
// One live-view frame from a camera: its picture and presentation time.

#include "platform/foundation/MediaTime.h"

#include <QImage>

namespace tolva {

struct SampleBuffer {
    QImage imageBuffer;  // null: a sample without a picture
    platform::MediaTime presentationTimeStamp;
};

}  // namespace tolva
