// New files on a connected Canon camera's card, reported by its object-added
// events: the early-file guard, the filter, the one-at-a-time download into
// the temporary folder, the retry 3 s later, the camera's file names kept
// inside the folder, and the files handed on.

#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"
#include "dslr/TarnwellSession.h"
#include "DslrTestSupport.h"
#include "guest/GuestCaptureSupport.h"
#include "video/MP4Builder.h"
#include "guestsession/CaptureController.h"
#include "guestsession/GuestSession.h"
#include "testsupport/media/MediaClips.h"

#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemItem.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLFileStorage.h"
#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "TarnwellCore/Core/TWLVideoFormatProperty.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonSimulatorService.h"
#include "testsupport/canon/CanonShotFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tolva;
using Canon = testsupport::CanonCameraSimulator;

namespace {

// One file as the hand-over handler saw it. The bytes are read inside the handler, so a test can
// compare the content later whatever has become of the file on disk.
struct Handed {
    QString path;
    MimeType type;
    QByteArray bytes;
};

// Builds a card object whose content is one letter repeated, chosen by the handle: handle 10 gives
// 'a' + 10 = 'k', handle 11 gives 'l'. Swapped contents therefore show up in a byte comparison, as
// long as the two handles do not differ by a multiple of 26.
Canon::CardObject cardFile(uint32_t handle, const QString& name, uint16_t format = 0x3801, int bytes = 64) {
    Canon::CardObject o;
    o.handle = handle;
    o.format = format;
    // Handle 2 is the 100CANON folder that SetUp puts on the card. SetUp overrides this parent for
    // the two folders themselves.
    o.parent = 2;
    o.name = name;
    o.data = QByteArray(bytes, char('a' + handle % 26));
    return o;
}

// Fixture that runs the shared TarnwellManager against a simulated Canon camera on the loopback
// address. Time-outs and polls follow the shared Clock, which the tests advance by hand, while
// network answers and queue work need real waiting; runClockUntil combines the two.
class DslrDownloadTest : public ::testing::Test {
protected:
    // TMPDIR is redirected before the environment is built and before the first download, because
    // folder() expects the downloads under tmp. The discovery object must be in the manager before
    // connect() uses its discovery delegate.
    void SetUp() override {
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        env.emplace();
        DeviceSettings s;
        s.tarnwellDelaysTiming = QStringLiteral("regular");
        s.tarnwellIgnoreFilesystem = false;
        s.searchWifiForCameras = false;
        Current::setDeviceSettings(s);
        Current::cameraSelection();
        discovery = TarnwellCore::TWLCameraDiscovery::create();
        TarnwellManager::shared().setDiscovery(discovery);
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const QString& name : {TarnwellManager::captureStartingNotification, TarnwellManager::mediaProducedCompleteNotification,
                                    TarnwellManager::cameraNeedsSetToJPGNotification})
            tokens.push_back(center.addObserver(name, nullptr, nullptr, [this, name](const auto&) {
                // The lock keeps posted consistent with postedCount(), which may read it from the
                // test's thread.
                std::lock_guard lock(m);
                posted << name;
            }));
        // Stands in for the real hand-over. It records path, type and content, then either calls
        // done at once or stores it. The manager goes on to the next file after done, so a stored
        // callback holds the whole chain.
        TarnwellManager::shared().setDownloadedDataHandler([this](const QUrl& url, MimeType type, std::function<void()> done) {
            QFile f(url.toLocalFile());
            f.open(QIODevice::ReadOnly);
            std::lock_guard lock(m);
            handed.push_back({url.toLocalFile(), type, f.readAll()});
            if (holdHandOver) held.push_back(std::move(done));
            else done();
        });
        Canon::CanonOptions options;
        options.address = QHostAddress::LocalHost;
        canon.emplace(options);
        // The card starts with a two-level tree: DCIM has handle 1 at the root, and 100CANON has
        // handle 2 with parent 1. cardFile relies on that handle 2.
        Canon::CardObject dcim = cardFile(1, QStringLiteral("DCIM"), 0x3001, 0);
        dcim.parent = 0xFFFFFFFF;
        canon->addObject(dcim);
        Canon::CardObject folder = cardFile(2, QStringLiteral("100CANON"), 0x3001, 0);
        folder.parent = 1;
        canon->addObject(folder);
        // Taken last, so that log lines written during the setup are not counted by logCount().
        mark = recordtest::startLogCapture();
    }
    // The order matters. Observers and the handler capture this fixture, so they go first; the
    // camera is disconnected while the simulator can still answer; the simulator itself is
    // destroyed near the end.
    void TearDown() override {
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        TarnwellManager::shared().setDownloadedDataHandler({});
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        if (eos && eos->connected()) {
            bool done = false;
            // The disconnect reports through a callback that may need Clock time, so the Clock is
            // moved for up to 100 steps of 0.1 s, which is 10 s. The wait ends as soon as the
            // callback has come.
            eos->disconnect([&](const auto&) { done = true; }, nullptr);
            runClockUntil([&] { return done; }, 0.1, 100);
        }
        eos.reset();
        discovery->stopSearching();
        TarnwellManager::shared().setDiscovery(nullptr);
        discovery.reset();
        // Five seconds is longer than the 3 s retry pause, so a retry still waiting comes due here
        // and is drained below instead of reaching into the next test.
        platform::Clock::shared().advance(platform::seconds(5));
        EXPECT_TRUE(testsupport::drainMainQueue());
        env.reset();
        canon.reset();
        qputenv("TMPDIR", oldTmp);
    }

