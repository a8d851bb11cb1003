#pragma once
// A played or captured video frame as an RGB picture. YUV frames are
// converted here with the frame's own matrix and range (BT.601 when the
// stream does not say, as the movies we write are coded), not by
// QVideoFrame::toImage: on a display with OpenGL that converts through
// shaders that shift colours (orange drawn as yellow). Other pixel formats
// go through QVideoFrame::toImage. The frame's rotation and mirroring are
// applied. A null picture when the frame cannot be read.

#include <QImage>
#include <QVideoFrame>

namespace platform {

QImage videoFrameImage(const QVideoFrame& frame);

}  // namespace platform
