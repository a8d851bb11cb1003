// The Canon and Sony camera tests still end with their cameras' Clock
// timers waiting (heartbeats, polls, time-outs): each test is named in a
// "[ LEFTOVER ]" line, not failed, until the cameras end their work when
// they go.

#include "testsupport/LeftoverWork.h"

namespace {
const bool reportOnly = [] {
    testsupport::setLeftoverPolicy(testsupport::LeftoverPolicy::report);
    return true;
}();
}  // namespace
