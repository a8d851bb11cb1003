#pragma once
// A USB still-image camera in process: a UsbPtpPipe whose far end is a
// PTPResponder, framed in USB containers (command, data, response, event).
// Bulk-in reads end at container ends; answers can be late (on the Clock),
// silent, malformed or short; the camera can be unplugged at any point.

#include "platform/devices/UsbPtpPipe.h"
#include "platform/foundation/DispatchQueue.h"
#include "testsupport/usbptp/PTPResponder.h"

#include <QByteArray>
#include <QList>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace testsupport {

// The command container of an operation, as a host sends it.
QByteArray usbCommandContainer(uint16_t code, uint32_t transactionId, const QList<uint32_t>& params = {});

class USBPTPSimulatorPipe : public platform::UsbPtpPipe, public std::enable_shared_from_this<USBPTPSimulatorPipe> {
public:
    struct ClassRequest {
        quint8 request = 0;
        QByteArray dataOut;
    };

    static std::shared_ptr<USBPTPSimulatorPipe> create(std::shared_ptr<PTPResponder> responder);
    ~USBPTPSimulatorPipe() override;

    PTPResponder& responder() const { return *responder_; }

    // An event container on the interrupt endpoint.
    void sendEvent(uint16_t code, const QList<uint32_t>& params = {});
    void sendRawEvent(const QByteArray& bytes);
    // The camera goes away: every transfer, pending or later, ends with NoDevice.
    void unplug();

    QList<ClassRequest> classRequests() const;
    QList<Endpoint> clearedHalts() const;
    // A bulk-in read is pending with nothing to serve: the host waits.
    bool hostIsWaitingForBulkIn() const;
    // Transaction ids of the command containers, in order.
    QList<uint32_t> wireTransactionIds() const;

    void bulkOut(QByteArray bytes, Done done) override;
    void bulkIn(qsizetype maxLength, Done done) override;
    void interruptIn(qsizetype maxLength, Done done) override;
    void classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) override;
    void clearHalt(Endpoint endpoint, Done done) override;
    void cancelBulkTransfers() override;
    void close() override;

private:
    struct Pending {
        qsizetype maxLength = 0;
        Done done;
    };
    explicit USBPTPSimulatorPipe(std::shared_ptr<PTPResponder> responder);
    // The rest run under mutex_.
    void answerCommand();
    void enqueueAnswer(const PTPResponder::Request& request, const PTPResponder::Reply& reply);
    void serve();
    void post(Done done, Status status, QByteArray bytes = {});
    std::optional<Status> refusal() const;

    std::shared_ptr<PTPResponder> responder_;
    platform::DispatchQueuePtr queue_;
    mutable std::mutex mutex_;
    std::optional<PTPResponder::Request> command_;  // received, not yet answered
    std::deque<QByteArray> out_;                    // bulk-in pieces, one container (or raw piece) each
    qsizetype served_ = 0;                          // bytes of out_.front() already read
    std::optional<qsizetype> unplugAfter_;          // bytes of out_ to serve before going away
    std::optional<Pending> bulkIn_;
    std::deque<QByteArray> events_;
    std::optional<Pending> interrupt_;
    quint64 generation_ = 0;  // answers scheduled before a cancel are dropped
    bool unplugged_ = false;
    bool closed_ = false;
    QList<ClassRequest> classRequests_;
    QList<Endpoint> clearedHalts_;
    QList<uint32_t> wireIds_;
};

}  // namespace testsupport
