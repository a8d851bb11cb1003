/*
 * Keeps extra state for platform camera devices in one map, keyed by device address and guarded by
 * a single mutex. Adding a delegate, opening or closing a session and sending a command first put
 * the device's FanOut into its one platform delegate slot. Callbacks that reach FanOut are passed
 * to a copy of the live registrations, after the mutex is released. The session is run either by
 * the platform or by the library's own PTP commands, and the flags in Storage record which of the
 * two answers for it.
 */
#include "TarnwellCore/GenericWired/ICCameraDeviceExtension.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/USBPTPContainer.h"

#include <map>
#include <mutex>

namespace TarnwellCore {

namespace {

class FanOut;

// One addDelegate call. The weak pointer is used for delivery, the raw address for finding the
// entry again when it has to be removed.
struct Registration {
    std::weak_ptr<ICCameraDeviceDelegate> delegate;
    // Only compared, never dereferenced. In a destructor the weak pointer has already expired, so
    // the address is the one thing left to match.
    const ICCameraDeviceDelegate* address = nullptr;  // identity, also while the object is being destroyed
};

// State for one device. A default-constructed entry has an empty weak device pointer and so counts
// as expired, which is how storageFor recognises an entry it still has to fill in.
struct Storage {
    std::weak_ptr<ICCameraDevice> device;
    // Rewritten by each openSession call; closeSession and isSessionOpen follow the latest value.
    bool didSkipICCSessionManagement = false;
    // Tracks only the session the library runs itself, and changes only after a successful answer
    // to its open or close command.
    bool hasOpenSession = false;
    QList<Registration> delegates;
    // Held here so that the fan-out lives at least as long as the entry, however the platform
    // stores its delegate.
    std::shared_ptr<FanOut> fanOut;
};

// Not recursive: a function that takes it must not be called while it is held. That is why
// claimDelegate, isSessionOpen and fanOut are called outside the locked blocks.
std::mutex& storageMutex() {
    static std::mutex m;
    return m;
}

// Keyed by device address; an entry whose device has gone is replaced.
std::map<const ICCameraDevice*, Storage>& storages() {
    static std::map<const ICCameraDevice*, Storage> map;
    return map;
}

// Under storageMutex().
Storage& storageFor(const ICCameraDevicePtr& device);

// Returns strong references in registration order, with duplicates kept, so a delegate stays alive
// until its callback returns. It only looks the device up and never creates an entry; an unknown
// device gives an empty list.
QList<std::shared_ptr<ICCameraDeviceDelegate>> delegatesOf(ICCameraDevice& device) {
    QList<std::shared_ptr<ICCameraDeviceDelegate>> out;
    std::lock_guard lock(storageMutex());
    auto it = storages().find(&device);
    if (it == storages().end() || it->second.device.expired()) return out;
    for (const auto& r : it->second.delegates)
        if (auto d = r.delegate.lock()) out.append(d);
    return out;
}

using Optional = ICCameraDeviceDelegate::Optional;

// Callbacks that are not optional go to each registration. Optional ones go only to the delegates
// that say they respond.
class FanOut : public ICCameraDeviceDelegate {
public:
    // Claims all optional callbacks, since the answer depends on the delegates registered at
    // delivery time. The real check is made for each delegate in each().
    bool respondsTo(Optional) const override { return true; }

    // The lock is already released when f runs, so a delegate may add or remove registrations from
    // inside its callback without a deadlock. An object registered twice is called twice.
    template <class F>
    static void each(ICCameraDevice& device, F&& f, std::optional<Optional> only = std::nullopt) {
        // Taken once: (un)registrations during the delivery do not change it.
        for (const auto& d : delegatesOf(device))
            if (!only || d->respondsTo(*only)) f(*d);
    }