    // Alternates between letting pending work run and moving the Clock one step. The Clock moves
    // by at most step times steps, for example 0.1 × 100 = 10 s, and stops moving once the
    // condition holds. Nothing is returned, so a caller that depends on the condition has to check
    // it afterwards.
    static void runClockUntil(const std::function<bool()>& condition, double step, int steps) {
        for (int i = 0; i < steps && !condition(); ++i) {
            testsupport::spinUntil(condition, 20);
            if (!condition()) platform::Clock::shared().advance(platform::seconds(step));
        }
    }
    // The manager may have no camera at all, before a connection or after
    // setTarnwellCamera(std::nullopt); that counts as not complete.
    static bool complete() {
        const auto w = TarnwellManager::shared().tarnwellCamera();
        return w && w->connectionComplete;
    }
    // Connects the Canon camera and moves the Clock `after` seconds past the
    // connection.
    void connect(double after = 6.0) {
        auto service = std::make_shared<testsupport::SimulatorService>(canon->host(), canon->port());
        eos = TarnwellCore::RVEOSCamera::create(service);
        // The camera is given straight to the discovery delegate, so the connection does not
        // depend on a network search, which SetUp has switched off for Wi-Fi.
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, eos);
        runClockUntil([] { return complete(); }, 0.1, 600);
        ASSERT_TRUE(complete());
        ASSERT_TRUE(testsupport::drainMainQueue());
        // The default of 6 s puts later shots beyond the five-second guard against early files.
        // Connecting may itself take up to 60 s of Clock time before this.
        platform::Clock::shared().advance(platform::seconds(after));
    }
    // Connects the Canon camera until its connection date is set, and moves
    // the Clock to `after` seconds past that date.
    void connectUntilDated(double after) {
        auto service = std::make_shared<testsupport::SimulatorService>(canon->host(), canon->port());
        eos = TarnwellCore::RVEOSCamera::create(service);
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, eos);
        auto dated = [] {
            const auto w = TarnwellManager::shared().tarnwellCamera();
            return w && w->facts.connectionDate.has_value();
        };
        // Steps of 0.05 s, half of those in connect(), keep the Clock close to the moment the date
        // appears. The shortest delay asked for is 1 s, so little of it may be used up here.
        runClockUntil(dated, 0.05, 1200);
        ASSERT_TRUE(dated());
        const auto date = *TarnwellManager::shared().tarnwellCamera()->facts.connectionDate;
        // The date may lie a little in the past by the time it is noticed. With after = 1.0 and 50
        // ms elapsed, the Clock is moved by 1.0 - 0.05 = 0.95 s.
        const qint64 elapsed = date.msecsTo(platform::Clock::shared().currentDate());
        // The Clock is only moved forward here, so a wait that has already passed the wanted
        // moment must fail instead of testing a different delay.
        ASSERT_LT(elapsed, qint64(after * 1000));
        platform::Clock::shared().advance(platform::seconds(after - elapsed / 1000.0));
    }
    // Puts the files on the card and reports them in one event batch.
    void shoot(const QList<Canon::CardObject>& files) {
        // The files are put on the card before their events are queued, so a download set off by
        // an event finds its object. Joining the records into one queue call makes the manager see
        // a single report, which the tests count as one "detected" line.
        QByteArray records;
        for (const auto& f : files) {
            canon->addObject(f);
            records += Canon::objectEventRecord(f, 0xC1A7);
        }
        canon->queueEventRecords(records);
    }
    // Returns the log since mark. Tests with several cases take a new mark for each case, so that
    // counts do not add up across cases.
    QString log() const { return recordtest::logSince(mark); }
    int logCount(const QString& text) const { return int(log().count(text)); }
    // Takes m itself, and m is not recursive: do not call this or postedCount() while holding the
    // lock. The tests that lock m for a closer look do so after their last call to either.
    std::size_t handedCount() {
        std::lock_guard lock(m);
        return handed.size();
    }
    int postedCount(const QString& name) {
        std::lock_guard lock(m);
        return int(posted.count(name));
    }
    // The folder the manager downloads into, below the redirected TMPDIR.
    QString folder() const { return tmp.path() + QStringLiteral("/TarnwellManager"); }
    // Recognises the end of the chain by its log line. It takes the text as an argument, so a test
    // can pass the live log while waiting or a snapshot afterwards.
    static bool chainDone(const QString& text) {
        return text.contains(QStringLiteral("TarnwellManager downloadRemaining: done, clearing"));
    }

    QTemporaryDir tmp;
    QByteArray oldTmp;
    std::optional<testsupport::TestEnvironment> env;
    std::optional<Canon> canon;
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery;
    std::shared_ptr<TarnwellCore::RVEOSCamera> eos;
    std::vector<platform::NotificationCenter::Token> tokens;
    // Guards handed, held and posted, which are filled by callbacks and read by the tests.
    std::mutex m;
    std::vector<Handed> handed;
    // The done callbacks kept back while holdHandOver is set, in hand-over order. The index of a
    // callback matches the index of its entry in handed if the flag was set before the first file.
    std::vector<std::function<void()>> held;
    bool holdHandOver = false;
    QStringList posted;
    qint64 mark = 0;
};

