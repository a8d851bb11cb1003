#pragma once
// The default of a hook whose service is not filled in: it logs "<name> is
// not built yet" (unless quiet) and answers its fallback (else a
// default-made value). The composition root asks isUnfilled() to list the
// hooks still waiting for their service.

#include "support/WLog.h"

#include <QString>
#include <functional>
#include <type_traits>

namespace tolva {

template <class Signature>
struct UnfilledHook;

template <class R, class... Args>
struct UnfilledHook<R(Args...)> {
    QString name;
    std::function<R(Args...)> fallback;
    bool quiet = false;

    R operator()(Args... args) const {
        if (!quiet) WLog(name + QStringLiteral(" is not built yet"));
        if (fallback) return fallback(std::forward<Args>(args)...);
        if constexpr (!std::is_void_v<R>) return R();
    }
};

// A hook that logs and answers `fallback` until its service replaces it.
template <class Signature>
std::function<Signature> unfilledHook(const QString& name, std::function<Signature> fallback = {}) {
    return UnfilledHook<Signature>{name, std::move(fallback), false};
}
// The same without the log line, for hooks asked on every frame or check.
template <class Signature>
std::function<Signature> quietUnfilledHook(const QString& name, std::function<Signature> fallback = {}) {
    return UnfilledHook<Signature>{name, std::move(fallback), true};
}

// Empty, or still the default that waits for its service.
template <class R, class... Args>
bool isUnfilled(const std::function<R(Args...)>& hook) {
    return !hook || hook.template target<UnfilledHook<R(Args...)>>() != nullptr;
}

}  // namespace tolva
