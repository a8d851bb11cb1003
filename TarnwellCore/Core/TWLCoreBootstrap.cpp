#include "TarnwellCore/Core/TWLCoreBootstrap.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Core/TarnwellCoreLateBootstrap.h"

#include <QList>
#include <mutex>

namespace TarnwellCore {

namespace {

struct State {
    std::mutex lock;
    bool initialized = false;
    QList<std::function<void()>> hooks;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void TWLCoreBootstrap::initialize() {
    State& s = state();
    QList<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.initialized) return;
        s.initialized = true;
        hooks = s.hooks;
    }
    TWLLog::addConsoleLogger();
    TarnwellCoreLateBootstrap::setupLogging();
    for (const auto& hook : hooks) hook();
}

bool TWLCoreBootstrap::isInitialized() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.initialized;
}

void TWLCoreBootstrap::registerStartupHook(std::function<void()> hook) {
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.initialized) {
            s.hooks.append(std::move(hook));
            return;
        }
    }
    hook();
}

}  // namespace TarnwellCore
