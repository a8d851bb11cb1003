// Motion sampling and recording with scripted QtSensors backends, the
// context's object storage of the event backend and the test clock: the
// sensor choices and intervals, the rolling window, the CSV text, the
// account switch, file names, storage paths and metadata, the offline drop
// and the limits that end a recording nobody stops.

#include "tests/model/ModelStoreSupport.h"
#include "guestsession/GuestSession.h"
#include "peripherals/CoreMotionController.h"
#include "peripherals/MotionDatum.h"
#include "peripherals/MotionRecordingInfo.h"
#include "peripherals/TolvaMotionManager.h"
#include "platform/cloud/Storage.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "services/Reachability.h"
#include "session/Current.h"
#include "support/BundleInfo.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ble/ScriptedSensors.h"

#include <QAccelerometer>
#include <QDir>
#include <QFile>
#include <QGyroscope>
#include <QMagnetometer>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Drives the motion code from a delivered sample to a stored object, with backends and a clock
// that the tests move by hand. A sample passes through the controller's operation and data queues
// into a list of MotionDatum. When a recording stops, the list becomes CSV text in a local file,
// is uploaded to the storage folder, and the local file is removed. Much of this finishes after
// the call returns, so tests settle the queues or spin the main loop before they check. The
// recording tests share one manager, account, event and reachability state, so the fixture sets
// these again for each test.
const QByteArray accelerometer = QAccelerometer::sensorType;
const QByteArray gyroscope = QGyroscope::sensorType;
const QByteArray magnetometer = QMagnetometer::sensorType;

// Members are built in the order declared and destroyed in reverse, so the scripted sensors exist
// before the motion manager is made and outlive it. Keep that order when adding members.
class MotionTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Defaults::standard().setValue(loggingEnabledKey, true); }
    // Teardown writes false rather than putting back an earlier value, so a test can't rely on
    // this default lasting beyond its own run.
    void TearDown() override { platform::Defaults::standard().setValue(loggingEnabledKey, false); }

    // The controller's queues have taken every sample delivered so far.
    static void settle(CoreMotionController& c) {
        // The operations are drained before the data queue. The other way round, an operation
        // still running could add to the data queue after it had been emptied. The empty block
        // returns once the queue has reached it.
        c.operationQueue->waitUntilAllOperationsAreFinished();
        c.dataQueue->sync([] {});
    }

    testsupport::TestEnvironment env;
    // The gyroscope is left out, which gives the tests a missing sensor. A test that needs one
    // adds a second ScriptedSensors of its own.
    testsupport::ScriptedSensors sensors{{accelerometer, magnetometer}};
    std::shared_ptr<platform::MotionManager> cmm = std::make_shared<platform::MotionManager>();
    modeltest::LogTail log;
};

// --- sampling ------------------------------------------------------------

TEST_F(MotionTest, IntervalsFollowTheRateAtEachStart) {
    // The constructor already sets 0.02 s, which is 1/50, the default rate. Changing the rate to
    // 10 leaves the manager alone until start(), which then sets 1/10 = 0.1 s and passes 10 to the
    // backend as its data rate.
    auto settings = std::make_shared<MotionSettings>(*cmm);
    CoreMotionController controller(settings, cmm);
    EXPECT_DOUBLE_EQ(cmm->accelerometerUpdateInterval(), 0.02);
    EXPECT_DOUBLE_EQ(cmm->magnetometerUpdateInterval(), 0.02);
    settings->setSamplesPerSecond(10);
    EXPECT_DOUBLE_EQ(cmm->accelerometerUpdateInterval(), 0.02);  // not on change
    controller.start(std::nullopt);
    EXPECT_DOUBLE_EQ(cmm->accelerometerUpdateInterval(), 0.1);
    EXPECT_EQ(sensors.dataRate(accelerometer), 10);
    controller.pause();
}

