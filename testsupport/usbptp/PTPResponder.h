#pragma once
// The camera's end of PTP, independent of framing: one operation in, one
// answer out, scripted per operation code, with the ways a camera
// misbehaves. A framing (USB containers here) drives it.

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
        bool hasDataOut = false;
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
        std::optional<qsizetype> shortDataBy;          // the data container announces this many bytes more
        std::optional<qsizetype> unplugAfterDataBytes;  // the camera goes away inside the data-in phase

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
    void clearRecords();

protected:
    // The default: the handler set for the code; OpenSession and
    // CloseSession answer OK (0x201E when a session is already open) and
    // track the session; any other code answers 0x2005.
    virtual Reply handle(const Request& request);

private:
    mutable std::mutex mutex_;
    std::map<uint16_t, Handler> handlers_;
    QList<Request> requests_;
    bool sessionOpen_ = false;
};

}  // namespace testsupport
