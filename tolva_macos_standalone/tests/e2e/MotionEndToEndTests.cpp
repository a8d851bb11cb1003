// Motion reporting in the whole program on a display (Xvfb), with scripted
// sensors, the seed and the backend service on loopback: the signed-in
// account has motion reporting on; a guest who chooses slow motion leaves a
// negative recording (the home screen's card until the choice) and a
// positive one (from the choice to the recording's stop) in the service's
// object storage, with the samples the sensor gave, and nothing in the
// motion folder.
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/model/ModelStoreSupport.h"

#include "peripherals/MotionDatum.h"
#include "peripherals/MotionRecordingInfo.h"
#include "peripherals/TolvaMotionManager.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/Storage.h"
#include "testsupport/ble/ScriptedSensors.h"

#include <QAccelerometer>
#include <QAbstractButton>
#include <QTest>

using namespace tolva;
using namespace tolva::e2e;

namespace {

const QByteArray accelerometer = QAccelerometer::sensorType;

// The seeded account's configuration gains motion reporting.
void enableMotionReporting(const QString& uid) {
    const auto store = platform::cloud::Database::database()->store();
    const QStringList path{QString::fromLatin1(platform::cloud::BackendService::usersCollection), uid};
    const auto read = store->queue()->syncResult([&] { return store->readDocument(path); });
    ASSERT_FALSE(read.error);
    ASSERT_TRUE(read.document);
    QVariantMap user = read.document->data;
    QVariantMap config = user.value("iosConfig").toMap();
    config.insert("motionReportingEnabled", true);
    config.insert("motionReportingNegativeWindowSec", 8);
    config.insert("motionReportingStopAfterSec", 1);
    user.insert("iosConfig", config);
    platform::cloud::DocumentWrite w;
    w.data = user;
    ASSERT_FALSE(store->queue()->syncResult([&] { return store->write(path, w); }));
}

// Stored objects under "00000-motion" (paths in the storage).
QStringList storedMotion() {
    const auto storage = platform::cloud::Storage::storage();
    QStringList out;
    if (!storage) return out;
    const QDir root(QDir(storage->folder()).filePath("o"));
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        const QDir d(folder);
        for (const QString& f : d.entryList(QDir::Files)) out << root.relativeFilePath(d.filePath(f));
        for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) walk(d.filePath(sub));
    };
    if (root.exists("00000-motion")) walk(root.filePath("00000-motion"));
    out.sort();
    return out;
}

QByteArray storedText(const QString& path) {
    QFile object(platform::cloud::Storage::storage()->dataFile(path));
    return object.open(QIODevice::ReadOnly) ? object.readAll() : QByteArray();
}

QStringList motionFolderFiles() { return QDir(MotionRecordingInfo::motionFolder()).entryList(QDir::Files); }

// One accelerometer sample once the sensor runs for `recording`; the
// controller's queues have taken it when this returns.
void deliverOnce(testsupport::ScriptedSensors& sensors, const std::shared_ptr<MotionRecordingInfo>& recording, double x,
                 quint64 timestampMicroseconds) {
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    ASSERT_TRUE(runUntil([&] { return motion.recording() == recording && sensors.isStarted(accelerometer); }, 10000));
    ASSERT_TRUE(sensors.deliver(accelerometer, x, 0, 0, timestampMicroseconds));
    CoreMotionController& controller = motion.coreMotionController();
    controller.operationQueue->waitUntilAllOperationsAreFinished();
    controller.dataQueue->sync([] {});
}

}  // namespace