TEST_F(MotionTest, AMissingSensorReadsFalseAndIsNotStarted) {
    auto settings = std::make_shared<MotionSettings>(*cmm);
    EXPECT_TRUE(settings->hasAccelerometer());
    EXPECT_FALSE(settings->hasGyro());
    EXPECT_FALSE(settings->hasDeviceMotion());
    // The choice and its effect are kept apart. The field remembers that the gyroscope was asked
    // for, while the getter reads false as long as the sensor is missing. The count follows the
    // getter: accelerometer and magnetometer make 2, and 1 once the magnetometer is turned off.
    settings->setUseGyro(true);
    EXPECT_FALSE(settings->useGyro());
    EXPECT_TRUE(settings->_useGyro);
    EXPECT_EQ(settings->enabledSensorCount(), 2);
    settings->setUseMagnetometer(false);
    EXPECT_EQ(settings->enabledSensorCount(), 1);
    CoreMotionController controller(settings, cmm);
    controller.start(std::nullopt);
    EXPECT_TRUE(sensors.isStarted(accelerometer));
    EXPECT_FALSE(sensors.isStarted(gyroscope));
    EXPECT_FALSE(sensors.isStarted(magnetometer));  // not chosen
    controller.pause();
}

TEST_F(MotionTest, TheRollingWindowCountsSamplesOfAllKindsTogether) {
    // Adds the gyroscope to the fixture's two sensors for the length of this test, so that
    // settings made from the manager count three kinds.
    testsupport::ScriptedSensors gyro{{gyroscope}};
    struct Case {
        const char* name;
        qint64 rate;
        // A value of zero or below stands for no window and becomes nullopt at start().
        double window;
        bool withDeviceMotion;  // a fourth sensor counted, though none delivers
        int delivered;
        // The window is a number of samples over all kinds, rate times seconds rounded for one
        // sensor and multiplied by the sensors enabled. It isn't a cut by timestamp.
        std::size_t kept;
    };
    // 4 x 50 x 5 s = 1000; 3 x round(2.5) = 9 at 1 per second.
    for (const Case& c : {Case{"four sensors, 50/s, 5 s", 50, 5.0, true, 1200, 1000},
                          Case{"three sensors, 1/s, 2.5 s", 1, 2.5, false, 20, 9},
                          Case{"no window", 50, -1, false, 1200, 1200}}) {
        SCOPED_TRACE(c.name);
        auto settings = std::make_shared<MotionSettings>(*cmm);
        // Settings made from four flags count device motion as present, which no scripted backend
        // offers. The limit is therefore 1000 rather than 750, although three kinds deliver.
        if (c.withDeviceMotion) settings = std::make_shared<MotionSettings>(true, true, true, true);
        settings->setSamplesPerSecond(c.rate);
        CoreMotionController controller(settings, cmm);
        controller.start(c.window > 0 ? std::optional<double>(c.window) : std::nullopt);
        const QByteArray kinds[] = {accelerometer, gyroscope, magnetometer};
        // Timestamps are in microseconds and one millisecond apart, with the kinds taking turns.
        // Sample i = 0 is at 0.001 s and the last of 1200 at 1.2 s, which is what the check on the
        // newest sample expects.
        for (int i = 0; i < c.delivered; ++i) ASSERT_TRUE(sensors.deliver(kinds[i % 3], 0, 0, 0, quint64(i + 1) * 1000));
        settle(controller);
        const auto data = controller.data();
        EXPECT_EQ(data.size(), c.kept);
        // The newest sample is kept; the first ones went.
        double newest = 0, oldest = 1e9;
        // Both ends are searched for rather than read from the first and last elements, so the
        // check doesn't depend on the order in which the queues stored the samples.
        for (const auto& d : data) newest = std::max(newest, d.timestamp()), oldest = std::min(oldest, d.timestamp());
        EXPECT_DOUBLE_EQ(newest, c.delivered * 1e-3);
        if (c.kept < std::size_t(c.delivered)) {
            EXPECT_GT(oldest, 1e-3);
        }
        // Each case builds a new controller on the same motion manager, so this one has to let go
        // of the sensors before the next starts them.
        controller.pause();
        controller.setRunning(false);
    }
}

