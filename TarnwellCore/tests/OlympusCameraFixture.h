/*
 * Runs a simulated camera on a loopback address and turns the camera object's asynchronous
 * completions into values a test can compare. Constructing a Fixture starts the simulator first,
 * because the service needs its host and port, and the camera is then built on that service.
 * connect() and wait() start an operation and spin the main loop until its completion has run; an
 * empty error means success. requests() and count() read the simulator's record, so a test can
 * check what was really sent. The free functions build expected codes, pictures and scripted
 * answers.
 */
#pragma once
// A connected-camera fixture for the Olympus camera tests: the simulator on
// its own loopback address, the service told its port, and the camera.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusFileStorage.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

namespace olympustest {

using namespace TarnwellCore;
using olympussim::OlympusCameraSimulator;
using olympussim::Profile;

struct Fixture {
    explicit Fixture(const char* address, Profile profile = {}) : simulator(address, std::move(profile)) {
        EXPECT_TRUE(simulator.start());
        service = TWLOlympusService::create(simulator.host(), "kiosk");
        service->setPort(simulator.port());
        camera = TWLOlympusCamera::create(service);
    }
    ~Fixture() {
        // The camera goes first, while the simulator and service still exist, and the drain lets
        // work it left on the main queue run before they are destroyed.
        camera.reset();
        testsupport::drainMainQueue();
    }
    struct Outcome {
        bool done = false;
        std::optional<int> error;
        QList<TWLCameraConnectionWarning> warnings;
        int calls = 0;
    };
    // The completion writes through a reference, so the Outcome must outlive it. Counting calls
    // lets a test notice a completion that runs twice.
    TWLCameraCore::ConnectionCompletion recorder(Outcome& outcome) {
        return [&outcome](const std::optional<platform::Error>& error, const auto& warnings) {
            ++outcome.calls;
            outcome.done = true;
            outcome.error = error ? std::optional(error->code) : std::nullopt;
            outcome.warnings = warnings.value_or(QList<TWLCameraConnectionWarning>{});
        };
    }
    Outcome connect(const QVariantMap& flags = {}) {
        Outcome outcome;
        camera->connectWithFlags(flags, {}, {}, recorder(outcome));
        EXPECT_TRUE(testsupport::spinUntil([&] { return outcome.done; }, 15000));
        return outcome;
    }
    // A completion that runs inside call() is fine too, since done is then already set when the
    // spin starts.
    std::optional<int> wait(const std::function<void(TWLErrorCompletion)>& call) {
        bool done = false;
        std::optional<int> code;
        call([&](const std::optional<platform::Error>& error) {
            done = true;
            code = error ? std::optional(error->code) : std::nullopt;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
        return code;
    }
    // Endpoint and query of every request, "switch_cammode.cgi?mode=play".
    std::vector<std::string> requests() const {
        std::vector<std::string> result;
        // Drops the leading slash and adds the question mark only when there is a query.
        for (const auto& r : simulator.requests()) result.push_back(r.path.substr(1) + (r.query.empty() ? "" : "?" + r.query));
        return result;
    }
    size_t count(const std::string& endpoint) const {
        size_t n = 0;
        // Compares the path alone, so requests with different queries count together.
        for (const auto& r : simulator.requests()) n += r.path == "/" + endpoint;
        return n;
    }
    QList<int64_t> slotIdentifiers() const {
        QList<int64_t> result;
        for (const auto& storage : camera->olympusStorageDevices()) result << storage->slotIdentifier();
        return result;
    }
    // Declared first and so destroyed last, after the objects that run inside this environment.
    testsupport::TestEnvironment env;
    OlympusCameraSimulator simulator;
    std::shared_ptr<TWLOlympusService> service;
    std::shared_ptr<TWLOlympusCamera> camera;
};

// Optional, so that it compares directly with what wait() and Outcome hold.
inline std::optional<int> code(TWLErrorCode c) { return rawValue(c); }

// A JPEG of one colour.
inline QByteArray jpeg(int width, int height, QColor color = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

inline OlympusCameraSimulator::Script answer(int status, QByteArray body = {}, bool silent = false) {
    OlympusCameraSimulator::Script script;
    script.status = status;
    script.body = std::move(body);
    script.silent = silent;
    return script;
}


}  // namespace olympustest