// Five files arrive in one report and three pass the filter. Holding the hand-over callbacks shows
// that a download does not begin until the file before it has been accepted by its receiver.
TEST_F(DslrDownloadTest, AddedShotsAreFilteredAndDownloadedOneAtATime) {
    connect();
    holdHandOver = true;
    // At 3 MiB + 17 bytes = 3145745 bytes this file comes in several chunks, so the comparison
    // below also proves that the chunks are joined in order. The names of this file and the next
    // cover both letter cases and both JPEG extensions.
    const auto a = cardFile(10, QStringLiteral("IMG_0010.JPG"), 0x3801, 3 * 1024 * 1024 + 17);
    const auto b = cardFile(11, QStringLiteral("img_0011.jpeg"));
    const auto movie = cardFile(12, QStringLiteral("MVI_0012.MP4"), 0xB982, 300);
    const auto raw = cardFile(13, QStringLiteral("IMG_0013.CR2"), 0xB103);
    const auto heic = cardFile(14, QStringLiteral("IMG_0014.HEIC"), 0xB10B);
    shoot({a, raw, b, heic, movie});
    runClockUntil([this] { return handedCount() >= 1; }, 0.1, 100);
    ASSERT_EQ(handedCount(), 1u);
    // The first is held by the hand-over: nothing else is downloaded.
    ASSERT_TRUE(testsupport::drainMainQueue());
    // A full second of Clock time would let a second download start if the chain did not wait for
    // the callback; the log must still show one.
    platform::Clock::shared().advance(platform::seconds(1));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(logCount(QStringLiteral("TarnwellManager downloadRemaining: downloading name=")), 1);
    for (int i = 0; i < 3; ++i) {
        {
            // The callback is called with m locked, and the handler takes m too. This works
            // because done returns before the next hand-over begins; a change that ran the next
            // hand-over inside done would block here.
            std::lock_guard lock(m);
            ASSERT_EQ(held.size(), std::size_t(i + 1));
            // Taking the callback out leaves an empty entry, so held keeps its length and grows by
            // one with each file: the size is 1, 2 and 3 at i = 0, 1 and 2.
            std::exchange(held[i], nullptr)();
        }
        // After the third callback no further file is due, so the wait is skipped and the end of
        // the chain is awaited below.
        if (i < 2) runClockUntil([&] { return handedCount() >= std::size_t(i + 2); }, 0.1, 100);
    }
    runClockUntil([this] { return chainDone(log()); }, 0.1, 50);
    ASSERT_EQ(handed.size(), 3u);
    // The order is that of the report with the raw and HEIC files left out: a, b, movie.
    const std::vector<std::tuple<QString, MimeType, QByteArray>> expected{
        {QStringLiteral("IMG_0010.JPG"), MimeType::jpg, a.data},
        {QStringLiteral("img_0011.jpeg"), MimeType::jpg, b.data},
        {QStringLiteral("MVI_0012.MP4"), MimeType::mp4, movie.data}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [name, type, bytes] = expected[i];
        EXPECT_EQ(handed[i].path, folder() + QLatin1Char('/') + name);
        EXPECT_EQ(handed[i].type, type);
        EXPECT_EQ(handed[i].bytes, bytes) << name.toStdString();
    }
    const QString text = log();
    // The count in this line is taken after the filter: five files reported, three of them wanted.
    EXPECT_EQ(text.count(QStringLiteral("TarnwellManager fileSystemChanged: detected 3 images/videos added")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("don't know file extension for IMG_0013.CR2")));
    EXPECT_TRUE(text.contains(QStringLiteral("don't know file extension for IMG_0014.HEIC")));
    // Each of the three is queued and taken once, every change logged.
    EXPECT_EQ(text.count(QStringLiteral("TarnwellCamera fileItemsToDownload: ")), 6);
    EXPECT_TRUE(text.contains(QStringLiteral("TarnwellCamera fileItemsToDownload: 0 -> 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("TarnwellCamera fileItemsToDownload: 1 -> 0")));
    // A JPEG came: the camera need not be set to JPEG.
    EXPECT_EQ(postedCount(TarnwellManager::cameraNeedsSetToJPGNotification), 0);
    // One report starts one camera-driven capture, however many files it brings.
    EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), 1);
    const auto w = TarnwellManager::shared().tarnwellCamera();
    // The counters include files the filter turned away. The two not-JPEG entries are the CR2 and
    // the HEIC, and the movie is counted apart.
    EXPECT_EQ(w->seenCountJPG, 2);
    EXPECT_EQ(w->seenCountNotJPG, 2);
    EXPECT_EQ(w->seenCountVideo, 1);

    // After the chain is done the same name is taken again.
    shoot({a});
    // The hand-over is still held, so the fourth callback waits at index 3 and must be called to
    // let this chain finish.
    runClockUntil([this] { return handedCount() >= 4; }, 0.1, 100);
    {
        std::lock_guard lock(m);
        ASSERT_EQ(held.size(), 4u);
        held[3]();
    }
    EXPECT_EQ(handedCount(), 4u);
}

// A file whose last chunk is shorter than the ones before is handed over at
// its last byte, within the camera's closing pause (the Clock stands still);
// the next download waits for that pause. One that ends on a whole chunk
// (or is one chunk) is handed over once the stream ends.
TEST_F(DslrDownloadTest, AFileIsHandedOverAtItsLastByteWhenItsLastChunkShowsIt) {
    connect();
    // Each pair is a size and whether the hand-over comes before the closing pause. 2 MiB + 5
    // leaves a short last chunk, which gives the end away. 2 MiB ends exactly on a chunk, and 64
    // bytes is a single chunk with none before it to compare with, so neither shows its end.
    const std::vector<std::pair<int, bool>> cases{{2 * 1024 * 1024 + 5, true}, {2 * 1024 * 1024, false}, {64, false}};
    uint32_t handle = 20;
    for (const auto& [bytes, early] : cases) {
        SCOPED_TRACE(bytes);
        handed.clear();
        mark = recordtest::startLogCapture();
        const auto file = cardFile(handle, QStringLiteral("IMG_%1.JPG").arg(handle), 0x3801, bytes);
        ++handle;
        // Counts the closing operations the simulator has received. Its request list carries over
        // from case to case, hence the comparison with closesBefore.
        auto closes = [&] {
            const auto requests = canon->requests();
            return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.code == 0x9117; });
        };
        const auto closesBefore = closes();
        shoot({file});
        // The Clock runs until the download starts on main, then stands
        // still to the closing operation's answer.
        runClockUntil([&] { return logCount(QStringLiteral("TarnwellManager downloadRemaining: downloading name=")) >= 1; },
                      0.1, 100);
        // spinUntil waits without moving the Clock. The closing request can therefore be seen
        // while the pause that follows it has not yet passed.
        ASSERT_TRUE(testsupport::spinUntil([&] { return closes() > closesBefore; }, 5000));
        // The early hand-over is awaited because it may arrive just after the closing request. In
        // the other cases there is nothing to wait for: the drained queue must leave the count at
        // zero.
        if (early) {
            ASSERT_TRUE(testsupport::spinUntil([this] { return handedCount() >= 1; }, 5000));
        }
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(handedCount(), early ? 1u : 0u);
        // Even an early hand-over must not end the chain, since the closing pause is still
        // running.
        EXPECT_FALSE(chainDone(log()));
        // Moving the Clock by exactly the pause releases the chain. The count of one afterwards
        // also shows that a file handed over early is not handed over again when its stream ends.
        platform::Clock::shared().advance(platform::seconds(TarnwellCore::RVEOSFileSystemItem::closingDelay));
        runClockUntil([this] { return chainDone(log()); }, 0.1, 50);
        ASSERT_EQ(handedCount(), 1u);
        EXPECT_EQ(handed[0].bytes, file.data);
    }
}

// The guard measures from the connection date, so connectUntilDated is used instead of connect(),
// whose delay starts from the completed connection.
TEST_F(DslrDownloadTest, FilesWithinFiveSecondsOfConnectingAreIgnored) {
    // The middle case leaves room for the event poll: 4.0 s plus at most 0.6 s is 4.6 s, still
    // inside the five seconds. The last one starts beyond the limit.
    const std::vector<std::pair<double, bool>> cases{{1.0, false}, {4.0, false}, {6.0, true}};
    for (const auto& [after, processed] : cases) {
        SCOPED_TRACE(after);
        handed.clear();
        connectUntilDated(after);
        mark = recordtest::startLogCapture();
        // The cases use handles from 30, 60 and 80, three in a row each, so handles never repeat
        // although the file names do.
        const uint32_t base = 20 + uint32_t(after * 10);
        shoot({cardFile(base, QStringLiteral("A.JPG")), cardFile(base + 1, QStringLiteral("B.JPG")),
               cardFile(base + 2, QStringLiteral("C.JPG"))});
        // The event poll runs on the Clock, at most 0.6 s on.
        runClockUntil([&] { return logCount(QStringLiteral("IGNORING EARLY STARTUP/FLOOD PHOTOS")) >= 1 || handedCount() >= 3; },
                      0.01, 60);
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(handedCount(), processed ? 3u : 0u);
        EXPECT_EQ(logCount(QStringLiteral("IGNORING EARLY STARTUP/FLOOD PHOTOS")), processed ? 0 : 1);
        // The camera is dropped and disconnected after each case, so that the next connection gets
        // a connection date of its own.
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        bool done = false;
        eos->disconnect([&](const auto&) { done = true; }, nullptr);
        runClockUntil([&] { return done; }, 0.1, 100);
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
}

// A report without an item list does nothing; an empty list is a report
// like any other: nothing passes, and the camera-driven capture it started ends.
TEST_F(DslrDownloadTest, AnEmptyReportRunsTheChainAndAMissingOneDoesNothing) {
    connect();
    struct Case {
        const char* name;
        std::optional<TarnwellManager::ItemList> items;
        bool handled;
    };
    // The optional tells the two cases apart: std::nullopt is a report without a list, while
    // ItemList{} is a list that happens to hold nothing.
    const QList<Case> cases{{"missing", std::nullopt, false}, {"empty", TarnwellManager::ItemList{}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mark = recordtest::startLogCapture();
        {
            std::lock_guard lock(m);
            posted.clear();
        }
        // Calls the manager directly, without a camera event, so that the exact form of the list
        // is under the test's control.
        TarnwellManager::shared().fileSystemChanged(1, c.items);
        // The chain's end is awaited in the handled case alone. For the missing list there is no
        // line to wait for, and draining the main queue is enough to reveal unwanted work.
        if (c.handled) runClockUntil([this] { return chainDone(log()); }, 0.1, 50);
        ASSERT_TRUE(testsupport::drainMainQueue());
        const QString text = log();
        EXPECT_EQ(text.contains(QStringLiteral("TarnwellManager fileSystemChanged: detected an addOp on filesystem, loading...")),
                  c.handled);
        EXPECT_EQ(text.contains(QStringLiteral("TarnwellManager fileSystemChanged: detected 0 images/videos added")), c.handled);
        EXPECT_EQ(chainDone(text), c.handled);
        // Start and completion must balance in both cases, one of each or none, because a start
        // without its completion would leave a capture open.
        EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), c.handled ? 1 : 0);
        EXPECT_EQ(postedCount(TarnwellManager::mediaProducedCompleteNotification), c.handled ? 1 : 0);
        EXPECT_EQ(postedCount(TarnwellManager::cameraNeedsSetToJPGNotification), 0);
    }
    EXPECT_EQ(handedCount(), 0u);
}

