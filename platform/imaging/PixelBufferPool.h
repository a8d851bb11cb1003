#pragma once
// Frame buffers of one size and format (32-bit BGRA in memory) handed out by a
// pool and returned to it when their last user lets go, so a steady stream of
// frames allocates nothing after its first few.

#include <QImage>
#include <QSize>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class PixelBuffer {
public:
    PixelBuffer(QSize size, std::unique_ptr<uchar[]> data, qsizetype bytesPerRow);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    QSize size() const { return size_; }
    int width() const { return size_.width(); }
    int height() const { return size_.height(); }
    qsizetype bytesPerRow() const { return bytesPerRow_; }
    uchar* data() { return data_.get(); }
    const uchar* data() const { return data_.get(); }
    // The pixels without a copy (valid while the buffer lives).
    QImage image();
    QImage image() const;

    // A free-standing buffer holding a copy of the bitmap; none for a bitmap
    // without pixels or above the pixel limit.
    static std::shared_ptr<PixelBuffer> copying(const QImage& bitmap);

private:
    friend class PixelBufferPool;
    QSize size_;
    std::unique_ptr<uchar[]> data_;
    qsizetype bytesPerRow_;
};

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // None for a size that is empty or above the pixel limit.
    static std::shared_ptr<PixelBufferPool> create(QSize size, int minimumBufferCount);

    QSize size() const { return size_; }
    int minimumBufferCount() const { return minimumBufferCount_; }
    // A buffer of the pool's size; allocationThreshold > 0 caps the buffers
    // out at once (none past it), 0 means no cap.
    std::shared_ptr<PixelBuffer> createPixelBuffer(int allocationThreshold = 0);
    // Buffers ever allocated by this pool.
    int allocatedCount() const;

private:
    PixelBufferPool(QSize size, int minimumBufferCount);
    void giveBack(PixelBuffer* buffer);

    QSize size_;
    int minimumBufferCount_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PixelBuffer>> free_;
    int allocated_ = 0;
    int out_ = 0;
};

}  // namespace platform