TEST_F(MotionTest, AnErrorStopsOnlyItsSensor) {
    auto settings = std::make_shared<MotionSettings>(*cmm);
    CoreMotionController controller(settings, cmm);
    controller.start(std::nullopt);
    ASSERT_TRUE(sensors.fail(accelerometer, 3));
    // The failure is handled through the main loop, so the stop has to be waited for. Checking at
    // once could still find the sensor running.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !sensors.isStarted(accelerometer); }));
    EXPECT_TRUE(sensors.isStarted(magnetometer));
    EXPECT_TRUE(controller.running());
    EXPECT_EQ(log.count("CoreMotionController dataProcGen ERROR: "), 1);
    // The failed accelerometer added nothing to the list, so this one sample accounts for the
    // whole size of 1 and shows that the other sensor still reaches it.
    ASSERT_TRUE(sensors.deliver(magnetometer, 1e-6, 0, 0, 7));
    settle(controller);
    EXPECT_EQ(controller.data().size(), 1u);
    controller.pause();
}

TEST_F(MotionTest, ASecondStartKeepsTheFirstWindow) {
    auto settings = std::make_shared<MotionSettings>(*cmm);
    CoreMotionController controller(settings, cmm);
    controller.start(5.0);
    // Starting while running is refused with a log line. The window stays at 5 s and the 2 s is
    // dropped, so a new window needs a stop first.
    controller.start(2.0);
    EXPECT_EQ(controller.rollingWindowSec(), std::optional<double>(5.0));
    EXPECT_EQ(log.count("CoreMotionController start(): already running!"), 1);
    controller.pause();
}

// Starts and stops while samples are on their way: every list taken holds
// only samples of its own run, and the list is never torn.
TEST_F(MotionTest, StartsAndStopsDuringDeliveryKeepEachRunsSamples) {
    auto settings = std::make_shared<MotionSettings>(*cmm);
    CoreMotionController controller(settings, cmm);
    for (quint64 run = 1; run <= 150; ++run) {
        // Odd runs have a window and even runs have none, so that both ways of keeping samples
        // meet the restarts.
        controller.start(run % 2 ? std::optional<double>(0.1) : std::nullopt);
        // The run number is carried in the timestamp: sample 3 of run 7 is at 7003 microseconds,
        // and dividing by 1000 gives 7 again. A sample left over from an earlier run would give a
        // smaller number.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(sensors.deliver(i % 2 ? accelerometer : magnetometer, 0, 0, 0, run * 1000 + quint64(i)));
        controller.pause();
        // Running is cleared before the loop starts the same controller again, because a start on
        // a running controller is ignored.
        controller.setRunning(false);
        // There is deliberately no settle before this read. Samples may still be in the queues,
        // and what is tested is that they can't turn up in another run's list.
        for (const MotionDatum& d : controller.data()) ASSERT_EQ(quint64(d.timestamp() * 1e6) / 1000, run) << "run " << run;
    }
    // Work still queued is finished before the controller and its settings go out of scope.
    settle(controller);
}

// --- CSV -----------------------------------------------------------------

