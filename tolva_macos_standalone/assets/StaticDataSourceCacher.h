#pragma once
// Values (in practice pictures) for the fixed items of a scrolling list, made
// on demand on a background operation queue, kept, and handed to the caller
// on the main queue. Everything kept is dropped on a memory warning.
// Make with StaticDataSourceCacher::make(): loads hold the cacher weakly.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tolva {

// Posted when memory runs low (nothing on Linux posts it by itself).
inline constexpr const char* memoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";

template <class Key, class Value, class Request, class Hash = std::hash<Key>>
class StaticDataSourceCacher : public std::enable_shared_from_this<StaticDataSourceCacher<Key, Value, Request, Hash>> {
public:
    using LoadBlock = std::function<std::optional<Value>(const Key&, const Request&)>;
    using Completion = std::function<void(std::optional<Value>)>;

    static std::shared_ptr<StaticDataSourceCacher> make(std::vector<Key> data, LoadBlock loadBlock) {
        std::shared_ptr<StaticDataSourceCacher> cacher(new StaticDataSourceCacher(std::move(data), std::move(loadBlock)));
        std::weak_ptr<StaticDataSourceCacher> weak = cacher;
        cacher->token_ = platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(memoryWarningNotification), nullptr, nullptr, [weak](const platform::Notification&) {
                if (const auto self = weak.lock()) self->memoryWarning();
            });
        return cacher;
    }

    ~StaticDataSourceCacher() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

    // The list's items, fixed at construction.
    const std::vector<Key> data;

    // No key: the completion gets nothing at once, on the caller's thread.
    // Otherwise the value comes on the main queue, made once while it stays
    // kept; a load whose cacher is gone before it runs never answers.
    void load(const std::optional<Key>& key, const Request& request, Completion completion) {
        if (!key) {
            if (completion) completion(std::nullopt);
            return;
        }
        std::weak_ptr<StaticDataSourceCacher> weak = this->shared_from_this();
        loadQueue_->addOperation([weak, key = *key, request, completion = std::move(completion)] {
            const auto self = weak.lock();
            if (!self) return;
            std::optional<Value> value;
            {
                std::lock_guard lock(self->mutex_);
                if (const auto it = self->cache_.find(key); it != self->cache_.end()) value = it->second;
            }
            if (!value && self->loadBlock_) {
                value = self->loadBlock_(key, request);
                if (value) {
                    std::lock_guard lock(self->mutex_);
                    self->cache_.insert_or_assign(key, *value);
                }
            }
            if (completion)
                platform::DispatchQueue::main()->async([completion, value = std::move(value)] { completion(value); });
        });
    }

    void memoryWarning() { clearCache(); }
    void clearCache() {
        std::unordered_map<Key, Value, Hash> dropped;
        std::lock_guard lock(mutex_);
        std::swap(dropped, cache_);
    }
    platform::OperationQueue& loadQueue() { return *loadQueue_; }
    std::size_t cachedCount() const {
        std::lock_guard lock(mutex_);
        return cache_.size();
    }

private:
    StaticDataSourceCacher(std::vector<Key> items, LoadBlock loadBlock)
        : data(std::move(items)),
          loadBlock_(std::move(loadBlock)),
          loadQueue_(std::make_shared<platform::OperationQueue>(QStringLiteral("StaticDataSourceCacher"))) {}

    LoadBlock loadBlock_;
    std::shared_ptr<platform::OperationQueue> loadQueue_;
    mutable std::mutex mutex_;
    std::unordered_map<Key, Value, Hash> cache_;
    platform::NotificationCenter::Token token_;
};

}  // namespace tolva
