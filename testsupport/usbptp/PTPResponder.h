#pragma once
// The camera's end of PTP, independent of framing: one operation in, one
// answer out, scripted per operation code, with the ways a camera
// misbehaves. Both framings drive it: USB containers (USBPTPSimulatorPipe)
// and PTP/IP (PTPIPCameraSimulator, whose vendor profiles override handle()).

#include "platform/foundation/Clock.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace testsupport {

class PTPResponder {
public:
    // One operation as the camera received it.
    struct Request {
        uint16_t code = 0;
        uint32_t transactionId = 0;
        QList<uint32_t> params;
        uint32_t dataPhase = 1;        // PTP/IP: the request's data-phase indicator
        bool hasDataOut = false;
        uint64_t announcedLength = 0;  // PTP/IP: from the Start Data of a data-out phase
        QByteArray dataOut;
    };

    // The camera's answer, and how to misbehave while giving it.
    struct Reply {
        uint16_t code = 0x2001;
        QList<uint32_t> params;
        std::optional<QByteArray> dataIn;
        platform::Clock::Duration delay{0};  // answer once the Clock has moved on this far
        bool silent = false;                 // never answer
        std::optional<QByteArray> raw;       // send these bytes instead of the answer
        std::optional<qsizetype> dropAfterDataBytes;  // the camera goes away inside the data-in phase
        std::optional<qsizetype> shortDataBy;         // USB: the data container announces this many bytes more
        bool endDataCarriesLastChunk = true;          // PTP/IP: false sends only Data packets, then an empty End Data

        static Reply ok(QList<uint32_t> params = {}) {
            Reply r;
            r.params = std::move(params);
            return r;
        }
        static Reply silence() {
            Reply r;
            r.silent = true;
            return r;
        }
        static Reply withCode(uint16_t code) {
            Reply r;
            r.code = code;
            return r;
        }
        static Reply withData(QByteArray data, uint16_t code = 0x2001) {
            Reply r;
            r.code = code;
            r.dataIn = std::move(data);
            return r;
        }
    };
    using Handler = std::function<Reply(const Request&)>;

    virtual ~PTPResponder() = default;

    // Scripted answers per operation code (thread-safe).
    void setHandler(uint16_t code, Handler handler);

    // Answers a request (handle()); record() makes it visible in
    // requests(), which a framing calls once the answer is on its way, so
    // that a test seeing a request also sees its answer scheduled.
    Reply respond(const Request& request) { return handle(request); }
    void record(const Request& request);

    QList<Request> requests() const;
    bool sessionOpen() const;
    uint32_t sessionId() const;  // the OpenSession parameter of the open session
    virtual void clearRecords();

protected:
    // The default: the handler set for the code, else OpenSession and
    // CloseSession answer OK and any other code 0x2005. An OpenSession or
    // CloseSession answered OK opens or closes the session. With strict
    // sessions (the default) a second OpenSession answers 0x201E and a
    // CloseSession without a session 0x2003.
    virtual Reply handle(const Request& request);
    void setStrictSessions(bool strict);

private:
    mutable std::mutex mutex_;
    std::map<uint16_t, Handler> handlers_;
    QList<Request> requests_;
    bool strictSessions_ = true;
    bool sessionOpen_ = false;
    uint32_t sessionId_ = 0;
};

}  // namespace testsupport
