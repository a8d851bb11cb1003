// Movie takes of the built-in camera on the synthetic camera.

#include "CaptureTestSupport.h"
#include "capture/VideoRecorder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace capturetest;
using namespace tolva;

namespace {

// Runs movie takes from prep through startRecording to stopRecording and checks the state, file
// and size, or the failure, that each one ends with. Tests get a started camera from
// runningCamera, wait for prep to call back, and pass a completion built by into, whose Result
// they then poll. Work is queued between these steps, so settle runs before a state is read. A
// recorder has to be prepped first, as startRecording on a fresh one leaves it in initialized.
class MovieTest : public CameraTest {
protected:
    // The orientation is static state that outlives the fixture, so a portrait case would
    // otherwise carry over into the next test.
    void TearDown() override {
        DeviceOrientation::reset();
        CameraTest::TearDown();
    }
    std::shared_ptr<AppleCamera> runningCamera() {
        const auto camera = Current::camera();
        if (camera) {
            camera->start(QStringLiteral("movie"));
            settle(camera);
        }
        return camera;
    }
    static bool prep(const std::shared_ptr<VideoRecorder>& recorder, const std::shared_ptr<AppleCamera>& camera) {
        // The flag is shared with the callback because prep may give up after 5 s; a callback that
        // comes later still writes to live memory.
        auto done = std::make_shared<std::atomic<bool>>(false);
        recorder->prep(camera, [done] { *done = true; });
        return testsupport::spinUntil([&] { return done->load(); }, 5000);
    }
    struct Result {
        std::atomic<int> calls{0};
        std::optional<QUrl> url;
        std::optional<QSizeF> size;
    };
    // The completion co-owns the Result, so a late answer has somewhere to go. The atomic calls is
    // raised last: a test that has seen it reach 1 can read url and size, which are not atomic
    // themselves.
    static VideoRecorder::Completion into(const std::shared_ptr<Result>& r) {
        return [r](std::optional<QUrl> url, std::optional<QSizeF> size) {
            r->url = url;
            r->size = size;
            ++r->calls;
        };
    }
};

TEST_F(MovieTest, ATakeYieldsItsFileInTheRecorderFolderWithItsUprightSize) {
    struct Case {
        const char* name;
        int deviceOrientation;
        bool microphone;
        QSizeF size;
    };
    const std::vector<Case> cases = {
        {"landscape, no microphone", 3, false, QSizeF(640, 480)},
        {"portrait, silent microphone", 1, true, QSizeF(480, 640)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every pass, with an empty provider for no microphone, so that no case inherits
        // the provider of the one before.
        CaptureDeviceDiscovery::setAudioProvider(c.microphone ? CaptureDeviceDiscovery::AudioProvider([] { return makeSilentMicrophone(); })
                                                              : CaptureDeviceDiscovery::AudioProvider());
        // Orientation 3 keeps the 640x480 frame as it is, while 1 is upright and swaps the sides
        // to 480x640.
        DeviceOrientation::set(c.deviceOrientation, 3);
        settle();  // the listener hears the change on the main queue
        const auto camera = runningCamera();
        ASSERT_TRUE(camera);
        auto recorder = VideoRecorder::make();
        ASSERT_TRUE(prep(recorder, camera));
        EXPECT_EQ(recorder->state(), VideoRecorder::State::prepped);
        EXPECT_TRUE(camera->session()->isRunning());
        recorder->startRecording(12);
        settle(camera);
        ASSERT_EQ(recorder->state(), VideoRecorder::State::startedRecording);
        EXPECT_EQ(recorder->maxDuration(), 12);
        // The take needs frames to succeed; a stop without any ends in error, as the last recorder
        // of the next test shows.
        for (int i = 0; i < 6; ++i) camera->session()->deliverFrame();
        auto result = std::make_shared<Result>();
        recorder->stopRecording(into(result));
        ASSERT_TRUE(testsupport::spinUntil([&] { return result->calls == 1; }, 10000));
        EXPECT_EQ(recorder->state(), VideoRecorder::State::doneSuccess);
        ASSERT_TRUE(result->url && result->size);
        const QFileInfo file(result->url->toLocalFile());
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(file.absolutePath(), QDir(recorder->destFolder()).absolutePath());
        EXPECT_EQ(QDir(recorder->destFolder()).dirName(), QStringLiteral("VideoRecorder"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^video-raw--[A-Za-z0-9]{8}\\.mov$")).match(file.fileName()).hasMatch())
            << file.fileName().toStdString();
        EXPECT_EQ(*result->size, c.size);
        // Lets the camera's queued work finish first, so that a microphone removal still under way
        // is not counted as a second input.
        settle(camera);
        const auto inputs = camera->session()->inputs();
        EXPECT_EQ(inputs.size(), 1u);  // the microphone is gone again
        EXPECT_TRUE(camera->session()->isRunning());
    }
}

TEST_F(MovieTest, EveryStopIsAnsweredAlsoInTheWrongStateOrWithoutAnOutput) {
    const auto camera = runningCamera();
    auto early = VideoRecorder::make();
    early->startRecording(30);  // before prep: nothing
    settle(camera);
    EXPECT_EQ(early->state(), VideoRecorder::State::initialized);

    auto prepped = VideoRecorder::make();
    ASSERT_TRUE(prep(prepped, camera));
    auto result = std::make_shared<Result>();
    prepped->stopRecording(into(result));
    EXPECT_EQ(result->calls, 1);  // at once, with nothing
    EXPECT_FALSE(result->url);
    EXPECT_EQ(prepped->state(), VideoRecorder::State::error);
    settle(camera);

    auto orphan = VideoRecorder::make();
    ASSERT_TRUE(prep(orphan, camera));
    // Only the movie output goes, and only after prep has succeeded, so the failure has to surface
    // in startRecording.
    for (const auto& output : camera->session()->outputs())
        if (std::dynamic_pointer_cast<MovieFileOutput>(output)) camera->session()->removeOutput(output);
    orphan->startRecording(30);
    settle(camera);
    EXPECT_EQ(orphan->state(), VideoRecorder::State::error);
    auto orphanResult = std::make_shared<Result>();
    orphan->stopRecording(into(orphanResult));
    EXPECT_EQ(orphanResult->calls, 1);
    EXPECT_FALSE(orphanResult->url);

    auto empty = VideoRecorder::make();  // stopped before any frame: the output reports an error
    ASSERT_TRUE(prep(empty, camera));
    empty->startRecording(30);
    settle(camera);
    auto emptyResult = std::make_shared<Result>();
    empty->stopRecording(into(emptyResult));
    // Unlike the two stops above, which answer inside the call, this one did start recording, so
    // its answer arrives later and has to be waited for.
    ASSERT_TRUE(testsupport::spinUntil([&] { return emptyResult->calls == 1; }, 10000));
    EXPECT_FALSE(emptyResult->url);
    EXPECT_EQ(empty->state(), VideoRecorder::State::error);
}

}  // namespace
