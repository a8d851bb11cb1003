#pragma once
// The UsbPtpPipe of a real camera: libusb asynchronous transfers on the
// still-image interface (6/1/1, claimed, the kernel driver detached), a
// thread handling libusb events, and hot-plug arrival and removal.

#include "platform/devices/CameraDevice.h"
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
    ~LibusbPipe() override;

    // Calls arrived with a device for each still-image camera present and
    // later plugged in, and left with the device node of one unplugged.
    // False when libusb has no hot-plug here.
    static bool watchHotplug(std::function<void(const CameraDevicePtr&)> arrived,
                             std::function<void(const QString& node)> left);
    // The /dev/bus/usb nodes of the attached still-image devices.
    static QStringList stillImageDeviceNodes();

    void bulkOut(QByteArray bytes, Done done) override;
    void bulkIn(qsizetype maxLength, Done done) override;
    void interruptIn(qsizetype maxLength, Done done) override;
    void classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) override;
    void clearHalt(Endpoint endpoint, Done done) override;
    void cancelBulkTransfers() override;
    void close() override;

private:
    struct Transfer;
    LibusbPipe() = default;
    void submit(unsigned char endpoint, unsigned char type, QByteArray bytes, qsizetype inLength, Done done);
    static void finished(libusb_transfer* transfer);

    libusb_device_handle* handle_ = nullptr;
    int interface_ = -1;
    unsigned char bulkOut_ = 0, bulkIn_ = 0, interruptIn_ = 0;
    std::mutex mutex_;
    std::set<libusb_transfer*> pending_;
    bool closed_ = false;
};

}  // namespace platform
