/*
 * Filters log lines by a process-wide level, then writes them to an optional spdlog console and
 * hands them to registered observers. The logger, observers and token counter sit in one shared
 * state behind a mutex, while the level is atomic so that checking it takes no lock. A message
 * passes the level test, gets its source name prefixed, and is then delivered from copies taken
 * under the lock.
 */
#include "TarnwellCore/Core/TWLLog.h"

#include <QFileInfo>
#include <QMap>
#include <atomic>
#include <mutex>
#include <optional>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace TarnwellCore {

namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<spdlog::logger> console;
    QMap<int, TWLLog::Observer> observers;
    int nextToken = 1;
    std::atomic<int> level{rawValue(TWLLogLevel::Warning)};
};

// Built on first use, so logging from another file's static initialiser still finds a constructed
// state.
State& state() {
    static State s;
    return s;
}

spdlog::level::level_enum spdlogLevel(TWLLogFlag flag) {
    switch (flag) {
    case TWLLogFlag::Error: return spdlog::level::err;
    case TWLLogFlag::Warning: return spdlog::level::warn;
    case TWLLogFlag::Info: return spdlog::level::info;
    case TWLLogFlag::Debug: return spdlog::level::debug;
    case TWLLogFlag::Verbose: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

}  // namespace

std::optional<TWLLogLevel> fromRawValue(platform::RawTag<TWLLogLevel>, int raw) {
    // Only the six named masks convert: 3 gives Warning, but 4, the Info bit alone, gives no
    // value.
    for (TWLLogLevel l : {TWLLogLevel::Off, TWLLogLevel::Error, TWLLogLevel::Warning, TWLLogLevel::Info,
                          TWLLogLevel::Debug, TWLLogLevel::Verbose})
        if (rawValue(l) == raw) return l;
    return std::nullopt;
}

void TWLLog::setLevel(TWLLogLevel level) { state().level = rawValue(level); }

TWLLogLevel TWLLog::level() { return static_cast<TWLLogLevel>(state().level.load()); }

// A level is a mask of flag bits: Warning is 3, so Error (1) passes and Info (4) gives 3 & 4 = 0
// and is dropped.
bool TWLLog::isEnabled(TWLLogFlag flag) { return (state().level.load() & static_cast<int>(flag)) != 0; }

QString TWLLog::sourceName(const char* sourceFile) {
    return sourceFile ? QFileInfo(QString::fromUtf8(sourceFile)).completeBaseName() : QString();
}

void TWLLog::log(TWLLogFlag flag, const char* sourceFile, const QString& message) {
    if (!isEnabled(flag)) return;
    const QString line = sourceName(sourceFile) + QStringLiteral(": ") + message;
    State& s = state();
    std::shared_ptr<spdlog::logger> console;
    QList<Observer> observers;
    {
        // Copies are taken so that output and callbacks run unlocked; the mutex is not recursive,
        // so an observer that logs or removes itself would otherwise deadlock. An observer removed
        // meanwhile by another thread may still receive this line.
        std::lock_guard<std::mutex> guard(s.lock);
        console = s.console;
        observers = s.observers.values();
    }
    // The text goes in as an argument: it is never read as a format.
    if (console) console->log(spdlogLevel(flag), "{}", line.toStdString());
    for (const Observer& o : observers) o(flag, line);
}

void TWLLog::addConsoleLogger() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.console) return;
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    s.console = std::make_shared<spdlog::logger>("TarnwellCore", sink);
    s.console->set_level(spdlog::level::trace);  // filtered by TWLLog's own level
    s.console->flush_on(spdlog::level::err);
}

bool TWLLog::hasConsoleLogger() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return bool(s.console);
}

int TWLLog::addObserver(Observer observer) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int token = s.nextToken++;
    s.observers.insert(token, std::move(observer));
    return token;
}

void TWLLog::removeObserver(int token) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.observers.remove(token);
}

}  // namespace TarnwellCore
