// The USB camera-device model over the simulator pipe.

#include "platform/devices/CameraDevice.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/usbptp/SimulatedCatalog.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using testsupport::PTPResponder;
using testsupport::spinUntil;
using testsupport::USBPTPSimulatorPipe;

namespace {

QByteArray command(quint16 code, quint32 id, QList<quint32> params = {}) {
    QByteArray b(12 + 4 * params.size(), '\0');
    auto* p = reinterpret_cast<uchar*>(b.data());
    qToLittleEndian(quint32(b.size()), p);
    qToLittleEndian(quint16(1), p + 4);
    qToLittleEndian(code, p + 6);
    qToLittleEndian(id, p + 8);
    for (qsizetype i = 0; i < params.size(); ++i) qToLittleEndian(params[i], p + 12 + 4 * i);
    return b;
}

struct Answer {
    bool done = false;
    QByteArray inData, response;
    std::optional<Error> error;
};

std::shared_ptr<Answer> send(CameraDevice& device, QByteArray cmd, std::optional<QByteArray> out = std::nullopt) {
    auto a = std::make_shared<Answer>();
    device.requestSendPTPCommand(std::move(cmd), std::move(out), [a](const auto& in, const auto& resp, const auto& e) {
        EXPECT_FALSE(a->done) << "answered twice";
        a->inData = in;
        a->response = resp;
        a->error = e;
        a->done = true;
    });
    return a;
}

struct Camera {
    std::shared_ptr<PTPResponder> responder = std::make_shared<PTPResponder>();
    std::shared_ptr<USBPTPSimulatorPipe> pipe = USBPTPSimulatorPipe::create(responder);
    CameraDevicePtr device = CameraDevice::create(QStringLiteral("Simulated"), pipe);
};

struct Removal : CameraDeviceDelegate {
    void didRemoveDevice(CameraDevice&) override { ++removed; }
    int removed = 0;
};

TEST(CameraDevice, OwnTransactionIdsOnTheWireAndDataPhases) {
    testsupport::TestEnvironment env;
    Camera camera;
    camera.responder->setHandler(0x9010, [](const PTPResponder::Request& r) {
        return PTPResponder::Reply::withData(r.dataOut + "!", 0x2001);
    });
    auto first = send(*camera.device, command(0x9010, 1000), QByteArray("hello"));
    auto second = send(*camera.device, command(0x9010, 1000), QByteArray());
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->error);
    EXPECT_EQ(first->inData, QByteArray("hello!"));
    EXPECT_EQ(second->inData, QByteArray("!"));
    // The caller's id comes back in the response; the wire carried 1, 2.
    EXPECT_EQ(first->response.mid(8, 4), QByteArray::fromHex("e8030000"));
    EXPECT_EQ(camera.pipe->wireTransactionIds(), (QList<uint32_t>{1, 2}));
    const auto requests = camera.responder->requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].hasDataOut);
    EXPECT_EQ(requests[0].dataOut, QByteArray("hello"));
}

