/*
 * Hands out pixel buffers of one size and takes them back for reuse. A buffer leaves as a shared
 * pointer whose deleter passes it to giveBack, so users return it just by letting go. The free
 * list and both counters share one mutex, which is not held while pixel memory is allocated.
 */
#include "platform/imaging/PixelBufferPool.h"

#include "platform/imaging/ImageCodec.h"

#include <cstring>

namespace platform {

namespace {
constexpr QImage::Format bgra = QImage::Format_ARGB32;  // B, G, R, A in memory on little-endian machines

// Rows are packed: a width of 3 gives 12 bytes, and four-byte pixels keep rows 32-bit aligned as
// QImage needs. Gives null when the pixel memory cannot be had.
std::unique_ptr<PixelBuffer> allocate(QSize size) {
    const qsizetype bpr = qsizetype(size.width()) * 4;
    std::unique_ptr<uchar[]> data(new (std::nothrow) uchar[size_t(bpr) * size_t(size.height())]);
    if (!data) return nullptr;
    return std::make_unique<PixelBuffer>(size, std::move(data), bpr);
}
}  // namespace

PixelBuffer::PixelBuffer(QSize size, std::unique_ptr<uchar[]> data, qsizetype bytesPerRow)
    : size_(size), data_(std::move(data)), bytesPerRow_(bytesPerRow) {}

QImage PixelBuffer::image() { return QImage(data_.get(), width(), height(), bytesPerRow_, bgra); }
QImage PixelBuffer::image() const { return QImage(data_.get(), width(), height(), bytesPerRow_, bgra); }

std::shared_ptr<PixelBuffer> PixelBuffer::copying(const QImage& bitmap) {
    if (bitmap.isNull() || !isAcceptableImageSize(bitmap.width(), bitmap.height())) return nullptr;
    auto buffer = allocate(bitmap.size());
    if (!buffer) return nullptr;
    // After this conversion a source row is as long as a buffer row, so whole rows can be copied.
    const QImage source = bitmap.convertToFormat(bgra);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(buffer->data() + y * buffer->bytesPerRow(), source.constScanLine(y), size_t(buffer->bytesPerRow()));
    return std::shared_ptr<PixelBuffer>(buffer.release());
}

PixelBufferPool::PixelBufferPool(QSize size, int minimumBufferCount)
    : size_(size), minimumBufferCount_(minimumBufferCount) {}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(QSize size, int minimumBufferCount) {
    if (size.isEmpty() || !isAcceptableImageSize(size.width(), size.height())) return nullptr;
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(size, std::max(0, minimumBufferCount)));
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer(int allocationThreshold) {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        if (allocationThreshold > 0 && out_ >= allocationThreshold) return nullptr;
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!buffer) {
        buffer = allocate(size_);
        if (!buffer) return nullptr;
        std::lock_guard lock(mutex_);
        ++allocated_;
    }
    {
        std::lock_guard lock(mutex_);
        ++out_;
    }
    // The deleter holds the pool weakly: a buffer still out does not keep the pool alive, and one
    // that outlives it is deleted.
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* b) {
        if (auto p = pool.lock()) p->giveBack(b);
        else delete b;
    });
}

int PixelBufferPool::allocatedCount() const {
    std::lock_guard lock(mutex_);
    return allocated_;
}

// Takes ownership of the raw pointer. With a minimum of 3 and three buffers already free, the
// returned one is deleted; a minimum of 0 still keeps one.
void PixelBufferPool::giveBack(PixelBuffer* buffer) {
    std::lock_guard lock(mutex_);
    --out_;
    // Keep what a steady stream needs; let extra buffers go.
    if (int(free_.size()) < std::max(minimumBufferCount_, 1)) free_.emplace_back(buffer);
    else delete buffer;
}

}  // namespace platform
