#pragma once
// A Fujifilm camera object against the simulator: connection, waits on its
// callbacks, and the simulator's exchange since a point.

#include "FujiTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Fuji/FujiCamera.h"

namespace fujitest {

// The outcome of one callback that takes an optional error (main queue).
struct Answer {
    int calls = 0;
    std::optional<platform::Error> error;
    TarnwellCore::TWLErrorCompletion callback() {
        return [this](const std::optional<platform::Error>& e) {
            ++calls;
            error = e;
        };
    }
    bool wait(int timeoutMs = 10000) {
        const bool done = testsupport::spinUntil([&] { return calls > 0; }, timeoutMs);
        EXPECT_TRUE(done) << "never answered";
        return done;
    }
    int code() const { return error ? error->code : 0; }
};

// The X-T4 as a camera: live view, the exposure model and its capabilities.
inline FujiCameraSimulator::Profile withCamera(FujiCameraSimulator::Profile p) {
    p.liveViewSender = true;
    p.exposureModel = true;
    if (p.capabilities == FujiCameraSimulator::Profile().capabilities) p.capabilities = FujiCameraSimulator::xt4Capabilities();
    return p;
}

struct CameraRig {
    explicit CameraRig(FujiCameraSimulator::Profile profile)
        : sim(withCamera(profile)),
          service(TarnwellCore::FujiService::create(QStringLiteral("X-T4"), profile.address, QStringLiteral("SERIAL1"),
                                                    QStringLiteral("kiosk"))),
          camera(TarnwellCore::FujiCamera::create(service)) {}
    ~CameraRig() {
        if (camera->connectionState() == TarnwellCore::TWLCameraConnectionState::Connected) {
            Answer a;
            camera->disconnect(a.callback(), nullptr);
            a.wait();
        }
    }
    // Connects; false (with a test failure) when the connection fails.
    bool connect(QVariantMap flags = {}) {
        bool done = false;
        std::optional<platform::Error> error;
        camera->connectWithFlags(
            flags, nullptr, nullptr,
            [&](const std::optional<platform::Error>& e, const std::optional<QList<TarnwellCore::TWLCameraConnectionWarning>>& w) {
                done = true;
                error = e;
                warnings = w;
            });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 20000)) << "connection never ended";
        EXPECT_FALSE(error) << (error ? error->code : 0);
        return done && !error;
    }
    // The exchange after the first `skip` entries.
    QStringList exchangeFrom(qsizetype skip) {
        sim.settle();
        return sim.exchange().mid(skip);
    }

    FujiCameraSimulator sim;
    std::shared_ptr<TarnwellCore::FujiService> service;
    std::shared_ptr<TarnwellCore::FujiCamera> camera;
    std::optional<QList<TarnwellCore::TWLCameraConnectionWarning>> warnings;
};

inline QByteArray u32(quint32 v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}

}  // namespace fujitest