// A raw file is rejected by the filter, so the queue stays empty. The chain must still run to its
// end, both to ask for JPEG and to close the capture that the report has started.
TEST_F(DslrDownloadTest, RawOnlyShotAsksForJPEGAndEndsTheCameraDrivenCapture) {
    connect();
    shoot({cardFile(30, QStringLiteral("IMG_0030.CR2"), 0xB103)});
    runClockUntil([this] { return chainDone(log()); }, 0.1, 100);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(handedCount(), 0u);
    EXPECT_EQ(postedCount(TarnwellManager::cameraNeedsSetToJPGNotification), 1);
    EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), 1);
    // Started, so ended too: the guest flow is not left waiting.
    EXPECT_EQ(postedCount(TarnwellManager::mediaProducedCompleteNotification), 1);
    // Taken after the calls to postedCount() above, which lock m themselves.
    std::lock_guard lock(m);
    EXPECT_LT(posted.indexOf(TarnwellManager::captureStartingNotification),
              posted.indexOf(TarnwellManager::mediaProducedCompleteNotification));
}

// A failing download is tried twice, 3 s apart, then given up; the chain
// goes on with the next file. A file that cannot be opened (a folder in its
// place) or written (it leads to a full device) counts as failing.
TEST_F(DslrDownloadTest, AFailingDownloadIsTriedTwiceThreeSecondsApartAndTheChainGoesOn) {
    enum class Fault { cameraRead, unopenable, fullDevice };
    // The first attempt fails in every case. secondFails tells whether the retry fails too, and so
    // whether the bad file is given up or handed over late.
    struct Case {
        Fault fault;
        bool secondFails;
    };
    // The full device is expected to fail once: the retry must succeed with the right bytes, so it
    // cannot be writing through the link again. The folder in the file's place is expected to
    // defeat both attempts.
    const std::vector<Case> cases{{Fault::cameraRead, true}, {Fault::cameraRead, false}, {Fault::unopenable, true},
                                  {Fault::fullDevice, false}};
    uint32_t handle = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault) * 10 + int(c.secondFails));
        handed.clear();
        connect();
        mark = recordtest::startLogCapture();
        // Names carry the handle, 40 and 41 in the first case, 42 and 43 in the next. What one
        // case leaves in the folder therefore cannot meet the files of another.
        const auto bad = cardFile(handle, QStringLiteral("BAD_%1.JPG").arg(handle));
        const auto good = cardFile(handle + 1, QStringLiteral("GOOD_%1.JPG").arg(handle + 1));
        handle += 2;
        const QString badPath = folder() + QLatin1Char('/') + bad.name;
        // The faults are placed inside the download folder before the manager has had a reason to
        // create it.
        QDir().mkpath(folder());
        switch (c.fault) {
        case Fault::cameraRead:
            // The first argument picks the read that fails. The file has 64 bytes and takes one
            // read per attempt, so read 1 is the first attempt and read 2 is the retry.
            canon->failRead(1, 0x2002);
            if (c.secondFails) canon->failRead(2, 0x2002);
            break;
        // The inner folder makes the obstacle non-empty, so simply removing the path does not
        // clear the way for the retry.
        case Fault::unopenable: QDir().mkpath(badPath + QStringLiteral("/inside")); break;
        case Fault::fullDevice: QFile::link(QStringLiteral("/dev/full"), badPath); break;
        }
        shoot({bad, good});
        const QString attempt = QStringLiteral("downloading name=") + bad.name;
        // Small steps of 0.01 s stop the Clock close to the moment the retry is scheduled. A
        // coarse step could use up part of the 3 s measured next.
        runClockUntil([&] { return log().contains(QStringLiteral("will RETRY download of this item in 3 sec")); }, 0.01, 300);
        ASSERT_TRUE(log().contains(QStringLiteral("will RETRY")));
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(logCount(attempt), 1);
        // At 2.95 s the retry must not have begun; the further 0.05 s below makes the full 3.00 s
        // and lets it start.
        platform::Clock::shared().advance(platform::seconds(2.95));
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(logCount(attempt), 1);
        // The good file waits behind the failing one. The chain does not use the retry pause to
        // download it.
        EXPECT_EQ(logCount(QStringLiteral("downloading name=") + good.name), 0);
        platform::Clock::shared().advance(platform::seconds(0.05));
        runClockUntil([&] { return chainDone(log()); }, 0.1, 100);
        ASSERT_TRUE(chainDone(log()));
        EXPECT_EQ(logCount(attempt), 2);
        EXPECT_EQ(logCount(QStringLiteral("will RETRY")), 1);
        std::lock_guard lock(m);
        QStringList names;
        for (const auto& h : handed) names << QFileInfo(h.path).fileName();
        // A file that succeeds on its retry keeps its place before the good one; a file that fails
        // twice is missing from the list.
        EXPECT_EQ(names, c.secondFails ? QStringList{good.name} : QStringList({bad.name, good.name}));
        if (!c.secondFails) {
            EXPECT_EQ(handed[0].bytes, bad.data);
        }
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        bool done = false;
        eos->disconnect([&](const auto&) { done = true; }, nullptr);
        runClockUntil([&] { return done; }, 0.1, 100);
        ASSERT_TRUE(testsupport::drainMainQueue());
        // Clears the folder that the unopenable case put in the file's place.
        QDir(badPath).removeRecursively();
    }
}

