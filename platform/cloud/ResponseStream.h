#pragma once
// A response body of unknown length that is written as it comes (server-sent
// events): writers push bytes from any thread, the server reads them as the
// connection can take them. What waits unread is capped: a client that
// stops reading past the cap is dropped.

#include <QByteArray>
#include <functional>
#include <mutex>

namespace platform::cloud {

class ResponseStream {
public:
    explicit ResponseStream(size_t capBytes) : cap_(capBytes) {}

    // False when the stream is over (ended, dropped or its connection gone);
    // a push past the cap drops it. uncapped: the push may pass the cap (a
    // replay the writer bounds itself), which grows by it until it is read.
    bool push(const QByteArray& bytes, bool uncapped = false);
    // No more bytes: the response ends once the waiting ones are read.
    void end();
    bool isOpen() const;
    bool wasDropped() const;

    // The server's side. read: up to max waiting bytes; 0 when none wait
    // yet, -1 once ended. attach: wake is called after a push or the end,
    // drop to end the connection at once. detach: the connection is gone.
    long read(char* buffer, size_t max);
    void attach(std::function<void()> wake, std::function<void()> drop);
    void detach();
    // Called once when the stream is over, for its writer to let go of it.
    void setOnClosed(std::function<void()> onClosed);

private:
    void closeLocked(std::unique_lock<std::mutex>& lock);
    mutable std::mutex mutex_;
    const size_t cap_;
    QByteArray pending_;
    size_t offset_ = 0;
    size_t uncappedUnread_ = 0;
    bool ended_ = false;
    bool dropped_ = false;
    bool gone_ = false;
    // Called without the lock held: they take the server's locks.
    std::function<void()> wake_;
    std::function<void()> drop_;
    std::function<void()> onClosed_;
};

}  // namespace platform::cloud
