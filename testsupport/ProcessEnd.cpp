#include "testsupport/ProcessEnd.h"

#include "platform/foundation/PendingWork.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fstream>
#include <link.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

constexpr int maxFrames = 256;

// One thread's stack, written by the thread itself in the signal handler.
// Each request carries a number: `wanted` holds the one asked for (its
// negative while the answer is written), so that a late answer to an earlier
// request never lands in this one.
struct Capture {
    std::atomic<int> wanted{0};
    std::atomic<int> done{0};
    void* frames[maxFrames];
    int depth = 0;
    void* handlerReturn = nullptr;
};
Capture capture;
int lastRequest = 0;

int stackSignal() { return SIGRTMIN + 3; }

void onStackSignal(int, siginfo_t* info, void*) {
    const int number = info->si_value.sival_int;
    int expected = number;
    if (number <= 0 || !capture.wanted.compare_exchange_strong(expected, -number)) return;
    capture.depth = ::backtrace(capture.frames, maxFrames);
    capture.handlerReturn = __builtin_return_address(0);
    capture.done.store(number, std::memory_order_release);
}

void installStackSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first backtrace loads the unwinder: not in a signal handler.
        void* warm[2];
        ::backtrace(warm, 2);
        struct sigaction action {};
        action.sa_sigaction = onStackSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        ::sigaction(stackSignal(), &action, nullptr);
    });
}

enum class Stack { taken, gone, noAnswer };

// The stack of thread `id` from the frame the signal interrupted on (the
// handler's own frames, and under a sanitizer its backtrace's, left out).
// Call with `stackMutex` held.
std::mutex stackMutex;
Stack takeStack(pid_t id, std::vector<void*>& frames, int waitMs) {
    installStackSignal();
    frames.clear();
    const int number = ++lastRequest;
    capture.done.store(0, std::memory_order_release);
    capture.wanted.store(number, std::memory_order_release);
    siginfo_t info{};
    info.si_signo = stackSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = ::getpid();
    info.si_uid = ::getuid();
    info.si_value.sival_int = number;
    if (::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), id, stackSignal(), &info) != 0) {
        capture.wanted.store(0);
        return Stack::gone;
    }
    for (int waited = 0; waited < waitMs * 10; ++waited) {
        if (capture.done.load(std::memory_order_acquire) == number) break;
        ::usleep(100);
    }
    int expected = number;
    if (capture.wanted.compare_exchange_strong(expected, 0)) return Stack::noAnswer;
    // Answering: its writing ends soon (a handler stuck in the unwinder
    // never writes again).
    for (int waited = 0; capture.done.load(std::memory_order_acquire) != number; ++waited) {
        if (waited > 20000) return Stack::noAnswer;
        ::usleep(100);
    }
    capture.wanted.store(0);
    int from = 0;
    for (int i = 0; i < capture.depth; ++i)
        if (capture.frames[i] == capture.handlerReturn) {
            from = i + 1;
            break;
        }
    if (from == 0 && capture.depth > 2) from = 1;
    frames.assign(capture.frames + from, capture.frames + capture.depth);
    return Stack::taken;
}

void say(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

pid_t currentThreadId() { return pid_t(::syscall(SYS_gettid)); }

std::string readLine(const std::string& path) {
    std::string line;
    std::ifstream in(path);
    std::getline(in, line);
    return line;
}

// The load bias of the program itself (its first module).
uintptr_t programBias() {
    static const uintptr_t bias = [] {
        uintptr_t found = 0;
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) {
                *static_cast<uintptr_t*>(out) = info->dlpi_addr;
                return 1;
            },
            &found);
        return found;
    }();
    return bias;
}

