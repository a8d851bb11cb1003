#pragma once
// A response body of unknown length that is written as it comes (server-sent
// events): writers push bytes from any thread, the server reads them as the
// connection can take them. What waits unread is capped per stream, and
// over all the streams that share a budget: a client that stops reading
// past its cap, or holds more than a fair share while the budget is spent,
// is dropped.

#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::cloud {

class ResponseStream {
public:
    // Unread bytes over every stream that shares it.
    struct Budget {
        explicit Budget(size_t limit) : limit(limit) {}
        const size_t limit;
        std::atomic<size_t> used{0};
    };
    // A stream holding less than this unread is never dropped for the budget.
    static constexpr size_t fairShareBytes = 64 * 1024;

    explicit ResponseStream(size_t capBytes, std::shared_ptr<Budget> budget = nullptr) : cap_(capBytes), budget_(std::move(budget)) {}
    ~ResponseStream();

    // False when the stream is over (ended, dropped or its connection gone);
    // a push past the cap, or past the budget with more than a fair share
    // unread, drops it.
    bool push(const QByteArray& bytes);
    // No more bytes: the response ends once the waiting ones are read.
    void end();
    // Ends with a last message for the client, which is dropped instead when
    // it holds more than a fair share unread (it is not reading).
    void endWith(const QByteArray& last);
    bool isOpen() const;
    bool wasDropped() const;
    size_t unread() const;

    // The server's side. read: up to max waiting bytes; 0 when none wait
    // yet, -1 once ended. attach: wake is called after a push or the end,
    // drop to end the connection at once. detach: the connection is gone.
    long read(char* buffer, size_t max);
    void attach(std::function<void()> wake, std::function<void()> drop);
    void detach();
    // Called once when the stream is over, for its writer to let go of it.
    void setOnClosed(std::function<void()> onClosed);
    // Bytes made as the client reads (a replay): asked, under the stream's
    // lock, for about max more whenever none wait; "" once it has no more.
    void setSource(std::function<QByteArray(size_t max)> source);

private:
    void dropLocked(std::unique_lock<std::mutex>& lock);
    void closeLocked(std::unique_lock<std::mutex>& lock);
    void release(size_t bytes);
    mutable std::mutex mutex_;
    const size_t cap_;
    const std::shared_ptr<Budget> budget_;
    QByteArray pending_;
    size_t offset_ = 0;
    bool ended_ = false;
    bool dropped_ = false;
    bool gone_ = false;
    // Called without the lock held: they take the server's locks.
    std::function<void()> wake_;
    std::function<void()> drop_;
    std::function<void()> onClosed_;
    std::function<QByteArray(size_t)> source_;
};

}  // namespace platform::cloud
