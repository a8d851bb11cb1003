#pragma once
// Work that belongs to an owner: posted to a queue, it runs only if its owner
// still lives when the queue reaches it, and is dropped otherwise.
//
// The owner is `this` of a QObject (followed by QPointer: it must live on the
// thread that runs the block, which is checked), `this` of a class held by a
// shared_ptr (std::enable_shared_from_this; followed by weak_ptr and held for
// the length of the run), or a QPointer / weak_ptr / shared_ptr to one of
// those. A block that takes the owner (T&) gets it; else it takes nothing.
//
//   asyncIfAlive(queue_, this, [this] { scan(); });
//   asyncAfterIfAlive(DispatchQueue::main(), 3.0, this, [this] { refetch(); });
//   fetch(ifAlive(this, [this](const Reply& r) { apply(r); }));

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PendingWork.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <concepts>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace tolva {

namespace weakowner {

[[noreturn]] void notHeldBySharedPtr(const char* type);
[[noreturn]] void runOffItsThread(const QObject* owner);

template <class T>
concept QObjectOwner = std::derived_from<T, QObject>;
template <class T>
concept SharedOwner = !QObjectOwner<T> && requires(T* t) { t->weak_from_this(); };

template <class W>
struct WeakGuard {
    std::weak_ptr<W> weak;
    std::shared_ptr<W> lock() const { return weak.lock(); }
};

template <class T>
struct QObjectGuard {
    QPointer<T> pointer;
    T* lock() const {
        T* owner = pointer.data();
        if (owner && owner->thread() != QThread::currentThread()) runOffItsThread(owner);
        return owner;
    }
};

template <class G>
inline constexpr bool isQObjectGuard = false;
template <class T>
inline constexpr bool isQObjectGuard<QObjectGuard<T>> = true;

template <SharedOwner T>
auto guardOf(T* owner) {
    auto weak = owner->weak_from_this();
    using Weak = decltype(weak);
    // Never held by a shared_ptr: every block would be dropped unseen.
    if (!weak.owner_before(Weak{}) && !Weak{}.owner_before(weak)) notHeldBySharedPtr(typeid(T).name());
    return WeakGuard<typename Weak::element_type>{std::move(weak)};
}
template <QObjectOwner T>
QObjectGuard<T> guardOf(T* owner) {
    return {QPointer<T>(owner)};
}
template <class T>
WeakGuard<T> guardOf(std::weak_ptr<T> owner) {
    return {std::move(owner)};
}
template <class T>
WeakGuard<T> guardOf(const std::shared_ptr<T>& owner) {
    return {owner};
}
template <class T>
QObjectGuard<T> guardOf(QPointer<T> owner) {
    return {std::move(owner)};
}

template <class Block, class Owner, class... Args>
decltype(auto) invoke(Block& block, Owner& owner, Args&&... args) {
    if constexpr (std::is_invocable_v<Block&, decltype(*owner), Args...>)
        return block(*owner, std::forward<Args>(args)...);
    else
        return block(std::forward<Args>(args)...);
}

}  // namespace weakowner

// Runs block on queue unless owner is gone by then.
template <class Owner, class Block>
void asyncIfAlive(const platform::DispatchQueuePtr& queue, Owner&& owner, Block block) {
    queue->async([guard = weakowner::guardOf(std::forward<Owner>(owner)), block = std::move(block)]() mutable {
        if (const auto alive = guard.lock()) weakowner::invoke(block, alive);
    });
}

// Runs block on queue once the Clock has moved on by delay, unless owner is
// gone by then. A QObject owner's destruction takes the waiting block off the
// Clock at once; other owners cancel the returned timer as they end.
template <class Owner, class Block>
platform::Clock::TimerId asyncAfterIfAlive(const platform::DispatchQueuePtr& queue, platform::Clock::Duration delay,
                                           Owner&& owner, Block block) {
    auto guard = weakowner::guardOf(std::forward<Owner>(owner));
    const auto run = [queue](auto work) {
        return [queue, work = std::move(work)]() mutable { queue->async(std::move(work)); };
    };
    const platform::pending::TimerLabel label(&typeid(Block));
    if constexpr (weakowner::isQObjectGuard<decltype(guard)>) {
        QObject* target = guard.pointer.data();
        if (!target) return 0;
        auto id = std::make_shared<std::atomic<platform::Clock::TimerId>>(0);
        const QMetaObject::Connection link =
            QObject::connect(target, &QObject::destroyed, [id] { platform::Clock::shared().cancel(id->load()); });
        id->store(platform::Clock::shared().scheduleAfter(
            delay, run([link, guard = std::move(guard), block = std::move(block)]() mutable {
                QObject::disconnect(link);
                if (const auto alive = guard.lock()) weakowner::invoke(block, alive);
            })));
        return id->load();
    } else {
        return platform::Clock::shared().scheduleAfter(
            delay, run([guard = std::move(guard), block = std::move(block)]() mutable {
                if (const auto alive = guard.lock()) weakowner::invoke(block, alive);
            }));
    }
}
template <class Owner, class Block>
platform::Clock::TimerId asyncAfterIfAlive(const platform::DispatchQueuePtr& queue, double seconds, Owner&& owner,
                                           Block block) {
    return asyncAfterIfAlive(queue, platform::seconds(seconds), std::forward<Owner>(owner), std::move(block));
}

// A callback that does nothing once owner is gone, for answers that other
// objects deliver later. A QObject owner's callback must come on its thread.
template <class Owner, class F>
auto ifAlive(Owner&& owner, F f) {
    using Guard = decltype(weakowner::guardOf(std::forward<Owner>(owner)));
    using Held = decltype(*std::declval<const Guard&>().lock());
    // Constrained, so that Qt's connect and std::function see what it takes.
    return [guard = weakowner::guardOf(std::forward<Owner>(owner)), f = std::move(f)]<class... Args>(Args&&... args) mutable
        requires std::is_invocable_v<F&, Args...> || std::is_invocable_v<F&, Held, Args...>
    {
        if (const auto alive = guard.lock()) weakowner::invoke(f, alive, std::forward<Args>(args)...);
    };
}

}  // namespace tolva