// The names come from the camera and may contain path parts. Downloads must land directly in the
// temporary folder, under the last component of the name or under a generated name if nothing
// usable is left.
TEST_F(DslrDownloadTest, CameraNamesStayInsideTheTemporaryFolder) {
    // This file is on the card before the connection, so it enters the camera's folder tree
    // without an object-added event.
    const auto nameless = cardFile(62, QString());
    canon->addObject(nameless);
    connect();
    const auto hostile = cardFile(60, QStringLiteral("../../escape.JPG"));
    const auto backslashes = cardFile(61, QStringLiteral("..\\..\\other.JPG"));
    shoot({hostile, backslashes});
    // Both conditions are needed: the first chain must be over before another is started by hand
    // below.
    runClockUntil([this] { return chainDone(log()) && handedCount() >= 2; }, 0.1, 100);
    ASSERT_EQ(handedCount(), 2u);
    // The filter takes only named files: a nameless one of the card, loaded
    // at the connection, is queued by hand.
    std::shared_ptr<TarnwellCore::TWLFileSystemItem> item;
    // Walks from the root to the files. The variable names run one level ahead: dcim is the root's
    // list of children, canonFolder is the DCIM item, and children is the 100CANON item. value(0)
    // gives a null pointer for an empty list, which the assertion on children catches.
    const auto dcim = eos->storageDevices().value(0)->rootDirectory()->children().value_or(TarnwellManager::ItemList{});
    ASSERT_FALSE(dcim.isEmpty());
    const auto canonFolder = std::dynamic_pointer_cast<TarnwellCore::TWLFileSystemFolderItem>(dcim.first());
    const auto children = std::dynamic_pointer_cast<TarnwellCore::TWLFileSystemFolderItem>(
        canonFolder->children().value_or(TarnwellManager::ItemList{}).value(0));
    ASSERT_TRUE(children);
    for (const auto& child : children->children().value_or(TarnwellManager::ItemList{}))
        if (child->name().isEmpty()) item = child;
    ASSERT_TRUE(item);
    // The item is appended through the manager's update function, which changes the manager's own
    // record of the camera. tarnwellCamera() is read as a copy elsewhere in these tests, so a
    // change made there would not reach the queue.
    TarnwellManager::shared().updateTarnwellCamera(eos.get(), [&](TarnwellCamera& w) { w.fileItemsToDownload.append(item); });
    // An append does not itself start a download here, so the chain is started explicitly, on the
    // main queue where it otherwise runs.
    platform::DispatchQueue::main()->async([] { TarnwellManager::shared().downloadRemaining(); });
    runClockUntil([this] { return handedCount() >= 3; }, 0.1, 100);
    std::lock_guard lock(m);
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].path, folder() + QStringLiteral("/escape.JPG"));
    EXPECT_EQ(handed[1].path, folder() + QStringLiteral("/other.JPG"));
    // The nameless file gets a generated name: a fixed prefix, eight letters or digits, and the
    // extension for images.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tolvaevents-[A-Za-z0-9]{8}\\.jpg$"))
                    .match(QFileInfo(handed[2].path).fileName())
                    .hasMatch())
        << handed[2].path.toStdString();
    EXPECT_EQ(QFileInfo(handed[2].path).absolutePath(), folder());
    EXPECT_EQ(handed[2].bytes, nameless.data);
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/escape.JPG")));
}

// Checks the naming rule by itself, without a camera, for inputs that are awkward to bring through
// a card.
TEST(DslrDownloadNames, NamesAreLastComponentsWithoutSeparatorsDotsOrControls) {
    // Each row is the camera's name, whether it is an image, and the result, where * marks the
    // random part. In "x..y...JPG" runs of dots shrink to one, giving "x.y.JPG". "dir/" has an
    // empty last component, so a name is generated, with mp4 because the flag is false. The rows
    // with control characters use QStringLiteral, which keeps an embedded zero character that a
    // plain C string would end at.
    const std::vector<std::tuple<QString, bool, QString>> cases{
        {"IMG_0001.JPG", true, "IMG_0001.JPG"},
        {"DCIM/100CANON/IMG_0002.JPG", true, "IMG_0002.JPG"},
        {"..\\..\\evil.jpg", true, "evil.jpg"},
        {QStringLiteral("a\u0000b\nc\u007f.JPG"), true, "abc.JPG"},
        {"x..y...JPG", true, "x.y.JPG"},
        {"", true, "tolvaevents-*.jpg"},
        {"..", false, "tolvaevents-*.mp4"},
        {"dir/", false, "tolvaevents-*.mp4"},
        {QStringLiteral("\u0001\u0002"), true, "tolvaevents-*.jpg"}};
    for (const auto& [name, image, expected] : cases) {
        const QString safe = TarnwellManager::safeDownloadName(name, image);
        if (expected.contains(QLatin1Char('*'))) {
            // section with -1 takes the part after the last dot, so "tolvaevents-*.mp4" yields the
            // extension mp4 for the pattern.
            const QString pattern = QStringLiteral("^tolvaevents-[A-Za-z0-9]{8}\\.") + expected.section(QLatin1Char('.'), -1) + "$";
            EXPECT_TRUE(QRegularExpression(pattern).match(safe).hasMatch()) << safe.toStdString();
        } else {
            EXPECT_EQ(safe, expected) << name.toStdString();
        }
    }
}

}  // namespace

// The camera's own road, without a stand-in for the hand-over: the kiosk's
// shot comes back as an upright picture; a shot fired on the camera with no
// event running is deleted and its capture ends.
class DslrShotRoadTest : public DslrDownloadTest {
protected:
    // What a capture got; kept alive by a late answer.
    struct Answer {
        // Raised after output is stored, both under m. A test can poll this atomic without the
        // lock and then take m to read the output.
        std::atomic<int> completions{0};
        std::mutex m;
        std::optional<TarnwellSessionOutput> output;
        static TarnwellManager::OutputCompletion completion(const std::shared_ptr<Answer>& a) {
            // The callback holds its own shared pointer, so an answer that arrives after the test
            // has ended still writes into a living object.
            return [a](std::optional<TarnwellSessionOutput> o) {
                std::lock_guard lock(a->m);
                a->output = std::move(o);
                ++a->completions;
            };
        }
    };
    void TearDown() override {
        // Decoding and encoding run in the background in real time. They must be finished before
        // the base class takes the camera, the manager's state and the environment apart.
        EXPECT_TRUE(testsupport::spinUntil([] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); }, 120000));
        DslrDownloadTest::TearDown();
    }
    void SetUp() override {
        DslrDownloadTest::SetUp();
        // Removes the recording handler installed by the base class, so downloaded files take the
        // manager's own processing. handed stays empty in these tests, which look at the capture's
        // answer, the log and the folder instead.
        TarnwellManager::shared().setDownloadedDataHandler({});
    }
};

