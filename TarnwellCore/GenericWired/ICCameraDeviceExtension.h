#pragma once
// What the library adds to a platform camera device: several delegates per
// device (the device's one platform delegate fans every callback out to
// them), a session that the library may run itself with PTP OpenSession
// and CloseSession, and the PTP pass-through. The per-device state lives
// as long as the device and is guarded by one lock.

#include "platform/devices/CameraDevice.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

using ICCameraDevice = platform::CameraDevice;
using ICCameraDevicePtr = std::shared_ptr<platform::CameraDevice>;
using ICCameraDeviceDelegate = platform::CameraDeviceDelegate;

class ICCameraDeviceExtension {
public:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>&)>;
    using PTPCompletion = platform::CameraDevice::PTPCompletion;

    // Registers a delegate (weakly; once per call, duplicates included) and
    // makes the device's platform delegate the fan-out.
    static void addDelegate(const ICCameraDevicePtr& device, const std::shared_ptr<ICCameraDeviceDelegate>& delegate);
    // Removes the first registration of this very object.
    static void removeDelegate(const ICCameraDevicePtr& device, const ICCameraDeviceDelegate* delegate);
    static QList<std::shared_ptr<ICCameraDeviceDelegate>> registeredDelegates(const ICCameraDevicePtr& device);

    // The library's own session while it runs one, else the device's.
    static bool isSessionOpen(const ICCameraDevicePtr& device);
    static void openSession(const ICCameraDevicePtr& device, bool skipICCSessionManagement,
                            ErrorCompletion completion);
    static void closeSession(const ICCameraDevicePtr& device, ErrorCompletion completion = {});
    // Answers once; absent bytes arrive as empty buffers. Returns a token
    // for abandonPTPCommand.
    static quint64 sendPTPCommand(const ICCameraDevicePtr& device, const QByteArray& command,
                                  const std::optional<QByteArray>& outData, PTPCompletion completion);
    // The caller stopped waiting: the device cancels the command on the wire.
    static void abandonPTPCommand(const ICCameraDevicePtr& device, quint64 token);

    // The fan-out as the device's delegate (for tests that play the platform).
    static std::shared_ptr<ICCameraDeviceDelegate> fanOut(const ICCameraDevicePtr& device);
};

}  // namespace TarnwellCore