    void deviceDidOpenSession(ICCameraDevice& device, const std::optional<platform::Error>& e) override {
        each(device, [&](auto& d) { d.deviceDidOpenSession(device, e); });
    }
    void deviceDidCloseSession(ICCameraDevice& device, const std::optional<platform::Error>& e) override {
        each(device, [&](auto& d) { d.deviceDidCloseSession(device, e); });
    }
    void didRemoveDevice(ICCameraDevice& device) override {
        each(device, [&](auto& d) { d.didRemoveDevice(device); });
    }
    void cameraDeviceDidReceivePTPEvent(ICCameraDevice& device, const QByteArray& event) override {
        each(device, [&](auto& d) { d.cameraDeviceDidReceivePTPEvent(device, event); });
    }
    void deviceDidBecomeReadyWithCompleteContentCatalog(ICCameraDevice& device) override {
        each(device, [&](auto& d) { d.deviceDidBecomeReadyWithCompleteContentCatalog(device); });
    }
    void cameraDeviceDidAddItems(ICCameraDevice& device, const QList<platform::CameraItemPtr>& items) override {
        each(device, [&](auto& d) { d.cameraDeviceDidAddItems(device, items); });
    }
    void cameraDeviceDidRemoveItems(ICCameraDevice& device, const QList<platform::CameraItemPtr>& items) override {
        each(device, [&](auto& d) { d.cameraDeviceDidRemoveItems(device, items); });
    }
    void cameraDeviceDidChangeCapability(ICCameraDevice& device) override {
        each(device, [&](auto& d) { d.cameraDeviceDidChangeCapability(device); });
    }
    void deviceDidBecomeReady(ICCameraDevice& device) override {
        each(device, [&](auto& d) { d.deviceDidBecomeReady(device); }, Optional::DeviceDidBecomeReady);
    }
    bool cameraDeviceShouldGetThumbnail(ICCameraDevice& device) override {
        return vote(device, Optional::ShouldGetThumbnail,
                    [&](ICCameraDeviceDelegate& d) { return d.cameraDeviceShouldGetThumbnail(device); });
    }
    bool cameraDeviceShouldGetMetadata(ICCameraDevice& device) override {
        return vote(device, Optional::ShouldGetMetadata,
                    [&](ICCameraDeviceDelegate& d) { return d.cameraDeviceShouldGetMetadata(device); });
    }

private:
    // Yes without answers, else yes when any delegate says yes.
    static bool vote(ICCameraDevice& device, Optional which, const std::function<bool(ICCameraDeviceDelegate&)>& ask) {
        // Example: answers of yes then no give yes = true, then false || true = true, so the
        // result is yes. A single no gives answered = true, yes = false and the result no. With no
        // responding delegate the result is yes.
        bool answered = false, yes = false;
        each(device,
             [&](auto& d) {
                 answered = true;
                 // ask(d) stands on the left so that || cannot skip it: later delegates are still
                 // asked after an earlier yes.
                 yes = ask(d) || yes;
             },
             which);
        return !answered || yes;
    }
};

// Finds or creates the entry for a live device. The returned reference may be used only while the
// mutex is held.
Storage& storageFor(const ICCameraDevicePtr& device) {
    auto& map = storages();
    // Dropping expired entries here also covers address reuse: a new device at an old address
    // starts with fresh flags and no delegates from its predecessor.
    for (auto it = map.begin(); it != map.end();) it = it->second.device.expired() ? map.erase(it) : std::next(it);
    auto& s = map[device.get()];
    if (s.device.expired()) {
        s = Storage{};
        s.device = device;
        s.fanOut = std::make_shared<FanOut>();
    }
    return s;
}

// Makes the fan-out the device's platform delegate.
void claimDelegate(const ICCameraDevicePtr& device) {
    // The pointer is copied out under the lock, and the device is called only after the lock is
    // released.
    std::shared_ptr<FanOut> fanOut;
    {
        std::lock_guard lock(storageMutex());
        fanOut = storageFor(device).fanOut;
    }
    if (device->delegate() != fanOut) device->setDelegate(fanOut);
}

// The library can run a session itself only on a device with this capability; without it
// openSession and closeSession fall back to the platform's requests.
bool canAcceptPTP(const ICCameraDevicePtr& device) {
    return platform::containsAll(device->capabilities(), platform::CameraDeviceCapability::CanAcceptPTPCommands);
}

// OpenSession / CloseSession sent by the library itself.
void sendSessionOperation(const ICCameraDevicePtr& device, bool open,
                          const ICCameraDeviceExtension::ErrorCompletion& completion) {
    const QByteArray command =
        USBPTPContainer::command(1, open ? 0x1002 : 0x1003, 0, open ? QList<quint32>{1} : QList<quint32>{});
    // Held weakly so that a pending command does not keep the device alive through its own
    // completion.
    std::weak_ptr<ICCameraDevice> weak = device;
    ICCameraDeviceExtension::sendPTPCommand(
        device, command, std::nullopt,
        [weak, open, completion](const QByteArray& inData, const QByteArray& response,
                                 const std::optional<platform::Error>& error) {
            auto device = weak.lock();
            std::optional<platform::Error> outcome = error;
            if (!outcome) {
                const auto message = parsePTPContainer(response, inData);
                // 0x2001 is the PTP OK response. When opening, 0x201E, session already open,
                // counts as success too, because the wanted state is reached. An answer that
                // cannot be parsed is a failure.
                const bool ok = message && (message->responseCode() == 0x2001 ||
                                            (open && message->responseCode() == 0x201E));
                if (!ok) outcome = TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure);
            }
            // With the device gone there is no state to update and no delegate to tell, but the
            // caller still gets its result.
            if (!device) {
                if (completion) completion(outcome);
                return;
            }
            // The library sent this command itself, so it plays the platform's part and reports
            // the result through the fan-out.
            auto fanOut = ICCameraDeviceExtension::fanOut(device);
            auto report = [&](const std::optional<platform::Error>& e) {
                if (open)
                    fanOut->deviceDidOpenSession(*device, e);
                else
                    fanOut->deviceDidCloseSession(*device, e);
            };
            // On success the flag is stored first, so delegates and the completion already see the
            // new state through isSessionOpen. Delegates hear before the completion here; on
            // failure the completion comes first and the flag keeps its old value.
            if (!outcome) {
                {
                    std::lock_guard lock(storageMutex());
                    storageFor(device).hasOpenSession = open;
                }
                report(std::nullopt);
                if (completion) completion(std::nullopt);
            } else {
                if (completion) completion(outcome);
                report(error ? *error : TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure));
            }
        });
}

}  // namespace