TEST_F(DslrShotRoadTest, AKioskShotComesBackUprightWithinTheLongestSide) {
    connect();
    auto shot = cardFile(30, QStringLiteral("IMG_0030.JPG"));
    // The stored picture is 6000 × 4000 with orientation 8, a quarter turn, so upright it is 4000
    // × 6000. Limiting the longest side to 4032 gives a width of 4000 × 4032 / 6000 = 2688, the
    // size expected below.
    shot.data = testsupport::jpegWithOrientation(testsupport::markedPicture(QSize(6000, 4000)), 8);
    // The file is tied to the shutter release, so it appears on the card as a result of takePhoto
    // and not before.
    canon->queueShotOnRelease(shot);
    const auto stopped = std::make_shared<Answer>();
    TarnwellManager::shared().takePhoto({}, Answer::completion(stopped));
    // The camera reports the file on its polls; decoding takes no Clock time.
    runClockUntil([&] { return stopped->completions.load() == 1 || log().contains(QStringLiteral("IMG_0030.JPG complete")); }, 0.1, 250);
    // The loop above may end at the log line, before the answer has arrived. This wait gives the
    // picture processing real time without moving the Clock.
    ASSERT_TRUE(testsupport::spinUntil([&] { return stopped->completions.load() == 1; }, 120000));
    std::lock_guard lock(stopped->m);
    const auto& output = stopped->output;
    ASSERT_TRUE(output && output->image);
    // Turned left on the card: upright it stands, its marked corner at the bottom left.
    EXPECT_EQ(output->image->size(), QSize(2688, 4032));
    // Samples the point (4, 4028), just inside the bottom left corner. The picture has been
    // through JPEG compression, so the red is tested against a threshold and not an exact value.
    EXPECT_EQ(output->image->pixelColor(4, 4032 - 4).red() > 180, true);
    EXPECT_EQ(output->mimeType, rawValue(MimeType::jpg));
    // The downloaded file must be gone once the picture has been handed back.
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
    // The kiosk asked for this shot, so it must not be announced as a capture started on the
    // camera.
    EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), 0);
}

// With no event there is nobody to receive the picture, yet the capture announced at its start
// must still be completed. The downloaded file must not stay in the folder.
TEST_F(DslrShotRoadTest, AShotFiredOnTheCameraWithNoEventIsDeletedAndItsCaptureEnds) {
    connect();
    shoot({cardFile(31, QStringLiteral("IMG_0031.JPG"))});
    runClockUntil([this] { return postedCount(TarnwellManager::mediaProducedCompleteNotification) == 1; }, 0.1, 100);
    EXPECT_EQ(postedCount(TarnwellManager::captureStartingNotification), 1);
    EXPECT_EQ(postedCount(TarnwellManager::mediaProducedCompleteNotification), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("CAMERA-DRIVEN / TETHERED CAPTURE: no event is launched, no-op")));
    runClockUntil([this] { return chainDone(log()); }, 0.1, 50);
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
}

// Recording on the camera: the mode and the recording format of the capture
// type, then stop → settle pause → file-system access → the movie
// downloaded and handed back; without a movie the session times out by the
// event's length.
class DslrRecordingTest : public DslrShotRoadTest {
protected:
    // Shorthand for one recording format. The level is the same throughout, so formats made here
    // differ in frame rate and size alone.
    static QByteArray format(int fps, QSize size = QSize(1920, 1080)) { return Canon::movieRecordingQuality(fps, size, 4); }
    // A camera with a movie switch (set to stills) that offers these formats.
    void connectForVideo(const QList<QByteArray>& offered = {format(30), format(60), format(30, QSize(1280, 720))}) {
        // Queued before the connection, so the records are waiting when the camera is first
        // polled. The current format is 720p at 30, which none of the expected choices equals, so
        // a preparation for video has a real change to send.
        canon->queueEventRecords(Canon::propertyChangedRecord(0xD1C2, 0u) +
                                 Canon::movieFormatRecords(offered, format(30, QSize(1280, 720))));
        connect();
    }
    // Both the manager's callback and the camera's own state must confirm the recording. If the
    // callback has not come within 10 s of Clock time, the result is false.
    bool record(EventSettings::CaptureType type) {
        std::optional<bool> started;
        TarnwellManager::shared().startVideoRecording(type, [&](bool ok) { started = ok; });
        runClockUntil([&] { return started.has_value() && eos->isRecordingVideo(); }, 0.1, 100);
        return started.value_or(false) && eos->isRecordingVideo();
    }
    // The recording format last sent to the camera (0x9110 of 0xD1CD).
    QByteArray formatSet() const {
        QByteArray last;
        // The payload carries the property code at offset 4 and the value from offset 8. The size
        // check comes first and keeps the four-byte read inside the data. Later matches overwrite
        // earlier ones, leaving the last format sent.
        for (const auto& r : canon->requestsOf(0x9110))
            if (r.dataOut.size() > 8 && qFromLittleEndian<quint32>(r.dataOut.constData() + 4) == 0xD1CD) last = r.dataOut.mid(8);
        return last;
    }
    // Sets up an event and a guest session for one capture. The event is put into the cache before
    // its id becomes current, so a lookup by that id finds it. videoMaxDuration also decides how
    // long the manager waits for a movie.
    void useGuest(EventSettings::CaptureType type, qint64 videoMaxDuration = 30) {
        Event event;
        event.id = QStringLiteral("event-1");
        event.name = QStringLiteral("Gala");
        event.tenantId = QStringLiteral("tenant");
        event.galleryId = QStringLiteral("gallery");
        event.settings.videoMaxDuration = videoMaxDuration;
        Event::cache()[*event.id] = event;
        Current::setEventId(event.id);
        TarnwellManager::shared().setGuestSessions(CaptureController::dedicatedCameraHooks());
        guest = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", *event.id, type, std::nullopt, false,
                                   std::nullopt);
        ASSERT_TRUE(guest);
        Current::setGuestSession(guest);
    }
    void TearDown() override {
        // A test that never called useGuest has no session here. The session and the manager's
        // hooks are detached before the base classes take down the camera and the environment.
        if (guest) guest->removal.abort();
        Current::setGuestSession(nullptr);
        TarnwellManager::shared().setGuestSessions({});
        Event::cache().clear();
        DslrShotRoadTest::TearDown();
    }
    std::shared_ptr<GuestSession> guest;
};

