/*
 * Runs the library's start-up steps in a fixed order behind a once flag, so concurrent first
 * callers wait until the one running them has finished.
 */
#include "TarnwellCore/Core/TWLCoreBootstrap.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Core/TarnwellCoreLateBootstrap.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"

#include <atomic>
#include <mutex>

namespace TarnwellCore {

namespace {

std::once_flag initializeOnce;
std::atomic<bool> initialized{false};

}  // namespace

void TWLCoreBootstrap::initialize() {
    std::call_once(initializeOnce, [] {
        TWLLog::addConsoleLogger();
        TarnwellCoreLateBootstrap::setupLogging();
        // Creating the shared reachability object starts its monitor.
        WiFiReachability::reachability();
        // Set last, so isInitialized stays false while the steps above are still running.
        initialized = true;
    });
}

bool TWLCoreBootstrap::isInitialized() { return initialized.load(); }

}  // namespace TarnwellCore
