/*
 * Builds the chain that the wired camera tests run on: a responder answers PTP requests, a pipe
 * carries them, and a platform device sits on top. Tests script the responder, send events through
 * the pipe and hand the device to the code under test. Two listeners record the outcome: one
 * collects log lines of a single flag, the other the events and failures a transport reports.
 */
#pragma once
// A simulated USB camera (responder, pipe, platform device) for the wired
// camera tests, and a transport delegate that records what it hears.

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPTransportDelegate.h"
#include "platform/devices/CameraDevice.h"
#include "testsupport/MainLoop.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <QStringList>
#include <memory>
#include <mutex>

namespace usbtest {

struct SimulatedCamera {
    std::shared_ptr<testsupport::PTPResponder> responder = std::make_shared<testsupport::PTPResponder>();
    // Built from the responder above, so the two must stay in this order; the constructor then
    // builds the device on the pipe.
    std::shared_ptr<testsupport::USBPTPSimulatorPipe> pipe = testsupport::USBPTPSimulatorPipe::create(responder);
    std::shared_ptr<platform::CameraDevice> device;

    explicit SimulatedCamera(const QString& name = QStringLiteral("Simulated Camera"),
                             platform::CameraDeviceCapability caps =
                                 platform::CameraDeviceCapability::CanAcceptPTPCommands |
                                 platform::CameraDeviceCapability::CanDeleteOneFile)
        : device(platform::CameraDevice::create(name, pipe, caps)) {}
};

// Lines of one log level while it lives.
class LogLines {
public:
    explicit LogLines(TarnwellCore::TWLLogFlag flag) {
        // Saved before the level is raised, so the destructor can put it back for later tests.
        previous_ = TarnwellCore::TWLLog::level();
        TarnwellCore::TWLLog::setLevel(TarnwellCore::TWLLogLevel::Verbose);
        token_ = TarnwellCore::TWLLog::addObserver([this, flag](TarnwellCore::TWLLogFlag f, const QString& line) {
            // The lock lets lines arrive from another thread while a test reads them.
            std::lock_guard lock(mutex_);
            if (f == flag) lines_ << line;
        });
    }
    ~LogLines() {
        // The observer captures this object, so it is removed before the members go away.
        TarnwellCore::TWLLog::removeObserver(token_);
        TarnwellCore::TWLLog::setLevel(previous_);
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const QString& part) const { return int(lines().filter(part).size()); }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
    int token_ = 0;
    TarnwellCore::TWLLogLevel previous_;
};

class RecordingTransportDelegate : public TarnwellCore::TWLPTPTransportDelegate {
public:
    void transportDidReceiveEventMessage(TarnwellCore::TWLPTPTransport&, const TarnwellCore::TWLPTPMessage& m) override {
        events.append(m);
    }
    void transportDidEncounterTransportFailure(TarnwellCore::TWLPTPTransport&, const platform::Error& e) override {
        failures.append(e);
    }
    QList<TarnwellCore::TWLPTPMessage> events;
    QList<platform::Error> failures;
};

}  // namespace usbtest
