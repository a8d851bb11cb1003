#pragma once
// One per test: manual time on the platform Clock for the test's life (the
// mode before it is put back at the end) and, in the kiosk program's tests,
// a fresh tolva::AppContext (its test helper installs the maker), so no test
// sees another's records, current values or online state.

#include <functional>
#include <memory>

namespace testsupport {

class TestEnvironment {
public:
    enum class Time { manual, real };

    explicit TestEnvironment(Time time = Time::manual);
    // Ends the fresh state first, then puts the clock back.
    ~TestEnvironment();

    // What each test gets fresh beside the clock; null makes nothing.
    using Maker = std::function<std::shared_ptr<void>()>;
    static void setFreshStateMaker(Maker maker);

    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

private:
    bool wasManual_ = false;
    std::shared_ptr<void> fresh_;
};

}  // namespace testsupport
