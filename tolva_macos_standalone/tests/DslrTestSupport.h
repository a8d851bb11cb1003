#pragma once
// The adaptable camera on the loopback simulator for the camera bridge's
// tests: made over the simulator's port, disconnected (bounded wait) and
// dropped at the end.

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ptpip/AdaptableCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"

#include <memory>

namespace dslrtest {

struct AdaptableCamera {
    std::shared_ptr<testsupport::PTPIPTestDevice> device;
    std::shared_ptr<TarnwellCore::AdaptablePTPCamera> camera;

    void make(const testsupport::AdaptableCameraSimulator& sim, TarnwellCore::PTPAdapterPtr adapter) {
        device = testsupport::PTPIPTestDevice::create(
            sim.host(), sim.port(), std::make_shared<testsupport::LoopbackCameraService>("Adaptable Sim", "SIM-0001"));
        camera = TarnwellCore::AdaptablePTPCamera::create(device, std::move(adapter), 3);
    }
    void drop() {
        if (camera && camera->connected()) {
            bool done = false;
            camera->disconnect([&](const auto&) { done = true; }, nullptr);
            testsupport::spinUntil([&] { return done; }, 5000);
        }
        camera.reset();
        device.reset();
    }
};

}  // namespace dslrtest
