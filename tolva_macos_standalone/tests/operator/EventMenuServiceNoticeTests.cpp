// The event menu's Online/Offline line over a kiosk's store on a backend
// service (tolva-backend on loopback), offscreen, the network itself being
// there (the online check is answered on loopback): while the service is
// stopped each change kept for it shows in the line at once, and once the
// service is back and has taken them the line is the usual one.
#include "Actions/Core/ActionProcessor.h"
#include "platform/tests/BackendProcess.h"
#include "operator/EventMenuViewController.h"
#include "platform/cloud/RemoteStore.h"
#include "services/Reachability.h"
#include "testsupport/MainLoop.h"
#include "testsupport/http/LoopbackHttpServer.h"
#include "tests/widgets/UiTestSupport.h"

#include <QLabel>

using namespace tolva;
using platform::cloud::DocumentWrite;
using platform::cloud::RemoteStore;

class EventMenuServiceNotice : public OffscreenScreenTest {
protected:
    void SetUp() override {
        OffscreenScreenTest::SetUp();
        processor = Actions::ActionProcessor::makeStandard();
        Actions::ActionProcessor::setShared(processor);
    }
    void TearDown() override {
        Actions::ActionProcessor::setShared(nullptr);
        processor.reset();
        OffscreenScreenTest::TearDown();
    }
    std::shared_ptr<Actions::ActionProcessor> processor;
};

TEST_F(EventMenuServiceNotice, SaysHowManyChangesWaitForTheUnreachableServiceAndReturnsToTheUsualLineOnceItTookThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    cloudtest::SignedInService service;
    ASSERT_NO_FATAL_FAILURE(service.start(dir));
    const QString token = service.token;
    const auto store = RemoteStore::open({service.address, "kept-events", service.pin, [token] { return std::optional<QString>(token); }, 10},
                                         dir.filePath("kiosk.sqlite"));
    // The network is there (the online check is answered); only the service may be gone.
    testsupport::LoopbackHttpServer network;
    network.server().Get("/online.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("1", "text/plain");
        res.set_header("Connection", "close");
    });
    ASSERT_TRUE(network.start());
    Reachability::shared().setOnlineTxtURL(QUrl(network.base() + "/online.txt"));
    ASSERT_TRUE(testsupport::spinUntil([] { return Reachability::shared().state() == std::optional<bool>(true); }, 20000));
    auto* menu = new EventMenuViewController(QStringLiteral("ev1"), nullptr);
    root.present(menu, false);
    ASSERT_TRUE(menu->uploadsRemainingLabel);
    const auto lineBecomes = [&](const QString& text) {
        return testsupport::spinUntil([&] { return menu->uploadsRemainingLabel->text() == text; }, 20000);
    };
    const auto put = [&](int n) {
        DocumentWrite w;
        w.data = {{"n", n}, {"owners", QVariantList{service.uid}}};
        return store->queue()->syncResult([&] { return store->write({"events-v1", QStringLiteral("e%1").arg(n)}, w); });
    };
    ASSERT_FALSE(put(0));
    EXPECT_TRUE(lineBecomes("Online. No uploads pending")) << menu->uploadsRemainingLabel->text().toStdString();

    // Each change made while the service is stopped is accepted, kept and counted.
    service.process.kill();
    for (int n = 1; n <= 3; ++n) {
        ASSERT_FALSE(put(n));
        EXPECT_TRUE(lineBecomes(QStringLiteral("Offline, service unreachable. %1 changes wait for the service. No uploads pending").arg(n)))
            << n << ": " << menu->uploadsRemainingLabel->text().toStdString();
    }

    // Back, the service takes them at the next retry; the line is the usual one.
    ASSERT_FALSE(service.process.start(service.arguments).isEmpty());
    advance(RemoteStore::maxReconnectWaitMs / 1000.0);
    EXPECT_TRUE(lineBecomes("Online. No uploads pending")) << menu->uploadsRemainingLabel->text().toStdString();
    EXPECT_EQ(store->queue()->syncResult([&] { return store->pendingWrites(); }), 0);
    menu->dismiss(false);
}
