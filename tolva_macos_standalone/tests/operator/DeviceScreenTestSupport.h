#pragma once
// The device screen's tests: a dashboard stand-in on an offscreen window to
// present the screen on, the BlueZ stand-in and device settings of their
// own; the ignore list, the LED tool's count and the screen's pending
// refresh checks end with the test.

#include "model/DeviceSettings.h"
#include "operator/ToolButton.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/Defaults.h"
#include "session/Current.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/ble/BleFake.h"
#include "widgets/PlaceholderViewController.h"

#include <QPointer>
#include <gtest/gtest.h>
#include <optional>

namespace tolva {

class DeviceScreenTestBase : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        fake.emplace();
        ASSERT_TRUE(fake->ready()) << fake->error().toStdString();
        Current::setDeviceSettings(DeviceSettings());
        host = new PlaceholderViewController("Dashboard", "DashboardViewController");
        window.resize(1024, 768);
        window.setRootViewController(host);
        window.show();
    }
    void TearDown() override {
        platform::Defaults::standard().remove(TolvaDeviceManager::blacklistedKey);
        ToolButton::connectedLightCount = {};
        if (host && host->presentedViewController()) host->presentedViewController()->dismiss(false);
        advance(3);  // runs out the screen's pending refresh checks
        fake.reset();
        OffscreenUiTest::TearDown();
    }
    // The test context's manager, made once the environment is up.
    static TolvaDeviceManager& manager() { return TolvaDeviceManager::shared(); }

    std::optional<testsupport::BleFake> fake;
    platform::ui::Window window;
    QPointer<platform::ui::ViewController> host;
};

}  // namespace tolva
