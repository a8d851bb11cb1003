#pragma once
// The cameras the standalone simulator can be: one row per profile, each
// serving its maker's protocol on the given loopback address and announcing
// itself as that maker's camera does.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <utility>

namespace testsupport {

class PTPResponder;

class SimulatedCamera {
public:
    virtual ~SimulatedCamera() = default;
    // The datagram the camera announces itself with on the network (empty: none).
    virtual QByteArray announcement() const = 0;
    // The operator confirms the pairing on the camera's screen.
    virtual void confirmPairing() = 0;
    // The camera's PTP end, for a camera that speaks PTP (else none).
    virtual PTPResponder* ptpResponder() { return nullptr; }
};

struct SimulatedCameraOptions {
    QString address;
    bool pairMode = false;  // the camera waits for the operator before it answers a new host
    // Files on the camera's card at start, in its photo folder: name and bytes.
    QList<std::pair<QString, QByteArray>> cardFiles;
};

// The PTP object format of a card file by its name's extension.
uint16_t cardFileFormat(const QString& name);

// Starts the camera of `profile`; none when the profile is unknown or its
// ports cannot be bound (`error` says why).
std::unique_ptr<SimulatedCamera> startSimulatedCamera(const QString& profile, const SimulatedCameraOptions& options,
                                                      QString* error);
QStringList simulatedCameraProfiles();

}  // namespace testsupport
