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

constexpr int maxFrames = 64;

// One thread's stack, written by the thread itself in the signal handler.
struct Capture {
    std::atomic<int> done{0};
    void* frames[maxFrames];
    int depth = 0;
};
Capture capture;

int stackSignal() { return SIGRTMIN + 3; }

void onStackSignal(int) {
    capture.depth = ::backtrace(capture.frames, maxFrames);
    capture.done.store(1, std::memory_order_release);
}

void installStackSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first backtrace loads the unwinder: not in a signal handler.
        void* warm[2];
        ::backtrace(warm, 2);
        struct sigaction action {};
        action.sa_handler = onStackSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(stackSignal(), &action, nullptr);
    });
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
    installStackSignal();
    static std::mutex one;
    std::lock_guard lock(one);
    const pid_t self = currentThreadId();
    for (const auto& thread : threads) {
        if (thread.id == self) continue;
        say("---- thread " + std::to_string(thread.id) + " (" + thread.name + ")" +
            (thread.id == ::getpid() ? ", the main thread" : "") + ":\n");
        capture.depth = 0;
        capture.done.store(0, std::memory_order_release);
        if (::syscall(SYS_tgkill, ::getpid(), thread.id, stackSignal()) != 0) {
            say("  (gone)\n");
            continue;
        }
        bool answered = false;
        for (int waited = 0; waited < 2000 && !answered; ++waited) {
            answered = capture.done.load(std::memory_order_acquire) != 0;
            if (!answered) ::usleep(1000);
        }
        if (!answered) {
            say("  (no stack: the thread blocks the signal; waiting in " +
                readLine("/proc/self/task/" + std::to_string(thread.id) + "/wchan") + ")\n");
            continue;
        }
        // Frame 0 and 1 are the handler and the signal's return.
        const int skip = capture.depth > 2 ? 1 : 0;
        ::backtrace_symbols_fd(capture.frames + skip, capture.depth - skip, STDERR_FILENO);
        printProgramLines(capture.frames + skip, capture.depth - skip);
    }
}

std::string awaitEndOfTests(const std::set<pid_t>& before, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()); };
    std::vector<LiveThread> started;
    long blocks = 0;
    bool poolDone = false;
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        poolDone = QThreadPool::globalInstance()->waitForDone(int(std::max<long long>(0, std::min<long long>(left().count(), 20))));
        blocks = platform::pending::backgroundBlockCount();
        started.clear();
        const pid_t self = currentThreadId();
        for (auto& t : liveThreads())
            if (!before.count(t.id) && t.id != self && !keptForTheProcess(t.name)) started.push_back(std::move(t));
        if (poolDone && blocks == 0 && started.empty()) return {};
        if (left().count() <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string alive;
    const auto add = [&](const std::string& what) { alive += (alive.empty() ? "" : ", ") + what; };
    if (blocks > 0) add(std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") + " on serial or concurrent queues");
    if (!poolDone) add("work in the global thread pool");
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