TEST(MotionCsv, NumbersAreShortestWithAPointOrAnExponent) {
    // The table fixes where the notation changes: 0.0001 is written out but 1e-05 is not, and 1e15
    // is written out but 1e16 is not. Whole numbers get ".0", exponents have at least two digits,
    // and negative zero keeps its sign. The value with 17 digits checks that none are cut off.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {-1.0, "-1.0"}, {1.5, "1.5"}, {0.1, "0.1"}, {1e-05, "1e-05"},
        {0.0001, "0.0001"}, {1.5e-7, "1.5e-07"}, {1e16, "1e+16"}, {1e15, "1000000000000000.0"},
        {123.456, "123.456"}, {-0.30000000000000004, "-0.30000000000000004"}, {2.5e300, "2.5e+300"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(csvNumber(value), text) << value;
}

TEST(MotionCsv, RowsAndText) {
    EXPECT_STREQ(MotionDatum::csvHeader, "Source, When, X, Y, Z, UA_X, UA_Y, UA_Z, Pitch, Roll, Yaw");
    const MotionDatum a(platform::AccelerometerData{10.0, {0, -1, 0}});
    // The argument is the time origin, which is subtracted from the sample's timestamp, so a
    // sample at 10.0 is written as 0.0. Rows of the single sensors have five fields and leave the
    // remaining columns of the header out.
    EXPECT_EQ(a.csvRow(10.0), "A,0.0,0.0,-1.0,0.0");
    platform::DeviceMotion dm;
    // Every number here is exact in binary or already in its shortest form, so the expected text
    // doesn't depend on rounding. In a device motion row, the rotation rate fills the X, Y and Z
    // columns, followed by user acceleration and attitude.
    dm.timestamp = 11.5;
    dm.rotationRate = {1, 2, 3};
    dm.userAcceleration = {0.5, 0, 1e-05};
    dm.attitude = {0.25, -0.25, 3};
    const MotionDatum d(dm);
    const QStringList fields = d.csvRow(10.0).split(',');
    ASSERT_EQ(fields.size(), 11);
    EXPECT_EQ(fields.mid(0, 2), QStringList({"D", "1.5"}));
    EXPECT_EQ(d.csvRow(10.0), "D,1.5,1.0,2.0,3.0,0.5,0.0,1e-05,0.25,-0.25,3.0");
    EXPECT_EQ(MotionDatum(platform::GyroData{10.25, {0, 0, 1}}).csvRow(10.0), "G,0.25,0.0,0.0,1.0");
    EXPECT_EQ(MotionDatum(platform::MagnetometerData{10.0, {20, 0, -45}}).csvRow(10.0), "M,0.0,20.0,0.0,-45.0");
    EXPECT_EQ(MotionDatum::csvText({}), QString(MotionDatum::csvHeader) + "\n");
    // The first sample is the origin for the whole text: 10.0 becomes 0.0 and 11.5 becomes 1.5.
    // Every row ends in a line feed, the last one too.
    EXPECT_EQ(MotionDatum::csvText({a, d}),
              QString(MotionDatum::csvHeader) + "\nA,0.0,0.0,-1.0,0.0\nD,1.5,1.0,2.0,3.0,0.5,0.0,1e-05,0.25,-0.25,3.0\n");
}

TEST(MotionFormatters, TextsAndStates) {
    // 3725 = 1 x 3600 + 2 x 60 + 5. Minutes and seconds are padded to two digits, hours are not.
    EXPECT_EQ(MotionFormatters::duration(3725), "1:02:05");
    EXPECT_EQ(MotionFormatters::duration(5), "0:00:05");
    EXPECT_EQ(MotionFormatters::recordCount(1), "1 record");
    EXPECT_EQ(MotionFormatters::recordCount(12), "12 records");
    EXPECT_EQ(MotionFormatters::stateText(MotionRecordingState::done), "");
    EXPECT_FALSE(MotionFormatters::stateText(MotionRecordingState::failed).isEmpty());
    const QDateTime date(QDate(2026, 1, 28), QTime(9, 5, 7));
    EXPECT_EQ(MotionFormatters::fileDateFormatter(date), "2026-01-28--090507");
    EXPECT_EQ(MotionFormatters::dateFormatter(date), "2026-01-28 09:05:07");
    // The raw numbers have gaps: 1 is done and 4 is failed, while 2 belongs to no state and gives
    // an empty optional instead of a wrong state.
    EXPECT_EQ(rawValue(MotionRecordingState::failed), 4);
    EXPECT_EQ(platform::fromRawValue<MotionRecordingState>(1), MotionRecordingState::done);
    EXPECT_FALSE(platform::fromRawValue<MotionRecordingState>(2));
}

// --- recording and upload ------------------------------------------------

class MotionRecordingTest : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        storage = platform::cloud::Storage::storage();
        ASSERT_TRUE(storage);
        setConfig(QVariantMap{{"motionReportingEnabled", true}, {"motionReportingStopAfterSec", 1}});
        Event e;
        e.id = "ev-motion";
        e.name = "Motion";
        e.tenantId = "T";
        e.galleryId = "G";
        // The countdown is seen twice later on: as CD3 in file names, and as 3 s in the limit of a
        // positive recording. The slow motion below adds its 2 s to the same limit.
        e.settings.countdownTimer = 3;
        e.settings.slowmoDuration = 2;
        setEvent(e);
        // The last four characters of the id end up in the file name, here ab12.
        TolvaMotionManager::shared().deviceId = [] { return std::optional<QString>("device-ab12"); };
        // Reachability is shared and the offline test turns it off, so each test begins by setting
        // it to online.
        Reachability::shared().notifyOfNewStateAndSet(true);
    }
    void TearDown() override {
        Current::setGuestSession(nullptr);
        Event::cache().clear();
        TolvaMotionManager::sweepMotionFolder();
        MotionTest::TearDown();
    }
    // An invalid QVariant leaves the iosConfig key out altogether, which is a different case from
    // an empty map.
    static void setConfig(const QVariant& config) {
        QVariantMap account{{"uid", "u1"}};
        if (config.isValid()) account.insert("iosConfig", config);
        Current::setUserAccount(account);
    }
    // The event must have an id, as the optional is read without a check. The cache is filled
    // before the id is made current, so that the id can be looked up at once.
    static void setEvent(const Event& e) {
        Event::setCache({{*e.id, e}});
        Current::setEventId(e.id);
    }
    static QStringList motionFiles() { return QDir(MotionRecordingInfo::motionFolder()).entryList(QDir::Files); }
    // Stored objects under the prefix (relative paths).
    QStringList stored(const QString& prefix = "00000-motion") const {
        QStringList out;
        const QDir root(QDir(storage->folder()).filePath("o"));
        QDir dir(root.filePath(prefix));
        // A prefix that was never written has no folder, and the answer is an empty list rather
        // than a failure.
        if (!dir.exists()) return out;
        // The lambda calls itself for each subfolder, which is why it is held in a std::function.
        // NoDotAndDotDot is essential, since without it the walk would enter "." and ".." and not
        // end.
        std::function<void(const QString&)> walk = [&](const QString& path) {
            QDir d(path);
            for (const QString& f : d.entryList(QDir::Files)) out << root.relativeFilePath(d.filePath(f));
            for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) walk(d.filePath(sub));
        };
        walk(dir.path());
        return out;
    }
    // The recording's upload has been answered and its local file is gone.
    bool uploaded(int n) {
        // The number is the total of upload lines in the log, not the uploads since the last call,
        // so a test with several uploads has to count up. The exact match also fails if there is
        // one upload too many.
        return testsupport::spinUntil([&] { return log.count("TolvaMotionManager RecordingInfo: uploaded to ") == n && motionFiles().isEmpty(); });
    }
    // The raw values are in Qt's units and come out converted: -9.80665 m/s² is -1.0 g, and 0.5
    // tesla is 500000.0 microtesla. The half second between the timestamps becomes the When value
    // of the second row. Settling makes sure that a following stop() finds both samples.
    void deliverSamples() {
        ASSERT_TRUE(sensors.deliver(accelerometer, 0, -9.80665, 0, 2'000'000));
        ASSERT_TRUE(sensors.deliver(magnetometer, 0, 0, 0.5, 2'500'000));
        settle(TolvaMotionManager::shared().coreMotionController());
    }

    std::shared_ptr<platform::cloud::Storage> storage;
};

