#include "platform/cloud/ResponseStream.h"

#include <cstring>

namespace platform::cloud {

bool ResponseStream::push(const QByteArray& bytes, bool uncapped) {
    std::unique_lock lock(mutex_);
    if (ended_ || gone_) return false;
    if (uncapped) uncappedUnread_ += size_t(bytes.size());
    if (!uncapped && size_t(pending_.size()) - offset_ + size_t(bytes.size()) > cap_ + uncappedUnread_) {
        dropped_ = ended_ = true;
        pending_.clear();
        offset_ = 0;
        auto drop = drop_;
        closeLocked(lock);
        lock.unlock();
        if (drop) drop();
        return false;
    }
    pending_.append(bytes);
    auto wake = wake_;
    lock.unlock();
    if (wake) wake();
    return true;
}

void ResponseStream::end() {
    std::unique_lock lock(mutex_);
    if (ended_ || gone_) return;
    ended_ = true;
    auto wake = wake_;
    closeLocked(lock);
    lock.unlock();
    if (wake) wake();
}

bool ResponseStream::isOpen() const {
    std::lock_guard lock(mutex_);
    return !ended_ && !gone_;
}

bool ResponseStream::wasDropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

long ResponseStream::read(char* buffer, size_t max) {
    std::lock_guard lock(mutex_);
    const size_t waiting = size_t(pending_.size()) - offset_;
    if (waiting == 0) {
        if (ended_) return -1;
        return 0;
    }
    const size_t n = std::min(waiting, max);
    std::memcpy(buffer, pending_.constData() + offset_, n);
    offset_ += n;
    uncappedUnread_ -= std::min(uncappedUnread_, n);
    if (offset_ == size_t(pending_.size())) {
        pending_.clear();
        offset_ = 0;
    } else if (offset_ > 64 * 1024) {
        pending_.remove(0, qsizetype(offset_));
        offset_ = 0;
    }
    return long(n);
}

void ResponseStream::attach(std::function<void()> wake, std::function<void()> drop) {
    std::unique_lock lock(mutex_);
    wake_ = std::move(wake);
    drop_ = std::move(drop);
    if (dropped_) {
        auto d = drop_;
        lock.unlock();
        d();
    }
}

void ResponseStream::detach() {
    std::unique_lock lock(mutex_);
    gone_ = true;
    wake_ = nullptr;
    drop_ = nullptr;
    closeLocked(lock);
}

void ResponseStream::setOnClosed(std::function<void()> onClosed) {
    std::unique_lock lock(mutex_);
    onClosed_ = std::move(onClosed);
    if (ended_ || gone_) closeLocked(lock);
}

// Tells the writer once, unlocked meanwhile.
void ResponseStream::closeLocked(std::unique_lock<std::mutex>& lock) {
    auto onClosed = std::exchange(onClosed_, nullptr);
    lock.unlock();
    if (onClosed) onClosed();
    lock.lock();
}

}  // namespace platform::cloud
