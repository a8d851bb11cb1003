#include "testsupport/TestEnvironment.h"

#include "platform/foundation/Clock.h"

namespace testsupport {

namespace {
TestEnvironment::Maker& freshStateMaker() {
    static TestEnvironment::Maker maker;
    return maker;
}
}  // namespace

TestEnvironment::TestEnvironment(Time time) {
    auto& clock = platform::Clock::shared();
    wasManual_ = clock.isManual();
    clock.setManual(time == Time::manual);
    if (freshStateMaker()) fresh_ = freshStateMaker()();
}

TestEnvironment::~TestEnvironment() {
    fresh_.reset();
    platform::Clock::shared().setManual(wasManual_);
}

void TestEnvironment::setFreshStateMaker(Maker maker) { freshStateMaker() = std::move(maker); }

}  // namespace testsupport