TEST_F(MotionRecordingTest, OffLogsNotEnabledAndStartsNoSensor) {
    for (const QVariant& config : {QVariant(), QVariant(QVariantMap{}), QVariant(QVariantMap{{"motionReportingEnabled", false}}),
                                   QVariant(QVariantMap{{"motionReportingEnabled", "true"}})}) {
        // Reporting is on only for a real boolean true. A missing config, an empty map, false and
        // the text "true" are all treated as off.
        setConfig(config);
        const int before = log.count("TolvaMotionManager - not enabled");
        TolvaMotionManager::shared().start(false, 5.0);
        EXPECT_FALSE(sensors.isStarted(accelerometer));
        EXPECT_FALSE(TolvaMotionManager::shared().isRecording());
        TolvaMotionManager::shared().stop(false);
        // start() and stop() each log the line once, hence two more per config.
        EXPECT_EQ(log.count("TolvaMotionManager - not enabled"), before + 2);
    }
    // With no account at all there is no config to read, and that counts as off too.
    Current::setUserAccount(std::nullopt);
    TolvaMotionManager::shared().start(true, std::nullopt);
    EXPECT_FALSE(TolvaMotionManager::shared().isRecording());
}

TEST_F(MotionRecordingTest, ANegativeRecordingIsNamedSanitisedUploadedAndDeleted) {
    Event e = *Current::event();
    // These ids contain characters that would change the path. Slashes, dots and spaces are
    // removed, so "T/../x" becomes Tx and "G 1." becomes G1. From the device id the last four
    // characters, ".b12", leave b12.
    e.tenantId = "T/../x";
    e.galleryId = "G 1.";
    setEvent(e);
    TolvaMotionManager::shared().deviceId = [] { return std::optional<QString>("dev/..b12"); };
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    motion.start(false, 8.0);
    ASSERT_TRUE(motion.isRecording());
    ASSERT_TRUE(sensors.isStarted(accelerometer));
    // The recording is held here because the manager no longer has one after stop(), while its
    // name, path and state are checked later.
    const auto recording = motion.recording();
    // The second start asks for a positive recording. The name below still says neg, which shows
    // that the running one was left as it was.
    motion.start(true, std::nullopt);
    EXPECT_EQ(log.count("TolvaMotionManager start() - recording already exists, no-op!"), 1);
    deliverSamples();
    motion.stop(false);
    EXPECT_FALSE(motion.isRecording());
    EXPECT_FALSE(sensors.isStarted(accelerometer));
    const QString name = "mo1_neg_Tx_G1_GRx_CD3_b12_" + MotionFormatters::fileDateFormatter(recording->initTimestamp) + ".csv";
    EXPECT_EQ(recording->filename, name);
    ASSERT_TRUE(uploaded(1));
    EXPECT_EQ(log.count("TolvaMotionManager stop(): recorded 2"), 1);
    const QString path = *recording->storagePath();
    // The week number depends on the day the test runs, so just the parts around it are compared.
    EXPECT_TRUE(path.startsWith("00000-motion/CW")) << path.toStdString();
    EXPECT_TRUE(path.endsWith("/negative/" + name)) << path.toStdString();
    EXPECT_EQ(stored(), QStringList{path});
    const auto meta = storage->readMetadata(path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->contentType, "text/csv");
    EXPECT_EQ(meta->customValue("buildNumber"), appBuildString());
    EXPECT_EQ(meta->customValue("isPositiveCase"), "false");
    EXPECT_EQ(meta->customValue("count"), "2");
    QFile object(storage->dataFile(path));
    ASSERT_TRUE(object.open(QIODevice::ReadOnly));
    // The samples at 2.0 s and 2.5 s become 0.0 and 0.5, because time counts from the first
    // sample.
    EXPECT_EQ(object.readAll().toStdString(), std::string(MotionDatum::csvHeader) + "\nA,0.0,0.0,-1.0,0.0\nM,0.5,0.0,0.0,500000.0\n");
    EXPECT_EQ(recording->state(), MotionRecordingState::done);
}

