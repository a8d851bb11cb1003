// A Sony PTP/IP camera as the program gets it: the service's camera (the
// adaptable PTP camera with the Sony adapter) against the Sony PTP/IP
// simulator: adapters per protocol version, properties set and stepped, the
// auto-exposure result, touch autofocus, the buffered shot and live view.

#include "SonyPTPTestSupport.h"

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLCameraLiveViewFrame.h"
#include "TarnwellCore/Sony/PTP/SonyPTPAdapter.h"

#include <QImage>

using namespace sonyptptest;
using R = TWLCameraInitiatedTransferRepresentation;

namespace {

// Runs a camera made from the base fixture's service. Tests call start() first and connectCamera()
// second, then use advanceUntil() to mix real waiting with moved time, because the polling they
// check runs on the moved clock.
class SonyPTPCameraTest : public SonyPTPTest {
protected:
    // Waits for the disconnect, since the callback writes to a local flag, and drops the camera
    // before the base fixture takes down what it talks to. The null check matters: a test may call
    // this itself, and then it runs a second time with no camera.
    void TearDown() override {
        if (camera && camera->connected()) {
            bool done = false;
            camera->disconnect([&](const auto&) { done = true; }, nullptr);
            testsupport::spinUntil([&] { return done; }, 5000);
        }
        camera.reset();
        SonyPTPTest::TearDown();
    }
    // Gives 0 on success, the error's code on failure, and -1 when there is no camera or no answer
    // in time. Tests can therefore assert on a single number.
    int connectCamera() {
        camera = std::dynamic_pointer_cast<AdaptablePTPCamera>(service->createCamera());
        EXPECT_TRUE(camera);
        if (!camera) return -1;
        std::optional<int> result;
        camera->connectWithAuthenticationRequestCallback(nullptr, nullptr,
                                                         [&](const auto& e, const auto&) { result = e ? e->code : 0; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 15000));
        return result.value_or(-1);
    }
    // Null when the camera has an adapter of another type. The camera itself must exist, so call
    // this only after connectCamera().
    std::shared_ptr<SonyPTPAdapter> sonyAdapter() const {
        return std::dynamic_pointer_cast<SonyPTPAdapter>(camera->ptpAdapter());
    }
    // Tries the condition before each step, so one that already holds moves no time. With the
    // defaults a condition that stays false moves the clock by 200 * 0.1 = 20 s.
    bool advanceUntil(const std::function<bool()>& condition, double step = 0.1, int limit = 200) {
        // Each step gives the camera, its queues and the simulator a moment
        // (a bound, not a wait for something not to happen) before time moves.
        for (int i = 0; i < limit; ++i) {
            if (testsupport::spinUntil(condition, 50)) return true;
            advance(step);
        }
        // One longer wait with the clock standing still, for work that the last step started but
        // did not finish.
        return testsupport::spinUntil(condition, 5000);
    }
    std::shared_ptr<TWLCameraProperty> property(TWLPropertyIdentifier id) { return camera->propertyWithIdentifier(id); }

    // Shared with the delivery, which may run until the stream has ended.
    struct Delivered {
        // Guards last alone. The two atomics can be polled from the test without it.
        std::mutex lock;
        std::shared_ptr<TWLCameraLiveViewFrame> last;
        std::atomic<int> frames{0};
        std::atomic<bool> ended{false};
    };
    // Both callbacks hold their own reference to the shared state, so a frame that arrives after
    // the test body has returned still writes to live memory.
    std::shared_ptr<Delivered> beginLiveView() {
        auto delivered = std::make_shared<Delivered>();
        camera->beginLiveViewStreamWithDelivery(
            [delivered](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
                {
                    std::lock_guard guard(delivered->lock);
                    delivered->last = frame;
                }
                // Counted after the frame is stored, so a test that sees a count of 1 or more
                // finds last already assigned. The lock is released before ready(), because a next
                // frame delivered from inside that call would otherwise block on the same mutex.
                ++delivered->frames;
                ready();
            },
            nullptr, {}, [delivered](auto, const auto&) { delivered->ended = true; });
        return delivered;
    }

    std::shared_ptr<AdaptablePTPCamera> camera;
};

}  // namespace