TEST_F(DslrRecordingTest, PreparationPutsTheCameraInTheModeAndFormatOfTheCaptureType) {
    connectForVideo();
    struct Case {
        const char* name;
        EventSettings::CaptureType type;
        std::optional<QList<QByteArray>> offered;  // the camera's formats change first
        const char* line;
        bool movieMode;
        QByteArray formatSet;  // empty: none sent
    };
    using CT = EventSettings::CaptureType;
    const char* video = "setCurrentCommandCategories video, useVideo=true";
    const char* stills = "setCurrentCommandCategories stillsShooting+filesystemAccess, useVideo=false";
    // The cases share one camera, so order counts. The boomerang case leaves 60 fps as the last
    // format sent, the photo case must not alter that, and the next video case has to send 30
    // again. The shortened list of formats stays in force for the last case.
    const std::vector<Case> cases{
        {"video takes full HD at 30", CT::video, std::nullopt, video, true, format(30)},
        {"boomerang takes the slow-motion format", CT::boomerang, std::nullopt, video, true, format(60)},
        {"photo", CT::photo, std::nullopt, stills, false, {}},
        {"video on a camera without 60 fps", CT::video, QList<QByteArray>{format(30), format(30, QSize(1280, 720))}, video, true,
         format(30)},
        {"slowmo from the live view", CT::slowmo, std::nullopt, stills, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.offered) {
            canon->queueEventRecords(Canon::availableDataListRecord(0xD1CD, *c.offered));
            // Waits until the camera object has taken in the new list. The count tells the lists
            // apart here: three formats at the connection, two now.
            runClockUntil([&] { return eos->validSettableValuesForProperty(TarnwellCore::TWLPropertyIdentifier::VideoRecordingFormat).size() ==
                                       c.offered->size(); },
                          0.1, 50);
        }
        mark = recordtest::startLogCapture();
        // Both the number of sends and the last format are noted before the preparation, because
        // the simulator's request list spans all the cases.
        const int setsBefore = canon->requestCount(0x9110);
        const QByteArray before = formatSet();
        std::optional<bool> ready;
        TarnwellManager::shared().prepForCaptureType(c.type, [&](bool ok) { ready = ok; });
        runClockUntil([&] { return ready.has_value(); }, 0.1, 100);
        EXPECT_EQ(ready, std::optional(true));
        EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager prepForCaptureType: ") + QString::fromLatin1(c.line)));
        // The callback may come before the camera's report of its mode has been polled, so the
        // mode gets up to 5 s more of Clock time.
        runClockUntil([&] { return eos->cameraIsInMovieMode() == c.movieMode; }, 0.1, 50);
        EXPECT_EQ(eos->cameraIsInMovieMode(), c.movieMode);
        if (c.formatSet.isEmpty()) {
            EXPECT_EQ(formatSet(), before);
            EXPECT_FALSE(log().contains(QStringLiteral("set videoFormat ")));
        } else {
            // The count must rise as well: a matching format alone could be left over from an
            // earlier case.
            EXPECT_GT(canon->requestCount(0x9110), setsBefore);
            EXPECT_EQ(formatSet(), c.formatSet);
            EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager prepForCaptureType: set videoFormat ")));
        }
    }
}

// The choice of video formats, each case's formats offered by the camera
// itself and read back through its recording-format property.
TEST_F(DslrRecordingTest, TheVideoFormatChoiceHoldsForTheCamerasOwnFormats) {
    connectForVideo();
    for (const dslrtest::FormatCase& c : dslrtest::videoFormatCases()) {
        SCOPED_TRACE(c.name);
        // The settings are copied, changed and set again as a whole before the choice is made,
        // since the preset and the high-speed option of each case influence it.
        auto settings = *Current::deviceSettings();
        settings.appleCameraPreset = c.preset;
        settings.highFPSCameraChoice = c.highFPSChoice;
        Current::setDeviceSettings(settings);
        QList<QByteArray> offered;
        QStringList expected;
        // The formats are sent to the camera and written as text in the same order, so the list
        // read back can be compared directly.
        for (const auto& [fps, w, h, level] : c.offered) {
            offered << Canon::movieRecordingQuality(fps, QSize(w, h), level);
            expected << dslrtest::formatText(fps, QSize(w, h), level);
        }
        canon->queueEventRecords(Canon::availableDataListRecord(0xD1CD, offered));
        using Id = TarnwellCore::TWLPropertyIdentifier;
        std::shared_ptr<TarnwellCore::TWLVideoFormatProperty> property;
        // The camera lists what it offers now.
        const auto listed = [&] {
            // The property is fetched anew at each check, and its formats are compared in full.
            // Lists of equal length from two neighbouring cases would not be told apart by a
            // count.
            property = std::dynamic_pointer_cast<TarnwellCore::TWLVideoFormatProperty>(eos->propertyWithIdentifier(Id::VideoRecordingFormat));
            QStringList texts;
            if (property)
                for (const auto& v : property->validSettableVideoFormatValues()) texts << dslrtest::formatText(v);
            return property && texts == expected;
        };
        runClockUntil(listed, 0.1, 50);
        ASSERT_TRUE(listed());
        // Makes the choice again from the list just confirmed, under this case's settings, instead
        // of relying on when the manager last did so.
        TarnwellManager::shared().updateTarnwellCamera(eos.get(), [&](TarnwellCamera& w) { w.discoverVideoFormatPropertyValues(*property); });
        const auto wrapper = *TarnwellManager::shared().tarnwellCamera();
        EXPECT_EQ(dslrtest::formatText(wrapper.videoFormatValueForVideo), c.video);
        EXPECT_EQ(dslrtest::formatText(wrapper.videoFormatValueForSlowmo), c.slowmo);
        // An empty expected text means that no format suits, and the matching flag must then be
        // false.
        EXPECT_EQ(wrapper.facts.hasVideoFormatForVideo, !c.video.isEmpty());
        EXPECT_EQ(wrapper.facts.hasVideoFormatForSlowmo, !c.slowmo.isEmpty());
    }
}

