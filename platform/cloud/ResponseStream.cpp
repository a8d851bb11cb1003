/*
 * Holds a response body between the writers that append to pending_ and the server that copies it
 * out with read. offset_ marks how far pending_ has been read, so pending_.size() - offset_ is
 * what waits, and budget_->used has to rise and fall by the same bytes. Ending, dropping and
 * detaching go through closeLocked, which lets go of the source and tells the writer.
 */
#include "platform/cloud/ResponseStream.h"

#include <cstring>

namespace platform::cloud {

ResponseStream::~ResponseStream() { release(size_t(pending_.size()) - offset_); }

void ResponseStream::release(size_t bytes) {
    if (budget_ && bytes) budget_->used -= bytes;
}

bool ResponseStream::push(const QByteArray& bytes) {
    std::unique_lock lock(mutex_);
    if (ended_ || gone_) return false;
    const size_t unread = size_t(pending_.size()) - offset_ + size_t(bytes.size());
    // Both halves must hold, so used may pass the limit while streams stay small. With a limit of
    // 1,000,000 and 990,000 used, a push of 20,000 onto 30,000 unread is taken; onto 50,000 it
    // makes 70,000, above 65,536, and drops the stream.
    const bool overBudget = budget_ && budget_->used + size_t(bytes.size()) > budget_->limit && unread > fairShareBytes;
    if (unread > cap_ || overBudget) {
        dropLocked(lock);
        return false;
    }
    pending_.append(bytes);
    if (budget_) budget_->used += size_t(bytes.size());
    auto wake = wake_;
    lock.unlock();
    if (wake) wake();
    return true;
}

// Unread bytes go, the connection ends at once.
void ResponseStream::dropLocked(std::unique_lock<std::mutex>& lock) {
    // Set before closeLocked opens the lock, so that a push or an end arriving in that gap is
    // turned away.
    dropped_ = ended_ = true;
    release(size_t(pending_.size()) - offset_);
    pending_.clear();
    offset_ = 0;
    auto drop = drop_;
    closeLocked(lock);
    lock.unlock();
    if (drop) drop();
}

void ResponseStream::end() { endWith({}); }

void ResponseStream::endWith(const QByteArray& last) {
    std::unique_lock lock(mutex_);
    if (ended_ || gone_) return;
    if (!last.isEmpty()) {
        if (size_t(pending_.size()) - offset_ > fairShareBytes) return dropLocked(lock);
        pending_.append(last);
        if (budget_) budget_->used += size_t(last.size());
    }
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

size_t ResponseStream::unread() const {
    std::lock_guard lock(mutex_);
    return size_t(pending_.size()) - offset_;
}

long ResponseStream::read(char* buffer, size_t max) {
    std::lock_guard lock(mutex_);
    if (pending_.size() == qsizetype(offset_) && source_ && !ended_ && !gone_) {
        const QByteArray more = source_(max);
        // An empty answer ends the source, not the stream: read goes on returning 0 until a push
        // or the end.
        if (more.isEmpty()) source_ = nullptr;
        pending_.append(more);
        if (budget_) budget_->used += size_t(more.size());
    }
    const size_t waiting = size_t(pending_.size()) - offset_;
    if (waiting == 0) {
        if (ended_) return -1;
        return 0;
    }
    const size_t n = std::min(waiting, max);
    std::memcpy(buffer, pending_.constData() + offset_, n);
    offset_ += n;
    release(n);
    if (offset_ == size_t(pending_.size())) {
        pending_.clear();
        offset_ = 0;
    } else if (offset_ > 64 * 1024) {
        // Cutting the read part off only past 64 KiB saves moving the rest on each read. With
        // 200,000 bytes and reads of 16,384, the fifth brings offset_ to 81,920 and leaves 118,080
        // bytes.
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
    release(size_t(pending_.size()) - offset_);
    pending_.clear();
    offset_ = 0;
    closeLocked(lock);
}

void ResponseStream::setSource(std::function<QByteArray(size_t)> source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

void ResponseStream::setOnClosed(std::function<void()> onClosed) {
    std::unique_lock lock(mutex_);
    onClosed_ = std::move(onClosed);
    // A writer that registers after the stream is over is told at once.
    if (ended_ || gone_) closeLocked(lock);
}

// Tells the writer once, unlocked meanwhile.
void ResponseStream::closeLocked(std::unique_lock<std::mutex>& lock) {
    source_ = nullptr;
    // Taken out under the lock, so a second close finds nothing left to call.
    auto onClosed = std::exchange(onClosed_, nullptr);
    lock.unlock();
    if (onClosed) onClosed();
    lock.lock();
}

}  // namespace platform::cloud
