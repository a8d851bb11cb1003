#pragma once
// Process-wide named notifications. An observer without a queue runs
// synchronously on the poster's thread; one with a queue runs on that queue
// (the poster does not wait). After removeObserver returns, the observer's
// block is never started again.

#include "platform/foundation/DispatchQueue.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace platform {

struct Notification {
    QString name;
    const void* object = nullptr;  // the sender, compared by identity
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    class ObserverToken;
    using Token = std::shared_ptr<ObserverToken>;
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();
    NotificationCenter();
    ~NotificationCenter();

    // An empty name observes every notification; a null object any sender.
    Token addObserver(const QString& name, const void* object, DispatchQueuePtr queue, Block block);
    void removeObserver(const Token& token);

    void post(const Notification& notification);
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {}) {
        post(Notification{name, object, userInfo});
    }

    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace platform
