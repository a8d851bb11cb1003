#pragma once
// Pictures into a movie writer through a pool of frame buffers of one size
// (ARGB, 8 bits a channel), as the movie writer's adaptor.

#include <QImage>
#include <memory>

namespace platform {
class MovieWriter;
}

namespace tolva {

class PixelBufferAdaptor {
public:
    PixelBufferAdaptor(platform::MovieWriter* writer, QSize size);
    QSize size() const { return size_; }
    // A buffer of the pool's size; it holds what it held when it was last
    // appended. Null when the size is not usable.
    QImage* pixelBufferFromPool();
    bool append(const QImage& buffer, double seconds);

private:
    platform::MovieWriter* writer_;
    QSize size_;
    QImage buffer_;
};

// Clears the buffer and draws the picture into it. False (logged, nothing
// drawn) when the picture's size differs from the buffer's.
bool fillPixelBufferFromImage(QImage& buffer, const QImage& picture);

}  // namespace tolva
