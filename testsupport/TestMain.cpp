// Common main of every test binary: an offscreen Qt application and a private
// home folder, so tests never touch the user's settings or each other's files.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PendingWork.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/ui/Keyboard.h"
#include "testsupport/LeftoverWork.h"
#include "testsupport/OwnNetwork.h"
#include "testsupport/ProcessEnd.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace {

// After every test, work it left running fails it by name (a test with a
// TestEnvironment was checked at the environment's end already). The state
// the binary keeps around every test ends first, so that its work ends with
// it. Appended after the binary's own listeners, so it hears of a test's end
// before them.
class LeftoverCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        firstTimer_ = platform::pending::nextTimerId();
        if (const auto& start = testsupport::aroundEveryTest().start) start();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        testsupport::settleSentWork();
        if (const auto& end = testsupport::aroundEveryTest().end) {
            end();
            testsupport::settleSentWork();
        }
        testsupport::checkLeftovers(firstTimer_);
    }
    platform::Clock::TimerId firstTimer_ = 0;
};

// `*` any run of characters, `?` one.
bool matchesPattern(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool matchesAny(std::string_view patterns, std::string_view name) {
    while (true) {
        const size_t colon = patterns.find(':');
        if (matchesPattern(patterns.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) return false;
        patterns.remove_prefix(colon + 1);
    }
}

// gtest's filter: positive patterns, then after a `-` negative ones.
bool matchesFilter(std::string_view filter, std::string_view name) {
    const size_t dash = filter.find('-');
    std::string_view positive = filter.substr(0, dash);
    if (positive.empty()) positive = "*";
    return matchesAny(positive, name) &&
           !(dash != std::string_view::npos && matchesAny(filter.substr(dash + 1), name));
}

// Takes --tolva_sources=A.cpp,B.cpp out of the arguments: the file names
// whose tests run. A binary built from a whole test folder runs one CTest
// test per former binary this way.
std::set<std::string> takeSources(int& argc, char** argv) {
    static constexpr std::string_view flag = "--tolva_sources=";
    std::set<std::string> sources;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, flag.size()) != flag) {
            argv[kept++] = argv[i];
            continue;
        }
        std::string_view list = arg.substr(flag.size());
        while (!list.empty()) {
            const size_t comma = list.find(',');
            if (comma != 0) sources.emplace(list.substr(0, comma));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return sources;
}

std::string_view fileName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Narrows gtest's filter to the tests defined in `sources` that the filter
// already lets through. False, with the reason on stderr, when a file
// defines no test here or nothing is left to run.
bool selectBySource(const std::set<std::string>& sources) {
    const std::string filter = GTEST_FLAG_GET(filter);
    std::set<std::string, std::less<>> withTests;
    std::string selected;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const auto& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const auto& test = *suite.GetTestInfo(j);
            const auto file = sources.find(std::string(fileName(test.file())));
            if (file == sources.end()) continue;
            withTests.insert(*file);
            const std::string name = std::string(suite.name()) + "." + test.name();
            if (!matchesFilter(filter, name)) continue;
            if (!selected.empty()) selected += ':';
            selected += name;
        }
    }
    bool ok = true;
    for (const auto& source : sources) {
        if (withTests.count(source)) continue;
        std::fprintf(stderr, "test main: no test of this binary comes from %s\n", source.c_str());
        ok = false;
    }
    if (ok && selected.empty()) {
        std::fprintf(stderr, "test main: no test of the given files matches --gtest_filter=%s\n", filter.c_str());
        ok = false;
    }
    GTEST_FLAG_SET(filter, selected);
    return ok;
}

}  // namespace

// The sanitizers' defaults for every test binary. LeakSanitizer reads the
// bounds of a thread's dynamically allocated TLS block from a header that
// this C library does not write: a block that happens to start 16 bytes into
// a page gives it a wild range to scan, and the check at exit crashes
// ("Tracer caught signal 11") or scans for ever. Not hooking __tls_get_addr
// leaves those blocks to the check as what they are, allocations of the
// dynamic linker, which it counts as reachable and scans.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv) {
    // A binary whose tests bind fixed ports runs in a network namespace of
    // its own (CTest's OWN_NETWORK); a child it starts stays in it.
    if (qEnvironmentVariableIsSet("TOLVA_TEST_OWN_NETWORK") && !qEnvironmentVariableIsSet("TOLVA_TEST_NETWORK_ENTERED")) {
        const std::string why = testsupport::enterOwnNetwork();
        if (why.empty()) qputenv("TOLVA_TEST_NETWORK_ENTERED", "1");
        else std::fprintf(stderr, "test main: no network namespace of its own (%s): fixed ports are shared\n", why.c_str());
    }
    const std::set<std::string> sources = takeSources(argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + "/tolva-test-XXXXXX");
    // A child process started by a test inherits its parent's home.
    if (!qEnvironmentVariableIsSet("TOLVA_TEST_HOME")) qputenv("TOLVA_TEST_HOME", home.path().toUtf8());
    const QByteArray root = qgetenv("TOLVA_TEST_HOME");
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("tolva");
    QCoreApplication::setOrganizationName("");
    ::testing::InitGoogleTest(&argc, argv);
    if (!sources.empty() && !selectBySource(sources)) return 1;
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverCheck);
    // The shared Clock's thread lives as long as the process: made first.
    platform::Clock::shared();
    const std::set<pid_t> threadsBefore = testsupport::liveThreadIds();
    const platform::Clock::TimerId firstTimer = platform::pending::nextTimerId();
    int result = RUN_ALL_TESTS();
    // The parts kept for the process end, as at the program's end; then
    // work the tests left on other threads ends before static objects go,
    // or it runs into the exit; what the last test released with deleteLater
    // goes, as the program's event loop would have done it. What is still
    // alive after the bound fails the run, and so does an exit that hangs.
    testsupport::settleSentWork();
    platform::endProcessParts();
    // TOLVA_TEST_END_BOUND_MS shortens both bounds (the test main's own tests).
    const int boundMs = qEnvironmentVariableIntValue("TOLVA_TEST_END_BOUND_MS");
    // TOLVA_TEST_LEFTOVER_THREADS=report names what is still alive without
    // failing the run, after a shorter wait.
    const bool reportOnly = qgetenv("TOLVA_TEST_LEFTOVER_THREADS") == "report";
    const std::chrono::milliseconds endBound(boundMs > 0 ? boundMs : reportOnly ? 2000 : 10000), exitBound(boundMs > 0 ? boundMs : 60000);
    if (!testsupport::awaitEndOfTests(threadsBefore, firstTimer, endBound).empty() && result == 0 && !reportOnly) result = 1;
    testsupport::watchExit(exitBound, 1);
    // Every test that ran was skipped: tell CTest, which shows the binary as
    // skipped rather than passed.
    const auto& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return TOLVA_SKIP_RETURN_CODE;
    // The on-screen keyboard ends before the application object, as the
    // program's own main has it.
    platform::ui::endOnScreenKeyboard();
    return result;
}
