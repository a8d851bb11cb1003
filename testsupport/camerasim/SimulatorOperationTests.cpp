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

PTPResponder::Reply ask(PTPResponder& camera, uint16_t code, QList<uint32_t> params = {}) {
    static uint32_t transaction = 100;
    PTPResponder::Request request;
    request.code = code;
    request.transactionId = ++transaction;
    request.params = std::move(params);
    return camera.respond(request);
}

class SimulatorOperations : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("TOLVA_TEST_NETWORK_ENTERED"))
            GTEST_SKIP() << "no network namespace of its own: the camera's fixed ports would be shared";
        testsupport::SimulatedCameraOptions options;
        options.address = QStringLiteral("127.0.0.2");
        options.cardFiles = {{QStringLiteral("IMG_0001.JPG"), QByteArray(3000, 'j')},
                             {QStringLiteral("MVI_0002.MOV"), QByteArray(5000, 'm')}};
        QString why;
        camera_ = testsupport::startSimulatedCamera(QLatin1String(GetParam()), options, &why);
        ASSERT_TRUE(camera_) << why.toStdString();
        ASSERT_TRUE(camera_->ptpResponder());
        ASSERT_EQ(ask(*camera_->ptpResponder(), 0x1002, {1}).code, 0x2001);
    }

    testsupport::TestEnvironment environment_{testsupport::TestEnvironment::Time::real};
    std::unique_ptr<testsupport::SimulatedCamera> camera_;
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
TEST(FujifilmOperations, DescribesAndReadsEveryPropertyOfItsCapabilities) {
    if (!qEnvironmentVariableIsSet("TOLVA_TEST_NETWORK_ENTERED"))
        GTEST_SKIP() << "no network namespace of its own: the camera's fixed ports would be shared";
    testsupport::TestEnvironment environment{testsupport::TestEnvironment::Time::real};
    testsupport::SimulatedCameraOptions options;
    options.address = QStringLiteral("127.0.0.2");
    QString why;
    const auto started = testsupport::startSimulatedCamera(QStringLiteral("fujifilm"), options, &why);
    ASSERT_TRUE(started) << why.toStdString();
    PTPResponder& camera = *started->ptpResponder();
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

}  // namespace