TEST_F(SonyPTPCameraTest, AdapterFollowsTheProtocolVersion) {
    struct Row {
        quint16 version;
        SonyConnectionVersion adapterVersion;
        bool properties;
    };
    // The version is matched exactly: 250 lies between two known versions but gets the unknown
    // adapter, as 100 does. Both still connect with 0 and differ only in having no ISO value.
    for (const Row& r : {Row{100, SonyConnectionVersion::unknown, false}, Row{200, SonyConnectionVersion::rcp2, true},
                         Row{250, SonyConnectionVersion::unknown, false}, Row{300, SonyConnectionVersion::rcp3, true}}) {
        SCOPED_TRACE(r.version);
        ASSERT_NO_FATAL_FAILURE(start(Simulator::a7sIII(r.version)));
        ASSERT_EQ(connectCamera(), 0);
        ASSERT_TRUE(sonyAdapter());
        EXPECT_EQ(sonyAdapter()->version(), r.adapterVersion);
        EXPECT_EQ(sonyAdapter()->mode(), SonyPTPAdapter::Mode::pcRemote);
        // A missing property and a property without a value count the same here, so the row needs
        // just one flag.
        const auto iso = property(TWLPropertyIdentifier::ISOSpeed);
        EXPECT_EQ(iso && iso->currentValue(), r.properties);
        if (r.properties) {
            ASSERT_TRUE(property(TWLPropertyIdentifier::ImageQuality));
            EXPECT_EQ(property(TWLPropertyIdentifier::BatteryLevel)->currentValue()->commonValue(), 200);
            EXPECT_EQ(property(TWLPropertyIdentifier::BatteryLevel)->currentValue()->localizedDisplayValue(), "80%");
        }
        // Ends the round by hand so that the next start() does not meet the previous camera. The
        // framework calls TearDown() once more after the last row.
        TearDown();
        outcomes.clear();
    }
}

TEST_F(SonyPTPCameraTest, SetAndStepProperties) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(connectCamera(), 0);
    auto iso = property(TWLPropertyIdentifier::ISOSpeed);
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->currentValue()->localizedDisplayValue(), "100");
    EXPECT_EQ(iso->valueSetType(), TWLPropertyValueSetType::Enumeration);
    const auto values = iso->validSettableValues();
    ASSERT_EQ(values.size(), 5);
    // The value to set is taken from the property's own list by its display text, instead of being
    // built by the test. The check on the next line must come before the iterator is dereferenced.
    const auto it = std::find_if(values.begin(), values.end(), [](const auto& v) { return v->localizedDisplayValue() == "400"; });
    ASSERT_NE(it, values.end());
    std::optional<int> outcome;
    iso->setValue(*it, [&](const auto& e) { outcome = e ? e->code : 0; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, 0);
    EXPECT_TRUE(simulator->writes().contains(std::pair<quint16, QVariant>{0xD21E, QVariant::fromValue(quint32(400))}));
    // The callback's success and the new current value are separate events, so the value gets its
    // own wait with time moving.
    ASSERT_TRUE(advanceUntil([&] { return iso->currentValue()->localizedDisplayValue() == "400"; }));
    EXPECT_EQ(property(TWLPropertyIdentifier::VideoISOSpeed)->currentValue()->localizedDisplayValue(), "400");

    auto bias = property(TWLPropertyIdentifier::ExposureCompensation);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->valueSetType(), TWLPropertyValueSetType::Stepping);
    outcome.reset();
    // The step leaves as a relative control: the simulator receives +1, not the new value. Its
    // property then reaches 300, which shows that the step was applied on the camera's side.
    bias->incrementValue([&](const auto& e) { outcome = e ? e->code : 0; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, 0);
    EXPECT_TRUE(simulator->controls().contains(std::pair<quint16, QVariant>{0x5010, QVariant::fromValue(qint8(1))}));
    ASSERT_TRUE(advanceUntil([&] { return simulator->propertyValue(0x5010) == QVariant::fromValue(qint16(300)); }));
}

TEST_F(SonyPTPCameraTest, AutoExposureResultFollowsTheMode) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(connectCamera(), 0);
    // Aperture priority: the camera chooses shutter speed and ISO.
    ASSERT_TRUE(advanceUntil([&] { return camera->autoexposureResult() != nullptr; }));
    // The aperture is set by the user in this mode, so the result leaves it empty and carries just
    // the two values chosen by the camera.
    EXPECT_FALSE(camera->autoexposureResult()->apertureValue);
    EXPECT_TRUE(camera->autoexposureResult()->shutterSpeed);
    EXPECT_TRUE(camera->autoexposureResult()->ISOValue);

}

