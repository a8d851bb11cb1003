#pragma once
// A fixture for screen tests: the manual clock, advanced by hand, with the
// main queue's work run after each step.
#include "platform/foundation/Clock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::shared().setManual(true); }
    void TearDown() override { platform::Clock::shared().setManual(false); }
    void advance(double s) {
        platform::Clock::shared().advance(platform::seconds(s));
        QCoreApplication::processEvents();
    }
};
