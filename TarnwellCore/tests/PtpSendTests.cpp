// Typed commands through a real PTP/IP transport to the loopback camera
// simulator: responses with parameters and data, data-out phases, response
// codes handed over unchanged, and the refusals that send nothing.

#include "PtpTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/PTPMessage.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace TarnwellCore;
using namespace TarnwellCore::PTP;
using testsupport::PTPIPCameraSimulator;

namespace {

// Sends a table of typed PTP messages through send() to a loopback simulator and compares the
// response, the error code and the number of requests the simulator recorded. The handlers and the
// connection serve all rows, so the simulator's records are cleared before each one. Completions
// arrive on a serial queue while the test thread spins, which is why the result and the queue flag
// are shared under a mutex. The transport is disconnected at the end on its own queue.
TEST(PTPSend, TypedCommandsThroughAPTPIPTransport) {
    PTPIPCameraSimulator sim;
    sim.setHandler(0x1001, [](const auto&) { return PTPIPCameraSimulator::Reply::withData(hex("CAFE")); });
    sim.setHandler(0x1008, [](const PTPIPCameraSimulator::Request& r) {
        // The sum shows that both parameters arrived in one request: 5 and 6 come back as the
        // single response parameter 11.
        return PTPIPCameraSimulator::Reply::ok({r.params.value(0) + r.params.value(1)});
    });
    sim.setHandler(0x100D, [](const auto&) { return PTPIPCameraSimulator::Reply::ok(); });
    const auto transport = std::make_shared<testsupport::PTPIPTestTransport>(sim.host(), sim.port());
    ASSERT_EQ(transport->connectAndWait(), std::nullopt);
    const auto queue = platform::DispatchQueue::serial("ptp-send-test");

    const struct {
        const char* name;
        Message<OperationCode> message;
        bool refuseInPreflight;
        // A refusing response code belongs here and not in errorCode: FormatStore has no handler
        // above, so its row expects OperationNotSupported as a response, with error 0.
        std::optional<Message<ResponseCode>> response;
        int errorCode;
        int requestsSeen;
    } cases[] = {
        {"data in", {MessageType::command, PTPOperationCodeGetDeviceInfo, {}, {}}, false,
         Message<ResponseCode>{MessageType::response, PTPResponseCodeOK, {}, hex("CAFE")}, 0, 1},
        {"parameters", {MessageType::command, PTPOperationCodeGetObjectInfo, {5, 6}, {}}, false,
         Message<ResponseCode>{MessageType::response, PTPResponseCodeOK, {11}, std::nullopt}, 0, 1},
        {"data out", {MessageType::command, PTPOperationCodeSendObject, {}, hex("0102")}, false,
         Message<ResponseCode>{MessageType::response, PTPResponseCodeOK, {}, std::nullopt}, 0, 1},
        {"response code passed on", {MessageType::command, PTPOperationCodeFormatStore, {}, {}}, false,
         Message<ResponseCode>{MessageType::response, PTPResponseCodeOperationNotSupported, {}, std::nullopt}, 0, 1},
        {"not a command", {MessageType::event, PTPOperationCodeGetDeviceInfo, {}, {}}, false, std::nullopt,
         rawValue(TWLErrorCode::InvalidInput), 0},
        {"refused by preflight", {MessageType::command, PTPOperationCodeGetDeviceInfo, {}, {}}, true, std::nullopt,
         rawValue(TWLErrorCode::CancelledByUser), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearRecords();
        std::mutex lock;
        std::optional<ResponseResult> result;
        bool onQueue = false;
        send(transport, c.message, c.refuseInPreflight ? std::function<bool()>([] { return false; }) : nullptr,
             [&](const ResponseResult& r) {
                 std::lock_guard<std::mutex> guard(lock);
                 onQueue = queue->isCurrent();
                 result = r;
             },
             queue);
        // The lock is taken for each poll and released in between, so the completion can get in to
        // write the result.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            std::lock_guard<std::mutex> guard(lock);
            return result.has_value();
        }));
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(onQueue);
        EXPECT_EQ(result->response, c.response);
        EXPECT_EQ(result->error ? result->error->code : 0, c.errorCode);
        // Both error rows expect 0 here: a message of the wrong type and a refused preflight must
        // fail before anything reaches the simulator.
        EXPECT_EQ(sim.requests().size(), c.requestsSeen);
        if (c.requestsSeen) {
            EXPECT_EQ(sim.requests()[0].params, c.message.parameters);
            // A command without a payload is expected to show up as empty data, so nullopt is
            // mapped to an empty array before comparing.
            EXPECT_EQ(sim.requests()[0].dataOut, c.message.dataPhasePayload.value_or(QByteArray()));
        }
    }
    transport->transportQueue()->sync([&] { transport->disconnectFromHost(nullptr, nullptr); });
}

}  // namespace