TEST_F(SonyPTPCameraTest, ShotReachesTheBufferAndIsTransferred) {
    ASSERT_NO_FATAL_FAILURE(start());
    const QByteArray image = Simulator::jpegImage(1200, 800);
    simulator->setShotImage(image);
    ASSERT_EQ(connectCamera(), 0);
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    // Registered before the shutter is released, so an offer that arrives early is not lost.
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered << request; });
    std::optional<int> shot;
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, [&](const auto& e) { shot = e ? e->code : 0; });
    ASSERT_TRUE(advanceUntil([&] { return shot.has_value(); }));
    EXPECT_EQ(*shot, 0);
    // The shutter's completion does not promise that the offer has arrived, so the offer is waited
    // for separately.
    ASSERT_TRUE(advanceUntil([&] { return shot.has_value() && offered.size() == 1; }));
    EXPECT_EQ(*shot, 0);
    auto request = offered.first();
    EXPECT_TRUE(request->executionRequiredToClearBuffer());
    EXPECT_EQ(request->fileNameHint(), "DSC00001.JPG");
    std::shared_ptr<TWLCameraInitiatedTransferResult> result;
    // The error argument is ignored, so a failed transfer shows up as the wait below running out.
    request->executeTransferForRepresentations(R::Original, [&](const auto& r, const auto&) { result = r; });
    ASSERT_TRUE(advanceUntil([&] { return result != nullptr; }));
    EXPECT_EQ(std::static_pointer_cast<AdaptablePTPCameraInitiatedTransferResult>(result)->originalImageData(), image);
    // Version 3 over the network reads the buffer image in parts.
    bool partial = false;
    for (const auto& r : simulator->requests())
        if (r.code == 0x101B && r.params.value(0) == 0xFFFFC001) partial = true;
    EXPECT_TRUE(partial);
    EXPECT_TRUE(simulator->controls().contains(std::pair<quint16, QVariant>{0xD2C2, QVariant::fromValue(quint16(2))}));
}

TEST_F(SonyPTPCameraTest, PolledLiveViewFrames) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(connectCamera(), 0);
    const auto delivered = beginLiveView();
    // Half the default step and twice the count give the same 20 s of moved time in finer steps.
    ASSERT_TRUE(advanceUntil([&] { return delivered->frames >= 2; }, 0.05, 400));
    {
        // Live view is still running, so last may be replaced while these lines read it.
        std::lock_guard guard(delivered->lock);
        ASSERT_TRUE(delivered->last);
        EXPECT_EQ(delivered->last->rawPixelSize(), QSizeF(640, 480));
        ASSERT_EQ(delivered->last->afAreas().size(), 1);
        // The area is centred in the frame: 288 + 64 / 2 = 320 and 216 + 48 / 2 = 240, half of 640
        // by 480.
        EXPECT_EQ(delivered->last->afAreas()[0]->rect(), QRectF(288, 216, 64, 48));
    }

    // Touch autofocus while live view runs, at a point outside the allowed area.
    ASSERT_TRUE(camera->supportsTouchAF());
    std::optional<int> outcome;
    camera->touchAFAtPoint(QPointF(700, -5), [&](const auto& e) { outcome = e ? e->code : 0; });
    ASSERT_TRUE(advanceUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, 0);
    // The point is pulled into the allowed area before it is sent: x 700 becomes 576 and y -5
    // becomes 48. Both share one 32-bit value, x in the high half and y in the low half, so 576 *
    // 65536 + 48 = 37748784.
    EXPECT_TRUE(simulator->controls().contains(std::pair<quint16, QVariant>{0xD2DC, QVariant::fromValue(quint32((576u << 16) | 48u))}));
    camera->endLiveViewStream();
    EXPECT_TRUE(advanceUntil([&] { return delivered->ended.load(); }));
}

TEST_F(SonyPTPCameraTest, StreamedLiveViewInSmartphoneMode) {
    auto profile = Simulator::a7sIII();
    profile.streamsLiveView = true;
    ASSERT_NO_FATAL_FAILURE(start(profile));
    // The lambda returns true when resolving failed. It runs before the connection because the
    // live view address comes from the service's metadata.
    ASSERT_FALSE([&] {
        bool done = false;
        std::optional<platform::Error> error;
        service->resolveMetadata([&](const auto&, const auto& e) { done = true, error = e; }, platform::DispatchQueue::main());
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
        return error.has_value();
    }());
    ASSERT_TRUE(service->liveViewUrl());
    ASSERT_EQ(connectCamera(), 0);
    // The same camera profile without streamed live view comes up as pcRemote in the protocol
    // version test.
    EXPECT_EQ(sonyAdapter()->mode(), SonyPTPAdapter::Mode::smartphoneControl);
    const auto delivered = beginLiveView();
    ASSERT_TRUE(advanceUntil([&] { return delivered->frames >= 2; }, 0.05, 400));
    {
        std::lock_guard guard(delivered->lock);
        EXPECT_EQ(delivered->last->afAreas().size(), 1);
        EXPECT_EQ(delivered->last->rawPixelSize(), QSizeF(640, 480));
    }
    // Frames came from the stream, not from GetObject polls.
    for (const auto& r : simulator->requests()) EXPECT_FALSE(r.code == 0x1009 && r.params.value(0) == 0xFFFFC002);
    camera->endLiveViewStream();
    EXPECT_TRUE(advanceUntil([&] { return delivered->ended.load(); }));
}