// After the recording the movie is fetched from the card and handed back:
// re-encoded with its rate capped at 30, turned by a live view on its side,
// or built by a slow-motion guest's movie builder.
TEST_F(DslrRecordingTest, AStoppedRecordingComesBackAsItsMovie) {
    connectForVideo();
    struct Case {
        const char* name;
        EventSettings::CaptureType type;
        int fps;
        bool liveviewLeft;
        QSizeF size;
        int frames;  // of the second recorded; 0: the builder's own
    };
    using CT = EventSettings::CaptureType;
    // Each clip holds one second. The 60 fps clip has 60 frames, and the cap at 30 leaves about 30
    // of them; a 30 fps clip keeps its 30. Turning a 320 × 240 movie on its side gives 240 × 320.
    const std::vector<Case> cases{
        {"60 fps capped to 30", CT::video, 60, false, QSizeF(320, 240), 30},
        {"exactly 30 kept", CT::video, 30, false, QSizeF(320, 240), 30},
        {"live view turned left", CT::video, 30, true, QSizeF(240, 320), 30},
        {"slow motion built by the guest's builder", CT::slowmo, 60, false, QSizeF(), 0},
    };
    uint32_t handle = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mark = recordtest::startLogCapture();
        // A failed assertion inside useGuest returns from that helper alone. The wrapper makes it
        // end this test too, before the missing guest is used.
        ASSERT_NO_FATAL_FAILURE(useGuest(c.type));
        if (c.type == CT::slowmo) {
            // The builder is set before the recording, so that it is in place when the downloaded
            // movie is processed.
            guest->mp4Builder = makeSlowmoBuilder(Current::event()->settings, Current::deviceSettings());
            ASSERT_TRUE(guest->mp4Builder);
        }
        ASSERT_TRUE(record(c.type));
        // Sent while the recording runs, so the last orientation that is not upright is the one
        // later applied to the movie. The picture's content does not matter here.
        if (c.liveviewLeft) TarnwellManager::shared().handleLiveViewFrame(QImage(32, 24, QImage::Format_RGB32), 2);
        auto movie = cardFile(handle, QStringLiteral("MVI_%1.MP4").arg(handle), 0xB982);
        ++handle;
        const QString clipPath = tmp.path() + QStringLiteral("/clip.mp4");
        testsupport::ClipSpec spec;
        // As many frames as the rate makes the clip exactly one second long.
        spec.frames = c.fps;
        spec.fps = c.fps;
        spec.size = QSize(320, 240);
        ASSERT_TRUE(testsupport::makeClip(clipPath, spec));
        QFile clipFile(clipPath);
        ASSERT_TRUE(clipFile.open(QIODevice::ReadOnly));
        movie.data = clipFile.readAll();
        // The movie appears on the card when the recording ends, so it must be queued before the
        // stop.
        canon->queueMovieOnRecordingEnd(movie);
        const auto stopped = std::make_shared<Answer>();
        TarnwellManager::shared().stopVideoRecording(Answer::completion(stopped));
        // After the settle pause the movie is downloaded; processing takes no Clock time.
        runClockUntil([&] { return log().contains(movie.name + QStringLiteral(" complete")); }, 0.1, 250);
        ASSERT_TRUE(testsupport::spinUntil([&] { return stopped->completions.load() == 1; }, 120000));
        std::lock_guard lock(stopped->m);
        ASSERT_TRUE(stopped->output && stopped->output->url);
        EXPECT_EQ(stopped->output->mimeType, rawValue(MimeType::mp4));
        if (c.frames) {
            EXPECT_EQ(stopped->output->size, c.size);
            // A tolerance of one frame allows for rounding at the ends when the rate is converted.
            EXPECT_NEAR(double(testsupport::readFrames(stopped->output->url->toLocalFile()).size()), c.frames, 1.0);
            EXPECT_EQ(log().contains(QStringLiteral("manually applying videoTransform from lastNonUpLiveviewOrientation")), c.liveviewLeft);
        } else {
            // The slow-motion answer must be the builder's own file and size, not the downloaded
            // clip.
            EXPECT_EQ(stopped->output->url, guest->mp4Builder->processedUrl());
            EXPECT_EQ(stopped->output->size, guest->mp4Builder->pixelSize());
            EXPECT_TRUE(QFile::exists(stopped->output->url->toLocalFile()));
            EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager handleDownloadedData: slowmo/boomerang video, pixelSize=")));
        }
        EXPECT_FALSE(log().contains(QStringLiteral("TIMED OUT")));
        // The guest is removed before the next case makes its own, as TearDown does after the
        // last.
        guest->removal.abort();
        Current::setGuestSession(nullptr);
        guest.reset();
        // An upright frame again, and back to stills, as the next guest's preparation would leave it.
        TarnwellManager::shared().handleLiveViewFrame(QImage(32, 24, QImage::Format_RGB32), 0);
        // Switches the camera back to stills, so that the next case starts its recording from the
        // same mode as the first.
        std::optional<bool> ready;
        TarnwellManager::shared().prepForCaptureType(CT::photo, [&](bool ok) { ready = ok; });
        runClockUntil([&] { return ready.has_value(); }, 0.1, 100);
    }
}

// The camera records and stops but never reports a movie. The session must then end by itself,
// without an output, after a wait derived from the event's longest video.
TEST_F(DslrRecordingTest, AMovieThatNeverComesTimesOutByTheEventsLength) {
    connectForVideo();
    struct Case {
        qint64 maxDuration;
        double timeout;
        bool recorded;
    };
    // The expected waits fit 30 s plus half of the length above 30: 60 gives 30 + 15 = 45, 31
    // gives 30 + 0.5 = 30.5, and 30 gives 30. The last case checks the calculated value without
    // recording.
    for (const Case& c : {Case{60, 45.0, true}, Case{31, 30.5, true}, Case{30, 30.0, false}}) {
        SCOPED_TRACE(c.maxDuration);
        mark = recordtest::startLogCapture();
        ASSERT_NO_FATAL_FAILURE(useGuest(EventSettings::CaptureType::video, c.maxDuration));
        EXPECT_EQ(TarnwellManager::movieTimeoutSeconds(), c.timeout);
        if (c.recorded) {
            ASSERT_TRUE(record(EventSettings::CaptureType::video));
            // Shared with the callback, so a late answer has a valid place to write to.
            // completions is raised last, so a reader who sees it at 1 also finds the time and the
            // output flag set.
            struct Ended {
                std::atomic<int> completions{0};
                std::atomic<bool> output{false};
                std::atomic<qint64> at{0};
            };
            const auto ended = std::make_shared<Ended>();
            TarnwellManager::shared().stopVideoRecording([ended](std::optional<TarnwellSessionOutput> o) {
                // The time is taken inside the callback, because the Clock may have moved on
                // before the waiting loop notices the end.
                ended->at = platform::Clock::shared().currentDate().toMSecsSinceEpoch();
                ended->output = o.has_value();
                ++ended->completions;
            });
            auto& completions = ended->completions;
            // The time-out is armed once the camera has file-system access:
            // in movie mode it has it already.
            runClockUntil([&] { return log().contains(QStringLiteral("TarnwellManager stopVideoRecording: already have .filesystemAccess")); },
                          0.1, 100);
            // Noted when the log shows that the camera has its file access, the point from which
            // the wait is measured. The loop below allows 2 s more than the expected wait: 45 × 10
            // + 20 = 470 steps of 0.1 s, or 47 s.
            const qint64 armedAt = platform::Clock::shared().currentDate().toMSecsSinceEpoch();
            // The camera goes on polling while the Clock moves.
            runClockUntil([&] { return completions.load() == 1; }, 0.1, int(c.timeout * 10) + 20);
            ASSERT_EQ(completions.load(), 1);
            EXPECT_FALSE(ended->output);
            // The Clock moves in steps of 0.1 s, so the measured wait can be off by about a step;
            // 0.15 s covers that and still tells 30.5 from 30.
            EXPECT_NEAR(double(ended->at - armedAt) / 1000.0, c.timeout, 0.15);
            EXPECT_EQ(log().count(QStringLiteral("TarnwellManager ending recording video: ERROR, TIMED OUT")), 1);
        }
        guest->removal.abort();
        Current::setGuestSession(nullptr);
        guest.reset();
    }
}
