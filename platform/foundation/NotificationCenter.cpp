/*
 * Hands each posted notification to the observers whose name and sender match. The shared list is
 * locked only while it is changed or searched, so blocks run unlocked and may add, remove or post
 * themselves.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

class NotificationCenter::ObserverToken {
public:
    QString name;
    const void* object = nullptr;
    DispatchQueuePtr queue;
    Block block;
    // Outlives the list entry: copies of the token held by a running post or a queued block still
    // see the removal here.
    std::atomic<bool> alive{true};
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<Token> observers;
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // kept for the whole run
    return *center;
}

NotificationCenter::NotificationCenter() : s_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object,
                                                          DispatchQueuePtr queue, Block block) {
    auto token = std::make_shared<ObserverToken>();
    token->name = name;
    token->object = object;
    token->queue = std::move(queue);
    token->block = std::move(block);
    std::lock_guard lock(s_->mutex);
    s_->observers.push_back(token);
    return token;
}

void NotificationCenter::removeObserver(const Token& token) {
    if (!token) return;
    // Cleared before the list is touched, so a post that has already collected this token skips
    // it.
    token->alive = false;
    std::lock_guard lock(s_->mutex);
    std::erase(s_->observers, token);
}

void NotificationCenter::post(const Notification& n) {
    std::vector<Token> targets;
    {
        std::lock_guard lock(s_->mutex);
        for (const auto& o : s_->observers) {
            if (!o->name.isEmpty() && o->name != n.name) continue;
            if (o->object && o->object != n.object) continue;
            targets.push_back(o);
        }
    }
    for (const auto& o : targets) {
        if (!o->queue) {
            if (o->alive) o->block(n);
            continue;
        }
        // The closure owns the token and a copy of the notification, as post may have returned by
        // then; alive is read when the block's turn comes.
        o->queue->async([o, n] {
            if (o->alive) o->block(n);
        });
    }
}

}  // namespace platform
