#pragma once
#include <memory>

namespace tolva {

// A weak reference box: lists of them hold objects without keeping them alive.
template <class T>
struct Weak {
    std::weak_ptr<T> value;
    Weak() = default;
    Weak(const std::shared_ptr<T>& object) : value(object) {}
    // The object, or null once it is gone.
    std::shared_ptr<T> get() const { return value.lock(); }
};

}  // namespace tolva