// Creates the entry if the device has none yet, but does not install the fan-out on the device.
std::shared_ptr<ICCameraDeviceDelegate> ICCameraDeviceExtension::fanOut(const ICCameraDevicePtr& device) {
    std::lock_guard lock(storageMutex());
    return storageFor(device).fanOut;
}

void ICCameraDeviceExtension::addDelegate(const ICCameraDevicePtr& device,
                                          const std::shared_ptr<ICCameraDeviceDelegate>& delegate) {
    // Must come before the lock below, because claimDelegate takes the same mutex.
    claimDelegate(device);
    std::lock_guard lock(storageMutex());
    auto& list = storageFor(device).delegates;
    list.append({delegate, delegate.get()});
    // Clearing expired entries on each add means a new object that reuses an old address cannot be
    // confused with the earlier one. A null delegate counts as expired and is dropped at once.
    list.removeIf([](const auto& r) { return r.delegate.expired(); });
}

// Matches by address, so it also works from the delegate's own destructor. An object added twice
// keeps its second registration. An unknown device is ignored.
void ICCameraDeviceExtension::removeDelegate(const ICCameraDevicePtr& device, const ICCameraDeviceDelegate* delegate) {
    std::lock_guard lock(storageMutex());
    auto it = storages().find(device.get());
    if (it == storages().end() || it->second.device.expired()) return;
    auto& list = it->second.delegates;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].address == delegate) {
            list.removeAt(i);
            break;
        }
    }
    list.removeIf([](const auto& r) { return r.delegate.expired(); });
}

QList<std::shared_ptr<ICCameraDeviceDelegate>> ICCameraDeviceExtension::registeredDelegates(
    const ICCameraDevicePtr& device) {
    return delegatesOf(*device);
}

// Asking about a device not seen before creates an entry with both flags false, so the platform's
// answer is used.
bool ICCameraDeviceExtension::isSessionOpen(const ICCameraDevicePtr& device) {
    {
        std::lock_guard lock(storageMutex());
        const auto& s = storageFor(device);
        if (s.didSkipICCSessionManagement) return s.hasOpenSession;
    }
    return device->hasOpenSession();
}

void ICCameraDeviceExtension::openSession(const ICCameraDevicePtr& device, bool skipICCSessionManagement,
                                          ErrorCompletion completion) {
    claimDelegate(device);
    // Both the caller's wish and the device's capability are needed; otherwise the platform opens
    // the session.
    const bool library = skipICCSessionManagement && canAcceptPTP(device);
    bool alreadyOpen = false;
    {
        std::lock_guard lock(storageMutex());
        auto& s = storageFor(device);
        // Stored before the command is answered, so until then isSessionOpen already reports the
        // library's flag.
        s.didSkipICCSessionManagement = library;
        alreadyOpen = library && s.hasOpenSession;
    }
    // The completion runs inside this call here, not later, so callers must be ready for both.
    if (alreadyOpen) {
        if (completion) completion(std::nullopt);
        return;
    }
    if (library) return sendSessionOperation(device, true, completion);
    device->requestOpenSession([completion](const std::optional<platform::Error>& e) {
        if (completion) completion(e);
    });
}

void ICCameraDeviceExtension::closeSession(const ICCameraDevicePtr& device, ErrorCompletion completion) {
    claimDelegate(device);
    bool library = false;
    {
        std::lock_guard lock(storageMutex());
        library = storageFor(device).didSkipICCSessionManagement && canAcceptPTP(device);
    }
    if (library) {
        // Nothing to close counts as success, and no command is sent. The check takes the mutex
        // itself and so has to stay outside the block above.
        if (!isSessionOpen(device)) {
            if (completion) completion(std::nullopt);
            return;
        }
        return sendSessionOperation(device, false, completion);
    }
    device->requestCloseSession([completion](const std::optional<platform::Error>& e) {
        if (completion) completion(e);
    });
}

// Installs the fan-out first, so that delegates can receive events from a device used only for
// commands. The token belongs to the device and has to go back to the same one.
quint64 ICCameraDeviceExtension::sendPTPCommand(const ICCameraDevicePtr& device, const QByteArray& command,
                                                const std::optional<QByteArray>& outData, PTPCompletion completion) {
    claimDelegate(device);
    return device->requestSendPTPCommand(command, outData, std::move(completion));
}

void ICCameraDeviceExtension::abandonPTPCommand(const ICCameraDevicePtr& device, quint64 token) {
    device->abandonPTPCommand(token);
}

}  // namespace TarnwellCore