// File and line of the program's own frames, by addr2line when there is one
// (the program exports no symbols of its own).
void printProgramLines(void* const* frames, int depth) {
    Dl_info program{};
    if (!::dladdr(reinterpret_cast<void*>(&printProgramLines), &program) || !program.dli_fbase) return;
    std::vector<std::string> args{"addr2line", "-a", "-C", "-f", "-i", "-p", "-e", "/proc/self/exe"};
    for (int i = 0; i < depth; ++i) {
        Dl_info where{};
        if (!::dladdr(frames[i], &where) || where.dli_fbase != program.dli_fbase) continue;
        // A return address points past its call.
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]) - (i > 0 ? 1 : 0);
        char offset[32];
        std::snprintf(offset, sizeof offset, "%#" PRIxPTR, address - programBias());
        args.emplace_back(offset);
    }
    if (args.size() == 8) return;
    // /proc/self/exe names the child's own program once it runs: pass ours.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/%d/exe", int(::getpid()));
    args[7] = self;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    const int failed = ::posix_spawnp(&child, "addr2line", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed) return;
    say("  in this program:\n");
    for (int waited = 0; waited < 300; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return;
        ::usleep(100000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

volatile sig_atomic_t watchExitCode = 1;

// Threads that live as long as the process by design: a pool's idle
// threads, which wait for work until they expire (the pools' work is
// counted apart), Qt's proxy resolver and its D-Bus connections' thread,
// made on a first request.
// A binary whose libraries keep threads of their own for the process (a
// shared network client, the USB hot-plug watch) names them in
// TOLVA_TEST_KEPT_THREADS, comma-separated, as the system shows them (the
// first 15 characters).
bool keptForTheProcess(const std::string& name) {
    if (name == "Thread (pooled)" || name == "QLibProxyWrappe" || name == "QDBusConnection") return true;
    const char* kept = std::getenv("TOLVA_TEST_KEPT_THREADS");
    for (std::string_view list = kept ? kept : ""; !list.empty();) {
        const size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::vector<LiveThread> liveThreads() {
    std::vector<LiveThread> threads;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return threads;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const pid_t id = pid_t(std::atoi(entry->d_name));
        threads.push_back({id, readLine("/proc/self/task/" + std::string(entry->d_name) + "/comm")});
    }
    ::closedir(dir);
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return threads;
}

std::set<pid_t> liveThreadIds() {
    std::set<pid_t> ids;
    for (const auto& t : liveThreads()) ids.insert(t.id);
    return ids;
}

void printThreadStacks(const std::vector<LiveThread>& threads) {
    std::lock_guard lock(stackMutex);
    const pid_t self = currentThreadId();
    std::vector<void*> frames;
    for (const auto& thread : threads) {
        if (thread.id == self) continue;
        say("---- thread " + std::to_string(thread.id) + " (" + thread.name + ")" +
            (thread.id == ::getpid() ? ", the main thread" : "") + ":\n");
        switch (takeStack(thread.id, frames, 2000)) {
        case Stack::gone: say("  (gone)\n"); continue;
        case Stack::noAnswer:
            say("  (no stack: the thread blocks the signal; waiting in " +
                readLine("/proc/self/task/" + std::to_string(thread.id) + "/wchan") + ")\n");
            continue;
        case Stack::taken: break;
        }
        ::backtrace_symbols_fd(frames.data(), int(frames.size()), STDERR_FILENO);
        printProgramLines(frames.data(), int(frames.size()));
    }
}

namespace {

bool libraryNamed(const char* path, std::initializer_list<const char*> names) {
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    const char* file = slash ? slash + 1 : path ? path : "";
    for (const char* name : names)
        if (std::strncmp(file, name, std::strlen(name)) == 0) return true;
    return false;
}

// Whose a thread is, by the outermost frame of its stack past the C library
// and the sanitizer runtime: a thread that starts in the program, in one of
// the project's own libraries, or through Qt's or the C++ library's thread
// start is the tests'; one that a library started for itself (GStreamer's
// device monitor, oneTBB's workers) is the library's, and so is one that
// blocks the signal the stacks are taken with.
enum class Origin { tests, library, unknown, gone };

// Whether the thread blocks the stack signal: the project's threads never
// block signals; glib's own (its main-context and D-Bus workers) block all.
bool blocksStackSignal(pid_t id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> (stackSignal() - 1)) & 1;
    }
    return false;
}

Origin originOf(pid_t id) {
    if (blocksStackSignal(id)) return Origin::library;
    std::vector<void*> frames;
    {
        std::lock_guard lock(stackMutex);
        const Stack stack = takeStack(id, frames, 200);
        if (stack == Stack::gone) return Origin::gone;
        if (stack == Stack::noAnswer || frames.size() >= size_t(maxFrames - 8)) return Origin::unknown;
    }
    Dl_info program{};
    ::dladdr(reinterpret_cast<void*>(&printProgramLines), &program);
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        Dl_info where{};
        if (!*frame || !::dladdr(*frame, &where) || !where.dli_fname) continue;
        if (libraryNamed(where.dli_fname, {"libc.so", "libasan", "libubsan", "liblsan", "libtsan", "libpthread"})) continue;
        if (where.dli_fbase == program.dli_fbase || libraryNamed(where.dli_fname, {"libQt6Core", "libstdc++"}))
            return Origin::tests;
        const std::string_view path = where.dli_fname;
        const bool system = path.substr(0, 5) == "/usr/" || path.substr(0, 5) == "/lib/" || path.substr(0, 7) == "/lib64/";
        return system ? Origin::library : Origin::tests;
    }
    return Origin::unknown;
}

}  // namespace