TEST(CameraDevice, MisbehavingCamerasEndEachCommandOnce) {
    struct Row {
        const char* what;
        PTPResponder::Reply reply;
        double advance;  // Clock seconds before the answer must be there
        int errnoValue;
        bool cancelledOnWire;
    };
    auto withData = [](qsizetype n, auto edit) {
        auto r = PTPResponder::Reply::withData(QByteArray(n, 'x'));
        edit(r);
        return r;
    };
    const Row rows[] = {
        {"silence", PTPResponder::Reply::silence(), 10.0, ETIMEDOUT, true},
        {"a short data phase", withData(3, [](auto& r) { r.shortDataBy = 4; }), 10.0, ETIMEDOUT, true},
        {"a data phase over the cap", withData(64, [](auto&) {}), 0.0, EPROTO, true},
        {"a container length below 12",
         [] {
             PTPResponder::Reply r;
             r.raw = QByteArray::fromHex("08000000 0300 0120 01000000");
             return r;
         }(),
         0.0, EPROTO, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TestEnvironment env;
        Camera camera;
        camera.device->setMaxDataInLength(32);
        camera.responder->setHandler(0x9011, [&](const auto&) { return r.reply; });
        camera.responder->setHandler(0x9012, [](const auto&) { return PTPResponder::Reply::ok({7}); });
        auto bad = send(*camera.device, command(0x9011, 5));
        auto next = send(*camera.device, command(0x9012, 6));
        ASSERT_TRUE(spinUntil([&] { return !camera.responder->requests().isEmpty(); }));
        if (r.advance > 0) {
            // The device has taken all there is and waits for more.
            ASSERT_TRUE(spinUntil([&] { return camera.pipe->hostIsWaitingForBulkIn(); }));
            ASSERT_TRUE(testsupport::drainMainQueue());
            EXPECT_FALSE(bad->done);
            Clock::shared().advance(seconds(r.advance));
        }
        ASSERT_TRUE(spinUntil([&] { return bad->done && next->done; }))
            << "bad " << bad->done << " next " << next->done << " cancels " << camera.pipe->classRequests().size()
            << " requests " << camera.responder->requests().size() << " waiting "
            << camera.pipe->hostIsWaitingForBulkIn();
        ASSERT_TRUE(bad->error);
        EXPECT_EQ(bad->error->code, r.errnoValue);
        EXPECT_FALSE(next->error);
        EXPECT_EQ(next->response.mid(12), QByteArray::fromHex("07000000"));
        EXPECT_EQ(camera.pipe->classRequests().size(), r.cancelledOnWire ? 1 : 0);
    }
}

TEST(CameraDevice, UnplugMidTransferFailsPendingCommandsAtOnce) {
    testsupport::TestEnvironment env;
    Camera camera;
    auto removal = std::make_shared<Removal>();
    camera.device->setDelegate(removal);
    camera.responder->setHandler(0x9013, [](const auto&) {
        auto r = PTPResponder::Reply::withData(QByteArray(1 << 20, 'x'));
        r.dropAfterDataBytes = 1000;
        return r;
    });
    auto cut = send(*camera.device, command(0x9013, 1));
    auto waiting = send(*camera.device, command(0x9013, 2));
    ASSERT_TRUE(spinUntil([&] { return cut->done && waiting->done && removal->removed == 1; }));
    EXPECT_EQ(cut->error->code, ENODEV);
    EXPECT_EQ(waiting->error->code, ENODEV);
    EXPECT_TRUE(camera.device->isRemoved());
    auto later = send(*camera.device, command(0x9013, 3));
    ASSERT_TRUE(spinUntil([&] { return later->done; }));
    EXPECT_EQ(later->error->code, ENODEV);
    EXPECT_EQ(camera.responder->requests().size(), 1);
}

TEST(CameraDevice, SessionsAndEvents) {
    testsupport::TestEnvironment env;
    Camera camera;
    struct Log : CameraDeviceDelegate {
        void deviceDidOpenSession(CameraDevice&, const std::optional<Error>& e) override { lines << (e ? "open failed" : "open"); }
        void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override { lines << "catalog"; }
        void cameraDeviceDidReceivePTPEvent(CameraDevice&, const QByteArray& b) override { lines << b.toHex(); }
        QStringList lines;
    };
    auto log = std::make_shared<Log>();
    camera.device->setDelegate(log);
    bool opened = false;
    camera.device->requestOpenSession([&](const auto& e) { opened = !e; });
    ASSERT_TRUE(spinUntil([&] { return log->lines.contains("catalog"); }));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(camera.device->hasOpenSession());
    camera.pipe->sendEvent(0x4002, {9});
    ASSERT_TRUE(spinUntil([&] { return log->lines.size() == 3; }));
    EXPECT_EQ(log->lines, (QStringList{"open", "catalog", "1000000004000240ffffffff09000000"}));
}

QStringList names(const QList<CameraItemPtr>& items) {
    QStringList out;
    for (const auto& i : items) out << i->name.value_or(QStringLiteral("-"));
    return out;
}

TEST(CameraDevice, CatalogReadOnOpenAndFollowedThroughObjectEvents) {
    testsupport::TestEnvironment env;
    Camera camera;
    // The file comes before its folder in the handle list; storage 2 has a file at its top.
    testsupport::SimulatedCatalog catalog({
        {5, 0x10001, 1, 0x3801, "IMG_0005.JPG", 1, 1005},
        {1, 0x10001, 0, 0x3001, "DCIM"},
        {2, 0x10001, 1, 0x3001, "100CANON"},
        {3, 0x10001, 2, 0x3801, "IMG_0003.JPG"},
        {4, 0x20001, 0xFFFFFFFF, 0x3000, "NOTES.TXT"},
    });
    catalog.serve(*camera.responder);
    struct Log : CameraDeviceDelegate {
        void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override { lines << "catalog"; }
        void cameraDeviceDidAddItems(CameraDevice& device, const QList<CameraItemPtr>& items) override {
            lines << "added " + names(items).join(',');
            percents << device.contentCatalogPercentCompleted();
        }
        void cameraDeviceDidRemoveItems(CameraDevice&, const QList<CameraItemPtr>& items) override {
            lines << "removed " + names(items).join(',');
        }
        QStringList lines;
        QList<int> percents;
    };
    auto log = std::make_shared<Log>();
    camera.device->setDelegate(log);
    EXPECT_EQ(camera.device->contentCatalogPercentCompleted(), 0);
    camera.device->requestOpenSession({});
    ASSERT_TRUE(spinUntil([&] { return log->lines.contains("catalog"); }));
    auto& device = *camera.device;
    EXPECT_TRUE(device.catalogComplete());
    EXPECT_EQ(device.storageIds(), (QList<quint32>{0x10001, 0x20001}));
    EXPECT_EQ(names(device.contents()), (QStringList{"DCIM", "NOTES.TXT"}));
    const auto dcim = device.contents()[0];
    EXPECT_TRUE(dcim->isFolder());
    EXPECT_EQ(names(dcim->contents), (QStringList{"IMG_0005.JPG", "100CANON"}));
    EXPECT_EQ(names(device.mediaFiles()), (QStringList{"IMG_0005.JPG", "IMG_0003.JPG", "NOTES.TXT"}));
    const auto locked = device.itemWithHandle(5);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->isLocked());
    EXPECT_EQ(locked->parentFolder(), dcim);
    EXPECT_EQ(locked->size, 1005u);
    EXPECT_EQ(locked->dateCreated, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(locked->device(), camera.device);
    EXPECT_EQ(device.itemWithHandle(3)->parentFolder(), device.itemWithHandle(2));

    // A new file, an event for a known one, a removal of a folder with its file.
    catalog.add({6, 0x10001, 2, 0x3801, "IMG_0006.JPG"});
    camera.pipe->sendEvent(0x4002, {6});
    camera.pipe->sendEvent(0x4002, {6});
    camera.pipe->sendEvent(0x4003, {2});
    ASSERT_TRUE(spinUntil([&] { return log->lines.size() == 8; }));
    // The catalog is reported item by item, each folder before what it holds,
    // its percentage growing with each item rather than jumping to 100.
    EXPECT_EQ(log->lines, (QStringList{"added DCIM", "added IMG_0005.JPG", "added 100CANON", "added IMG_0003.JPG",
                                       "added NOTES.TXT", "catalog", "added IMG_0006.JPG",
                                       "removed 100CANON,IMG_0003.JPG,IMG_0006.JPG"}));
    EXPECT_EQ(log->percents, (QList<int>{20, 40, 60, 80, 100, 100}));
    EXPECT_EQ(names(device.mediaFiles()), (QStringList{"IMG_0005.JPG", "NOTES.TXT"}));
    EXPECT_EQ(names(dcim->contents), (QStringList{"IMG_0005.JPG"}));
}

TEST(CameraDeviceBrowser, AuthorisationFollowsWhetherNodesOpen) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString node = dir.filePath("001");
    {
        QFile f(node);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(node.toLocal8Bit().constData(), 0600), 0);
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    struct Row {
        const char* what;
        QStringList nodes;
        bool asNobody;
        bool granted;
    };
    const Row rows[] = {
        {"no camera", {}, false, true},
        {"an openable node", {node}, false, true},
        {"a node gone meanwhile", {dir.filePath("gone")}, false, true},
        {"a node the process cannot open", {node}, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.asNobody || geteuid() != 0) {
            if (r.asNobody) {
                ASSERT_EQ(::chmod(node.toLocal8Bit().constData(), 0), 0);
            }
            CameraDeviceBrowser::shared().setDeviceNodesForAuthorization(r.nodes);
            std::optional<bool> granted;
            CameraDeviceBrowser::shared().requestAuthorization([&](bool g) { granted = g; });
            ASSERT_TRUE(spinUntil([&] { return granted.has_value(); }));
            EXPECT_EQ(*granted, r.granted);
            CameraDeviceBrowser::shared().setDeviceNodesForAuthorization(std::nullopt);
            continue;
        }
        // As root every node opens: ask from a child that runs as nobody.
        const QByteArray path = node.toLocal8Bit();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            _exit(CameraDeviceBrowser::canOpenAll({QString::fromLocal8Bit(path)}) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), r.granted ? 0 : 1);
    }
}

}  // namespace
