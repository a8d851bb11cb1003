#pragma once
// The UsbPtpPipe of a real camera: libusb asynchronous transfers on the
// still-image interface (6/1/1, claimed, the kernel driver detached), a
// thread handling libusb events, and hot-plug arrival and removal.

#include "platform/devices/CameraDevice.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "platform/devices/UsbPtpPipe.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace platform {

class LibusbPipe : public UsbPtpPipe, public std::enable_shared_from_this<LibusbPipe> {
public:
    // Opens the still-image interface of the device; null with errno set
    // (EACCES, EPERM, ENODEV, ENOENT, EBUSY, EIO) when it cannot.
    static std::shared_ptr<LibusbPipe> open(libusb_device* device, int* error);
    // The device's product name, read over this pipe.
    QString productName() const;
    ~LibusbPipe() override;

    // Calls arrived with a device for each still-image camera present and
    // later plugged in, left with the device node of one unplugged, and
    // refused (when given) for a camera that is there but cannot be used.
    // A busy camera is tried again on every hot-plug event and on
    // retryRefused(). Answers a watch number for unwatchHotplug, or 0: with
    // the reason in *failure when hot-plug fails, without one where there is
    // no USB stack.
    static int watchHotplug(std::function<void(const CameraDevicePtr&)> arrived,
                            std::function<void(const QString& node)> left,
                            std::function<void(const UnusableCameraDevice&)> refused = {},
                            QString* failure = nullptr);
    static void unwatchHotplug(int watch);
    // Tries the busy cameras of every watch again.
    static void retryRefused();
    // The /dev/bus/usb nodes of the attached still-image devices.
    static QStringList stillImageDeviceNodes();

    void bulkOut(QByteArray bytes, Done done) override;
    void bulkIn(qsizetype maxLength, Done done) override;
    void interruptIn(qsizetype maxLength, Done done) override;
    void classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) override;
    void clearHalt(Endpoint endpoint, Done done) override;
    void cancelBulkTransfers() override;
    void close() override;

    struct Handle;

private:
    struct Transfer;
    LibusbPipe() = default;
    void submit(unsigned char endpoint, unsigned char type, QByteArray bytes, qsizetype inLength, Done done);
    static void finished(libusb_transfer* transfer);

    // Shared with the transfers in flight: the interface is released and
    // the device closed when the last of them is done, never waited for.
    std::shared_ptr<Handle> handle_;
    unsigned char bulkOut_ = 0, bulkIn_ = 0, interruptIn_ = 0;
    int bulkOutPacket_ = 512;
    std::mutex mutex_;
    std::set<libusb_transfer*> pending_;
    bool closed_ = false;
};

}  // namespace platform
