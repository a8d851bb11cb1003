#pragma once
// The state that each part of the program would otherwise keep for the whole
// process (record caches and listeners, the current values, the online
// state): one object per type, made on first use in the current context and
// destroyed with it, newest first. tolva::AppContext owns one; contexts nest,
// and the newest living one is current. Any thread may use it.

#include <QtGlobal>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tolva {

class ContextSlots {
public:
    ContextSlots();
    // Destroys the slots (newest first) while still current, then makes the
    // context that was current before it current again.
    ~ContextSlots();

    // The newest living context; stops the program when there is none.
    static ContextSlots& current();
    static bool hasCurrent();

    // The context's S, default-constructed on first use.
    template <class S>
    S& get() {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(std::type_index(typeid(S)));
        if (it != index_.end()) return *static_cast<S*>(slots_[it->second].get());
        std::shared_ptr<void> made = std::make_shared<S>();
        S& value = *static_cast<S*>(made.get());
        index_.emplace(std::type_index(typeid(S)), slots_.size());
        slots_.push_back(std::move(made));
        return value;
    }

    ContextSlots(const ContextSlots&) = delete;
    ContextSlots& operator=(const ContextSlots&) = delete;

private:
    // Recursive: making one slot may read another.
    std::recursive_mutex mutex_;
    std::unordered_map<std::type_index, std::size_t> index_;
    std::vector<std::shared_ptr<void>> slots_;
    ContextSlots* previous_ = nullptr;
};

// The current context's S.
template <class S>
S& contextSlot() {
    return ContextSlots::current().get<S>();
}

}  // namespace tolva
