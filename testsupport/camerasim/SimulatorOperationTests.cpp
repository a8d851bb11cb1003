// Every operation a simulated camera lists in its DeviceInfo is answered
// (with anything but "Operation Not Supported"), as a real body answers what
// it lists; the Fujifilm camera, whose DeviceInfo over Wi-Fi is empty,
// describes and reads every property of its capability records.

#include "testsupport/TestEnvironment.h"
#include "testsupport/camerasim/SimulatedCameras.h"
#include "testsupport/ptpip/PTPIPBytes.h"
#include "testsupport/usbptp/PTPResponder.h"

#include <gtest/gtest.h>

namespace {

using testsupport::PTPResponder;
using testsupport::ptpip::readU16;
using testsupport::ptpip::readU32;

constexpr uint16_t operationNotSupported = 0x2005;

// The operations of a DeviceInfo dataset; none when it is too short.
std::optional<QList<uint16_t>> listedOperations(const QByteArray& info) {
    qsizetype at = 8;  // standard version, vendor extension id and version
    if (info.size() < at + 1) return std::nullopt;
    at += 1 + 2 * qsizetype(uchar(info[at]));  // vendor extension description
    at += 2;                                    // functional mode
    if (info.size() < at + 4) return std::nullopt;
    const uint32_t count = readU32(info, at);
    at += 4;
    if (info.size() < at + 2 * qsizetype(count)) return std::nullopt;
    QList<uint16_t> codes;
    for (uint32_t i = 0; i < count; ++i) codes.append(readU16(info, at + 2 * i));
    return codes;
}

PTPResponder::Reply ask(PTPResponder& camera, uint16_t code, QList<uint32_t> params = {}, QByteArray dataOut = {}) {
    static uint32_t transaction = 100;
    PTPResponder::Request request;
    request.code = code;
    request.transactionId = ++transaction;
    request.params = std::move(params);
    request.hasDataOut = !dataOut.isEmpty();
    request.dataOut = std::move(dataOut);
    return camera.respond(request);
}

// A started camera of the profile with two files on its card, in a session.
std::unique_ptr<testsupport::SimulatedCamera> startCamera(const char* profile, QString* why) {
    testsupport::SimulatedCameraOptions options;
    options.address = QStringLiteral("127.0.0.2");
    options.cardFiles = {{QStringLiteral("IMG_0001.JPG"), QByteArray(3000, 'j')},
                         {QStringLiteral("MVI_0002.MOV"), QByteArray(5000, 'm')}};
    auto camera = testsupport::startSimulatedCamera(QLatin1String(profile), options, why);
    if (camera && camera->ptpResponder()) ask(*camera->ptpResponder(), 0x1002, {1});
    return camera;
}

bool ownNetwork() { return qEnvironmentVariableIsSet("TOLVA_TEST_NETWORK_ENTERED"); }
constexpr const char* sharedNetwork = "no network namespace of its own: the camera's fixed ports would be shared";

// A fixture with one camera of `profile` running, in the test's own network.
template <class Base>
class WithCamera : public Base {
protected:
    void start(const char* profile) {
        if (!ownNetwork()) GTEST_SKIP() << sharedNetwork;
        QString why;
        camera_ = startCamera(profile, &why);
        ASSERT_TRUE(camera_) << why.toStdString();
        ASSERT_TRUE(camera_->ptpResponder());
    }

