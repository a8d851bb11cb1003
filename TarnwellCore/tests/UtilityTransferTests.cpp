// Camera-initiated HTTP transfers against a loopback HTTP camera.

#include "ImageFixtures.h"
#include "TestCamera.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLCameraInitiatedTransferPreviewResult.h"
#include "TarnwellCore/UtilityHelpers/TWLHTTPCameraInitiatedTransfer.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>
#include "LoopbackHttpServer.h"

#include <QTemporaryDir>
#include <atomic>
#include <thread>

using namespace TarnwellCore;
using R = TWLCameraInitiatedTransferRepresentation;

namespace {

// A simulated camera that reports whatever request the test puts in last, so a test can make a
// request current or stale at will.
class HTTPCamera : public testcam::StateCamera, public TWLHTTPCameraInitiatedTransferSourceCamera {
public:
    std::shared_ptr<TWLCameraInitiatedTransferRequest> last;
    std::shared_ptr<TWLCameraInitiatedTransferRequest> lastInitiatedTransfer() const override { return last; }
};

class CameraServer : public testhttp::LoopbackHttpServer {
public:
    // Atomic because the handler runs on a server thread while the test reads it. Only requests
    // for img.jpg are counted.
    std::atomic<int> imageRequests{0};
    // Routes are registered before start, and jpeg_ is already built when the constructor body
    // runs, so the first request finds both ready.
    explicit CameraServer(QByteArray jpeg) : LoopbackHttpServer("127.0.0.72"), jpeg_(jpeg.toStdString()) {
        auto& routes = server();
        routes.Get("/DCIM/img.jpg", [this](const httplib::Request&, httplib::Response& res) {
            ++imageRequests;
            // The delay holds the first download open so that a second call can join it. With an
            // instant answer the transfer might be over before the test looks for InProgress.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res.set_content(jpeg_, "image/jpeg");
        });
        routes.Get("/DCIM/empty.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/jpeg"); });
        start();
    }
    // Stopped before jpeg_ goes, which its handler reads.
    ~CameraServer() { server().stop(); }

private:
    std::string jpeg_;
};

struct Outcome {
    std::shared_ptr<TWLCameraInitiatedTransferResult> result;
    std::optional<platform::Error> error;
    bool onItsQueue = false;
    bool done = false;
};

// The completion keeps o by reference, so the Outcome must outlive it. Pass the same queue here as
// to the transfer: isCurrent is asked inside the callback, the one place where it tells which
// queue ran it.
TWLCameraInitiatedTransferRequest::Completion record(Outcome& o, platform::DispatchQueuePtr queue) {
    return [&o, queue](const auto& result, const auto& error) {
        o.result = result;
        o.error = error;
        o.onItsQueue = queue->isCurrent();
        o.done = true;
    };
}

// Also makes the new request the camera's last one; without that it would be refused like the
// stale case in FailuresAndRefusals.
std::shared_ptr<TWLHTTPCameraInitiatedTransfer> transfer(const std::shared_ptr<HTTPCamera>& camera, const QUrl& url,
                                                         uint64_t orientation = 0) {
    auto t = TWLHTTPCameraInitiatedTransfer::create(url, "IMG_0001.JPG", camera, orientation);
    camera->last = t;
    return t;
}

}  // namespace

