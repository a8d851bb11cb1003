#pragma once
// The USB transfer level of a still-image (PTP) camera: bulk out, bulk in,
// interrupt in, the class requests of the still-image class and clear-halt.
// Transfers are asynchronous; each answers once, on any thread.

#include <QByteArray>
#include <functional>

namespace platform {

class UsbPtpPipe {
public:
    enum class Status { Ok, Stall, NoDevice, Cancelled, Overflow, Error };
    enum class Endpoint { BulkOut, BulkIn, InterruptIn };
    // Still-image class requests.
    static constexpr quint8 cancelRequest = 0x64;
    static constexpr quint8 deviceResetRequest = 0x66;
    static constexpr quint8 getDeviceStatusRequest = 0x67;

    using Done = std::function<void(Status status, QByteArray bytes)>;

    virtual ~UsbPtpPipe() = default;

    // One transfer, ended by a short packet: a zero-length one follows bytes
    // that fill whole packets.
    virtual void bulkOut(QByteArray bytes, Done done) = 0;
    // Answers with at most maxLength bytes, ending at the end of a container.
    virtual void bulkIn(qsizetype maxLength, Done done) = 0;
    virtual void interruptIn(qsizetype maxLength, Done done) = 0;
    // A class request to the interface: data out for Cancel, data in (up to
    // inLength bytes) for Get Device Status.
    virtual void classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) = 0;
    virtual void clearHalt(Endpoint endpoint, Done done) = 0;
    // Ends every pending bulk transfer with Cancelled.
    virtual void cancelBulkTransfers() = 0;
    // Ends every transfer with Cancelled and lets the device go.
    virtual void close() = 0;
};

}  // namespace platform