TEST(MotionEndToEnd, AGuestChoosingSlowMotionLeavesANegativeAndAPositiveRecordingInStorage) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    testsupport::ScriptedSensors sensors{{accelerometer}};
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(enableMotionReporting(run.seed.uid));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    ASSERT_TRUE(storedMotion().isEmpty());
    modeltest::LogTail log;

    // The guest's card with the capture types: the negative recording runs.
    using HomeState = GuestExperienceHomeViewController::State;
    GuestExperienceHomeViewController*& home = run.home;
    ASSERT_TRUE(runUntil([&] {
        run.guest = shown<GuestExperienceRootViewController>(run.root->current);
        home = run.guest ? shown<GuestExperienceHomeViewController>(run.guest->current) : nullptr;
        return home && !run.guest->isLoadingNext && home->appeared && home->state() != HomeState::cardChangingOrTemplateSelectionCardShowing;
    }));
    if (home->state() == HomeState::cardClosed) {
        ASSERT_TRUE(home->tapShouldBegin());
        home->tapped();
    }
    QAbstractButton* slowmo = nullptr;
    ASSERT_TRUE(runUntil([&] {
        platform::ui::ViewController* card = home->bottomCardContainer()->currentCard;
        slowmo = nullptr;
        if (card && card->isViewLoaded())
            for (auto* b : card->view()->findChildren<QAbstractButton*>())
                if (b->accessibleName() == QStringLiteral("Slowmo") && b->isVisible() && b->isEnabled()) slowmo = b;
        return slowmo != nullptr;
    }));
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    ASSERT_TRUE(runUntil([&] { return motion.isRecording(); }, 10000));
    const std::shared_ptr<MotionRecordingInfo> negative = motion.recording();
    ASSERT_FALSE(negative->isPositiveCase);
    ASSERT_NO_FATAL_FAILURE(deliverOnce(sensors, negative, 9.80665, 1'000'000));

    // Slow motion: the negative recording ends, the positive one begins.
    QTest::mouseClick(slowmo, Qt::LeftButton, {}, slowmo->rect().center());
    ASSERT_TRUE(runUntil([&] { return motion.recording() && motion.recording()->isPositiveCase; }, 10000));
    const std::shared_ptr<MotionRecordingInfo> positive = motion.recording();
    ASSERT_NO_FATAL_FAILURE(deliverOnce(sensors, positive, -9.80665, 2'000'000));
    ASSERT_TRUE(runUntil([&] {
        return home->state() == HomeState::showingButton && home->shutterButton && home->shutterButton->isVisible() &&
               home->shutterButton->isEnabled();
    }));
    home->shutterButton->click();

    // The slow-motion capture's own stop ends the positive recording (the
    // guest's wait for the shutter and the countdown come before it); both
    // files are uploaded and gone from the motion folder.
    QStringList stored;
    ASSERT_TRUE(runUntil([&] {
        stored = storedMotion();
        return !motion.isRecording() && stored.size() >= 2 && motionFolderFiles().isEmpty();
    }, 60000)) << "stored: " << stored.join(", ").toStdString() << "; left: " << motionFolderFiles().join(", ").toStdString()
               << "; state: " << run.guest->state.debugDescription().toStdString();
    ASSERT_EQ(stored.size(), 2) << stored.join(", ").toStdString();
    EXPECT_EQ(log.count("TolvaMotionManager - positive recording reached its time limit"), 0);
    EXPECT_EQ(log.count("GuestExperienceCaptureVC setState(): recordingVideo"), 1);
    ASSERT_TRUE(negative->storagePath() && positive->storagePath());
    EXPECT_TRUE(stored.contains(*negative->storagePath())) << negative->storagePath()->toStdString();
    EXPECT_TRUE(stored.contains(*positive->storagePath())) << positive->storagePath()->toStdString();
    EXPECT_TRUE(negative->storagePath()->contains("/negative/mo1_neg_seed-tenant_seed-gallery_GRx_CD"));
    EXPECT_TRUE(positive->storagePath()->contains("/positive/mo1_pos_seed-tenant_seed-gallery_GRx_CD"));
    const QByteArray header = QByteArray(MotionDatum::csvHeader) + "\n";
    EXPECT_EQ(storedText(*negative->storagePath()), header + "A,0.0,1.0,0.0,0.0\n");
    EXPECT_EQ(storedText(*positive->storagePath()), header + "A,0.0,-1.0,0.0,0.0\n");
    const auto meta = platform::cloud::Storage::storage()->readMetadata(*positive->storagePath());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->contentType, "text/csv");
    EXPECT_EQ(meta->customValue("isPositiveCase"), "true");
}
