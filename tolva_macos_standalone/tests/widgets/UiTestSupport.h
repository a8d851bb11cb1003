#pragma once
// A fixture for screen tests: a fresh test environment (manual clock and
// context), advanced by hand, with the main queue's work run after each step.
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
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

// Runs the event loop until `done` answers true or `ms` of real time have
// passed (work of a real peer: a web engine, a decoder thread); false then.
inline bool waitForCondition(const std::function<bool()>& done, int ms = 15000) { return testsupport::spinUntil(done, ms); }

#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"

// Screens and widgets offscreen: a fresh test environment, the pad idiom
// (tests switch it), and time advanced by hand with the main queue's work and
// the animations due run after each step.
class OffscreenUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace();
        platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
    }
    void TearDown() override {
        platform::ui::ScreenMetrics::overrideIdiom(std::nullopt);
        platform::ui::ScreenMetrics::overrideScale(std::nullopt);
        env_.reset();
    }
    void advance(double s) {
        platform::Clock::shared().advance(platform::seconds(s));
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            platform::ui::advanceAnimations();
        }
    }

private:
    std::optional<testsupport::TestEnvironment> env_;
};

// A screen test: a window of the kiosk's size whose root screen the test
// presents on, shown once the base fixture is set up.
template <class Base>
class ScreenFixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        window.resize(1024, 768);
        window.setRootViewController(&root);
        window.show();
    }
    platform::ui::Window window;
    platform::ui::ViewController root;
};
using OffscreenScreenTest = ScreenFixture<OffscreenUiTest>;