TEST_F(MotionRecordingTest, WeekFiveGoesUnderItsFolderAndAnEmptyRecordingHasTheHeaderOnly) {
    // 2026-01-28 is in ISO week 5; 2027-01-01 still in week 53 of 2026.
    const struct {
        QDate date;
        bool positive;
        const char* folder;
    } cases[] = {{QDate(2026, 1, 28), true, "00000-motion/CW05/positive/"},
                 {QDate(2027, 1, 1), false, "00000-motion/CW53/negative/"},
                 {QDate(2026, 12, 14), true, "00000-motion/CW51/positive/"}};
    int n = 0;
    for (const auto& c : cases) {
        auto recording = std::make_shared<MotionRecordingInfo>(c.positive, QDateTime(c.date, QTime(12, 0)));
        std::optional<QString> written;
        bool done = false;
        // A separate flag marks the callback, so a write that fails with no URL ends the wait and
        // is reported by the next assertion instead of by a timeout.
        recording->write({}, QString("mo1_week%1.csv").arg(n), [&](std::optional<QString> url) { written = url, done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(written);
        recording->upload();
        ASSERT_TRUE(uploaded(++n));
        // The counter was raised in the line above, so the name written in this round carries n -
        // 1.
        const QString path = QString(c.folder) + QString("mo1_week%1.csv").arg(n - 1);
        EXPECT_EQ(recording->storagePath(), path);
        const auto meta = storage->readMetadata(path);
        ASSERT_TRUE(meta) << path.toStdString();
        EXPECT_EQ(meta->customValue("count"), "0");
        EXPECT_EQ(meta->customValue("isPositiveCase"), c.positive ? "true" : "false");
        QFile object(storage->dataFile(path));
        ASSERT_TRUE(object.open(QIODevice::ReadOnly));
        EXPECT_EQ(object.readAll(), QByteArray(MotionDatum::csvHeader) + "\n");
    }
}

TEST_F(MotionRecordingTest, OfflineTheFileIsDeletedAndNothingUploaded) {
    Reachability::shared().notifyOfNewStateAndSet(false);
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    motion.start(false, 8.0);
    deliverSamples();
    motion.stop(false);
    // Waiting for the log line alone wouldn't be enough, as the check also needs the local file to
    // be gone.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return log.count("TolvaMotionManager stop(): offline, dropping data") == 1 && motionFiles().isEmpty(); }));
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(MotionRecordingTest, ADiscardedOrUnnamedRecordingLeavesNothing) {
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    motion.start(false, 8.0);
    deliverSamples();
    // The argument true discards: the samples already taken are neither written nor uploaded.
    motion.stop(true);
    EXPECT_FALSE(motion.isRecording());
    // A stop with nothing running keeps nothing and changes nothing.
    motion.stop(false);
    Event e = *Current::event();
    // Without a tenant id no file name can be formed, so stop() logs this and drops the recording.
    e.tenantId.reset();
    setEvent(e);
    motion.start(true, std::nullopt);
    motion.stop(false);
    EXPECT_EQ(log.count("TolvaMotionManager stop(): missing tenantId/galleryId/etc"), 1);
    // The next recording is written: nothing of the two before was.
    e.tenantId = "T";
    setEvent(e);
    // No samples are delivered this time. An empty recording is still written and uploaded, so the
    // totals of 1 below belong to this recording alone.
    motion.start(false, 8.0);
    motion.stop(false);
    ASSERT_TRUE(uploaded(1));
    EXPECT_EQ(stored().size(), 1);
    EXPECT_EQ(log.count("TolvaMotionManager stop(): recorded "), 1);
}

TEST_F(MotionRecordingTest, APositiveRecordingThatNothingStopsEndsAtItsLimit) {
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    // 120 s for the shutter press + the 3 s countdown + 1 s + the 2 s slow motion
    EXPECT_DOUBLE_EQ(TolvaMotionManager::positiveRecordingLimitSeconds(), 126.0);
    motion.start(true, std::nullopt);
    deliverSamples();
    // This is 0.1 s short of the limit. Draining the main queue gives a timer that fired too early
    // the chance to act before the check.
    platform::Clock::shared().advance(platform::seconds(125.9));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_TRUE(motion.isRecording());
    // The clock now stands at 126.1 s, past the limit. The recording ends without a stop() call,
    // and its data is kept and uploaded rather than discarded.
    platform::Clock::shared().advance(platform::seconds(0.2));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !motion.isRecording(); }));
    ASSERT_TRUE(uploaded(1));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_TRUE(stored().first().contains("/positive/mo1_pos_T_G_GRx_CD3_ab12_"));
    // The next guest's negative recording starts again.
    motion.start(false, 8.0);
    EXPECT_TRUE(motion.isRecording());
    motion.stop(true);
}

TEST_F(MotionRecordingTest, TheGuestSessionsEndStopsARecording) {
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    // The session has the same tenant, gallery and event as the fixture. Nothing here calls
    // stop(): clearing the session ends the recording, and the upload shows that its samples are
    // kept.
    Current::setGuestSession(GuestSession::make(std::nullopt, std::nullopt, "T", "G", "ev-motion",
                                                EventSettings::CaptureType::slowmo, std::nullopt, false, std::nullopt));
    motion.start(true, std::nullopt);
    deliverSamples();
    Current::setGuestSession(nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !motion.isRecording(); }));
    ASSERT_TRUE(uploaded(1));
    EXPECT_EQ(stored().size(), 1);
}

}  // namespace