TEST(HTTPCameraInitiatedTransfer, JoinedCallsShareOneDownloadOnTheirOwnQueues) {
    CameraServer server(fixtures::jpeg(64, 48));
    auto camera = std::make_shared<HTTPCamera>();
    auto request = transfer(camera, server.url("/DCIM/img.jpg"), 6);
    const auto main = platform::DispatchQueue::main();
    // A second queue besides main shows that a joined call is answered on its own queue, not on
    // that of the call that started the download.
    const auto other = platform::DispatchQueue::serial("transfer-test");
    Outcome first, second, third;
    request->executeTransferForRepresentations(R::Preview, main, record(first, main));
    EXPECT_EQ(request->transferState(), TWLCameraInitiatedTransferState::InProgress);
    request->executeTransferForRepresentations(R::Preview, other, record(second, other));
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.done && second.done; }));
    EXPECT_EQ(server.imageRequests, 1);
    ASSERT_TRUE(first.result);
    // Compares pointers: both callers must get the same result object, not two equal ones.
    EXPECT_EQ(first.result, second.result);
    EXPECT_TRUE(first.onItsQueue);
    EXPECT_TRUE(second.onItsQueue);
    // Polled rather than checked at once, so the test does not depend on the state changing before
    // the completions run.
    ASSERT_TRUE(testsupport::spinUntil([&] { return request->transferState() == TWLCameraInitiatedTransferState::Complete; }));

    const auto preview = std::dynamic_pointer_cast<TWLCameraInitiatedTransferPreviewResult>(first.result);
    ASSERT_TRUE(preview);
    // The orientation 6 given to transfer must be readable from the header of the preview's JPEG
    // bytes.
    EXPECT_EQ(TWLRAWImageDescription::metadataInJPEGHeader(preview->previewData())->value(ImagePropertyKeys::Orientation).toInt(), 6);
    EXPECT_EQ(preview->fileNameHint(), "IMG_0001.JPG");

    // Later calls get the held result without a download.
    request->executeTransferForRepresentations(R::Preview, main, record(third, main));
    ASSERT_TRUE(testsupport::spinUntil([&] { return third.done; }));
    EXPECT_EQ(third.result, first.result);
    EXPECT_EQ(server.imageRequests, 1);

    // The result writes its file into a folder it creates.
    QTemporaryDir dir;
    // The outer optional tells whether the callback has run, the inner one holds its error. After
    // a successful write, written has a value and *written is empty.
    std::optional<std::optional<platform::Error>> written;
    preview->writeRepresentation(R::Preview, QUrl::fromLocalFile(dir.filePath("a/b/IMG_0001.JPG")), [&](const auto& e) { written = e; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return written.has_value(); }));
    EXPECT_FALSE(*written);
    EXPECT_EQ(QFileInfo(dir.filePath("a/b/IMG_0001.JPG")).size(), preview->previewData().size());
}

TEST(HTTPCameraInitiatedTransfer, FailuresAndRefusals) {
    CameraServer server(fixtures::jpeg(8, 8));
    auto camera = std::make_shared<HTTPCamera>();
    const auto main = platform::DispatchQueue::main();
    struct Case {
        const char* name;
        QString path;
        R representation;
        bool stale;
        int code;
    };
    // Takes the expected code from the library's own mapping. No route exists for none.jpg, so the
    // server itself answers 404.
    const int http404 = TWLError::errorWithCameraResponseCode(404, TWLErrorCameraDomain::HTTP).code;
    const Case cases[] = {
        {"empty body", "/DCIM/empty.jpg", R::Preview, false, rawValue(TWLErrorCode::GenericProtocolFailure)},
        {"not found", "/DCIM/none.jpg", R::Preview, false, http404},
        {"original asked for", "/DCIM/img.jpg", R::Original, false, rawValue(TWLErrorCode::InvalidInput)},
        {"no longer the camera's last", "/DCIM/img.jpg", R::Preview, true, rawValue(TWLErrorCode::NotAvailable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = transfer(camera, server.url(c.path));
        // The local request keeps the transfer alive, so this case tests the camera's changed
        // answer, not a destroyed object. Each pass sets last anew through transfer.
        if (c.stale) camera->last = nullptr;
        Outcome o;
        request->executeTransferForRepresentations(c.representation, main, record(o, main));
        ASSERT_TRUE(testsupport::spinUntil([&] { return o.done; }));
        EXPECT_FALSE(o.result);
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->code, c.code);
    }
    // Both cases aimed at img.jpg must be refused before any download; the other two use paths
    // that this counter does not see.
    EXPECT_EQ(server.imageRequests, 0);
}
