#pragma once
// A fixture for screen tests: a fresh test environment (manual clock and
// context), advanced by hand, with the main queue's work run after each step.
#include "platform/foundation/Clock.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <optional>

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { env_.emplace(); }
    void TearDown() override { env_.reset(); }
    void advance(double s) {
        platform::Clock::shared().advance(platform::seconds(s));
        QCoreApplication::processEvents();
    }

private:
    std::optional<testsupport::TestEnvironment> env_;
};
