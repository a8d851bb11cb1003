#pragma once
// The library's levelled logger (error, warning, info, debug, verbose) on
// spdlog. Every line begins with the logging source file's base name, a colon
// and a blank. Messages are passed as text, never as a format.

#include "platform/foundation/RawValue.h"
#include <QString>
#include <functional>
#include <optional>

namespace TarnwellCore {

// One level of a message.
enum class TWLLogFlag : int { Error = 1, Warning = 2, Info = 4, Debug = 8, Verbose = 16 };
// The levels let through: each includes the ones above it (Warning = error and warning).
enum class TWLLogLevel : int { Off = 0, Error = 1, Warning = 3, Info = 7, Debug = 15, Verbose = 31 };

constexpr int rawValue(TWLLogLevel l) { return static_cast<int>(l); }
std::optional<TWLLogLevel> fromRawValue(platform::RawTag<TWLLogLevel>, int raw);

class TWLLog {
public:
    using Observer = std::function<void(TWLLogFlag flag, const QString& line)>;

    static void setLevel(TWLLogLevel level);
    static TWLLogLevel level();
    static bool isEnabled(TWLLogFlag flag);

    // Writes "<base name of sourceFile>: <message>" when the level lets it through.
    static void log(TWLLogFlag flag, const char* sourceFile, const QString& message);

    // Adds the console logger (standard error); further calls do nothing.
    static void addConsoleLogger();
    static bool hasConsoleLogger();

    // Every line written is also handed to the observer, on the logging thread.
    static int addObserver(Observer observer);
    static void removeObserver(int token);

    // "Discovery/TWLCameraDiscovery.cpp" gives "TWLCameraDiscovery".
    static QString sourceName(const char* sourceFile);
};

}  // namespace TarnwellCore

#define TWL_LOG_AT(flag, message) \
    (::TarnwellCore::TWLLog::isEnabled(flag) ? ::TarnwellCore::TWLLog::log(flag, __FILE__, message) : void())
#define TWL_LOG_ERROR(message) TWL_LOG_AT(::TarnwellCore::TWLLogFlag::Error, message)
#define TWL_LOG_WARNING(message) TWL_LOG_AT(::TarnwellCore::TWLLogFlag::Warning, message)
#define TWL_LOG_INFO(message) TWL_LOG_AT(::TarnwellCore::TWLLogFlag::Info, message)
#define TWL_LOG_DEBUG(message) TWL_LOG_AT(::TarnwellCore::TWLLogFlag::Debug, message)
#define TWL_LOG_VERBOSE(message) TWL_LOG_AT(::TarnwellCore::TWLLogFlag::Verbose, message)