std::string awaitEndOfTests(const std::set<pid_t>& before, platform::Clock::TimerId firstTimer, std::chrono::milliseconds bound) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + bound;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()); };
    // A thread's origin is looked at once it has outlived a short wait; one
    // whose stack could not be taken in time is looked at again.
    std::map<pid_t, Origin> origins;
    std::vector<LiveThread> started;
    std::vector<platform::pending::WaitingTimer> timers;
    long blocks = 0;
    bool poolDone = false;
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        poolDone = QThreadPool::globalInstance()->waitForDone(int(std::max<long long>(0, std::min<long long>(left().count(), 20))));
        blocks = platform::pending::backgroundBlockCount();
        timers = platform::pending::timersFrom(firstTimer);
        const bool classify = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500) || left().count() <= 0;
        started.clear();
        const pid_t self = currentThreadId();
        for (auto& t : liveThreads()) {
            if (before.count(t.id) || t.id == self || keptForTheProcess(t.name)) continue;
            auto origin = origins.find(t.id);
            if (classify && (origin == origins.end() || origin->second == Origin::unknown)) {
                const Origin found = originOf(t.id);
                if (found == Origin::gone) continue;
                origin = origins.insert_or_assign(t.id, found).first;
            }
            if (origin != origins.end() && origin->second == Origin::library) continue;
            started.push_back(std::move(t));
        }
        if (poolDone && blocks == 0 && timers.empty() && started.empty()) return {};
        if (left().count() <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string alive;
    const auto add = [&](const std::string& what) { alive += (alive.empty() ? "" : ", ") + what; };
    if (blocks > 0) add(std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") + " on serial or concurrent queues");
    if (!poolDone) add("work in the global thread pool");
    if (!timers.empty()) {
        std::map<std::string, int> names;
        for (const auto& timer : timers) ++names[timer.label ? platform::pending::workName(*timer.label) : "?"];
        std::string text;
        for (const auto& [name, count] : names)
            text += (text.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
        add(std::to_string(timers.size()) + (timers.size() == 1 ? " Clock timer" : " Clock timers") + " waiting (" + text + ")");
    }
    if (!started.empty()) {
        std::string names;
        for (const auto& t : started) names += (names.empty() ? "" : ", ") + t.name + " (" + std::to_string(t.id) + ")";
        add(std::to_string(started.size()) + (started.size() == 1 ? " thread" : " threads") + " started by the tests: " + names);
    }
    say("test main: still alive " + std::to_string(bound.count() / 1000) + " s after the last test: " +
        alive + "\n");
    printThreadStacks(liveThreads());
    return alive;
}

void watchExit(std::chrono::milliseconds bound, int exitCode) {
    installStackSignal();
    programBias();
    watchExitCode = exitCode;
    std::thread([bound] {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Whatever the stacks' printing meets, the process ends.
        ::signal(SIGALRM, [](int) { ::_exit(watchExitCode); });
        ::alarm(60);
        say("test main: the process has not ended " + std::to_string(bound.count() / 1000) +
            " s after its last test; its threads:\n");
        printThreadStacks(liveThreads());
        ::_exit(watchExitCode);
    }).detach();
}

}  // namespace testsupport