    testsupport::TestEnvironment environment_{testsupport::TestEnvironment::Time::real};
    std::unique_ptr<testsupport::SimulatedCamera> camera_;
};

class SimulatorOperations : public WithCamera<::testing::TestWithParam<const char*>> {
protected:
    void SetUp() override { start(GetParam()); }
};
class FujifilmOperations : public WithCamera<::testing::Test> {
protected:
    void SetUp() override { start("fujifilm"); }
};
class NikonOperations : public WithCamera<::testing::Test> {
protected:
    void SetUp() override { start("nikon"); }
};

TEST_P(SimulatorOperations, AnswersEveryListedOperation) {
    PTPResponder& camera = *camera_->ptpResponder();
    const PTPResponder::Reply info = ask(camera, 0x1001);
    ASSERT_EQ(info.code, 0x2001);
    ASSERT_TRUE(info.dataIn);
    const auto operations = listedOperations(*info.dataIn);
    ASSERT_TRUE(operations) << "the DeviceInfo is cut short";
    QStringList unanswered;
    // A session operation ends the session the others need: it goes last.
    QList<uint16_t> order = *operations;
    std::stable_partition(order.begin(), order.end(), [](uint16_t code) { return code != 0x1003; });
    for (uint16_t code : order)
        if (ask(camera, code, {1, 0, 16}).code == operationNotSupported)
            unanswered << QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0'));
    EXPECT_TRUE(unanswered.isEmpty()) << GetParam() << " lists but does not answer: " << unanswered.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cameras, SimulatorOperations, ::testing::Values("canon", "nikon", "adaptable", "sonyptp"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Over Wi-Fi the camera's DeviceInfo is empty; what it offers are the
// properties of its capability records (0x902B).
TEST_F(FujifilmOperations, DescribesAndReadsEveryPropertyOfItsCapabilities) {
    PTPResponder& camera = *camera_->ptpResponder();
    const PTPResponder::Reply capabilities = ask(camera, 0x902B);
    ASSERT_EQ(capabilities.code, 0x2001);
    ASSERT_TRUE(capabilities.dataIn);
    const QByteArray& records = *capabilities.dataIn;
    ASSERT_GE(records.size(), 4);
    QList<uint16_t> codes;
    for (qsizetype at = 4; at + 6 <= records.size();) {
        const uint32_t length = readU32(records, at);
        ASSERT_GE(length, 6u);
        codes.append(readU16(records, at + 4));
        at += length;
    }
    ASSERT_EQ(uint32_t(codes.size()), readU32(records, 0));
    for (uint16_t code : codes) {
        const PTPResponder::Reply description = ask(camera, 0x1014, {code});
        EXPECT_EQ(description.code, 0x2001) << std::hex << code;
        EXPECT_TRUE(description.dataIn && description.dataIn->size() > 5 && readU16(*description.dataIn, 0) == code)
            << std::hex << code;
        const PTPResponder::Reply value = ask(camera, 0x1015, {code});
        EXPECT_EQ(value.code, 0x2001) << std::hex << code;
        EXPECT_TRUE(value.dataIn && !value.dataIn->isEmpty()) << std::hex << code;
    }
}

// gphoto2's release over Wi-Fi: 0xD208 set to 0x0200 then InitiateCapture
// focuses (AF status 2), set to 0x0304 then InitiateCapture takes the shot.
TEST_F(FujifilmOperations, ShutterControlWritesFocusThenRelease) {
    PTPResponder& camera = *camera_->ptpResponder();
    auto files = [&] { return ask(camera, 0x1015, {0xD401}).dataIn.value_or(QByteArray()); };
    const QByteArray before = files();
    struct Step {
        QByteArray shutter;
        QByteArray autoFocusStatus;
        bool shot;
    };
    const Step steps[] = {{QByteArray::fromHex("0002"), QByteArray::fromHex("0200"), false},
                          {QByteArray::fromHex("0403"), QByteArray::fromHex("0200"), true}};
    int shots = 0;
    for (const Step& step : steps) {
        ASSERT_EQ(ask(camera, 0x1016, {0xD208}, step.shutter).code, 0x2001);
        ASSERT_EQ(ask(camera, 0x100E, {0, 0}).code, 0x2001);
        EXPECT_EQ(ask(camera, 0x1015, {0xD209}).dataIn, step.autoFocusStatus);
        shots += step.shot;
        EXPECT_EQ(readU32(files(), 0), readU32(before, 0) + uint32_t(shots)) << step.shutter.toHex().toStdString();
    }
}

// The Nikon answers with a data phase carry what the camera holds.
TEST_F(NikonOperations, AnswersCarryTheCamerasValues) {
    PTPResponder& camera = *camera_->ptpResponder();
    constexpr uint32_t file = 10;  // the card's first file, 3000 bytes of 'j'
    EXPECT_EQ(ask(camera, 0x1015, {0x500F}).dataIn, QByteArray::fromHex("a000"));  // ISO 160
    EXPECT_EQ(ask(camera, 0x1015, {0x5011}).dataIn->size(), 1 + 2 * 16);          // a string: "20200509T082043"
    EXPECT_EQ(ask(camera, 0x9421, {file}).dataIn, QByteArray::fromHex("b80b000000000000"));
    EXPECT_EQ(ask(camera, 0x9400, {file, 100, 16}).dataIn, QByteArray(16, 'j'));
    EXPECT_EQ(ask(camera, 0x1006, {0x00010001, 0, 0}).params, QList<uint32_t>{3});  // DCIM and two files
    // Live View Status follows live view.
    const std::pair<uint16_t, QByteArray> liveView[] = {
        {0x9201, QByteArray(1, '\1')}, {0x9202, QByteArray(1, '\0')}};
    for (const auto& [operation, status] : liveView) {
        ASSERT_EQ(ask(camera, operation).code, 0x2001);
        EXPECT_EQ(ask(camera, 0x1015, {0xD1A2}).dataIn, status) << std::hex << operation;
    }
    ask(camera, 0x9201);
    const PTPResponder::Reply image = ask(camera, 0x9431);
    ASSERT_EQ(image.code, 0x2001);
    EXPECT_EQ(image.dataIn, ask(camera, 0x9203).dataIn);
}

}  // namespace
