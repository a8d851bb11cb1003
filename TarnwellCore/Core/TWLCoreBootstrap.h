#pragma once
// The library's start-up, run once per process before the library is used:
// the console logger, the log level, and the Wi-Fi reachability monitor.

namespace TarnwellCore {

class TWLCoreBootstrap {
public:
    // Runs the start-up the first time; later calls do nothing. Call it from
    // the main thread once the Qt application object exists.
    static void initialize();
    static bool isInitialized();
};

}  // namespace TarnwellCore
