/*
 * Runs one motion recording at a time, from sensor sampling to a CSV file and its upload. start
 * creates the recording and starts the controller; stop pauses the controller and passes its
 * samples to finishRecording, which frees the slot for the next recording before the file is
 * written. The time limit and the end of the guest session both end in stop as well. Their
 * callbacks hop to the main queue and look the manager up again there, since the context may be
 * gone by then.
 */
#include "peripherals/TolvaMotionManager.h"

#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "services/Reachability.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/UnfilledHook.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>

namespace tolva {

namespace {

const QString notEnabled = QStringLiteral("TolvaMotionManager - not enabled");

// Without a signed-in account this is an empty map, so reporting counts as off and the stop-after
// time takes its default.
QVariantMap iosConfig() {
    const auto account = Current::userAccount();
    return account ? account->value(QStringLiteral("iosConfig")).toMap() : QVariantMap();
}

// An absent or null entry, or one of a type that cannot become a number, gives none, which leaves
// the default to the caller. A stored 0 is a real value and stays 0.
std::optional<double> configSeconds(const QString& key) {
    const QVariant v = iosConfig().value(key);
    if (!v.isValid() || v.isNull() || !v.canConvert<double>()) return std::nullopt;
    return v.toDouble();
}

// Only [A-Za-z0-9_-]: ids from the backend cannot leave the folder or
// reach another storage prefix.
QString fileNamePart(const QString& text) {
    // Unwanted characters are dropped, not replaced: "ab/../cd" becomes "abcd". Different ids can
    // therefore end up as the same part.
    QString out;
    for (const QChar c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
    return out;
}

}  // namespace

TolvaMotionManager& TolvaMotionManager::shared() { return contextSlot<TolvaMotionManager>(); }

// Only the sensor manager is built here. The settings and the controller are made on first use, by
// settings() and coreMotionController().
TolvaMotionManager::TolvaMotionManager()
    : deviceId(unfilledHook<std::optional<QString>()>(QStringLiteral("TolvaMotionManager.deviceId"))),
      cmm(std::make_shared<platform::MotionManager>()) {}

TolvaMotionManager::~TolvaMotionManager() {
    guestSessionToken_.reset();
    if (limitTimer_) platform::Clock::shared().cancel(*limitTimer_);
    if (controller_) controller_->pause();
}

// The entry must be stored as a real boolean; a number 1 or the text "true" leaves reporting off.
bool TolvaMotionManager::enabled() {
    const QVariant v = iosConfig().value(QStringLiteral("motionReportingEnabled"));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// With a countdown of 3, a slow-motion length of 3 and no configured stop-after time this is 120 +
// 3 + 1 + 3 = 127 seconds. Without an event the countdown counts as 0 and the slow motion as 3,
// giving 124. A negative countdown also counts as 0.
double TolvaMotionManager::positiveRecordingLimitSeconds() {
    const auto event = Current::event();
    const double slowmo = event ? double(event->settings.slowmoDuration) : 3.0;
    const double countdown = event ? double(std::max<qint64>(0, event->settings.countdownTimer)) : 0.0;
    // Counted from the guest's choice: the capture's own stop comes only
    // after the shutter press and the countdown.
    return shutterWaitSeconds + countdown + configSeconds(QStringLiteral("motionReportingStopAfterSec")).value_or(1.0) + slowmo;
}

// Removes every file in the folder whatever its age, hidden ones included, and leaves subfolders
// alone. It must not run while a recording is being written or waits for its upload.
void TolvaMotionManager::sweepMotionFolder() {
    QDir folder(MotionRecordingInfo::motionFolder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) folder.remove(name);
}

MotionSettings& TolvaMotionManager::settings() {
    if (!settings_) settings_ = std::make_shared<MotionSettings>(*cmm);
    return *settings_;
}

CoreMotionController& TolvaMotionManager::coreMotionController() {
    if (!controller_) {
        // Called for its side effect: settings_ must exist before it is shared with the
        // controller.
        settings();
        controller_ = std::make_unique<CoreMotionController>(settings_, cmm);
    }
    return *controller_;
}

// A second start during a recording changes nothing; its case and rolling window are ignored and
// the first recording goes on as it was set up.
void TolvaMotionManager::start(bool isPositiveCase, std::optional<double> rollingWindowSec) {
    platform::assertOnMain();
    if (!enabled()) {
        WLog(notEnabled);
        return;
    }
    WLog(QStringLiteral("TolvaMotionManager start()"));
    if (recording_) {
        WLog(QStringLiteral("TolvaMotionManager start() - recording already exists, no-op!"));
        return;
    }
    observeGuestSession();
    recording_ = std::make_shared<MotionRecordingInfo>(isPositiveCase, platform::Clock::shared().currentDate());
    coreMotionController().start(rollingWindowSec);
    if (!isPositiveCase) return;
    // A positive recording that no capture stops ends here.
    const std::weak_ptr<MotionRecordingInfo> weak = recording_;
    limitTimer_ = platform::Clock::shared().scheduleAfter(platform::seconds(positiveRecordingLimitSeconds()), [weak] {
        platform::DispatchQueue::main()->async([weak] {
            const auto recording = weak.lock();
            if (!recording || !ContextSlots::hasCurrent()) return;
            TolvaMotionManager& manager = shared();
            // The lock can succeed for a recording that has already finished, because its pending
            // write holds a reference. Comparing with the current one keeps a late timer from
            // stopping the recording that came after it.
            if (manager.recording_ != recording) return;
            WLog(QStringLiteral("TolvaMotionManager - positive recording reached its time limit"));
            manager.stop(false);
        });
    });
}

void TolvaMotionManager::stop(bool discard) {
    platform::assertOnMain();
    if (!enabled()) {
        WLog(notEnabled);
        return;
    }
    WLog(QStringLiteral("TolvaMotionManager stop()"));
    CoreMotionController& controller = coreMotionController();
    if (!controller.running()) return;
    WLog(QStringLiteral("CoreMotionController stop()"));
    // Sampling is paused before the samples are taken, and the running flag is cleared so that a
    // repeated stop returns early.
    controller.pause();
    controller.setRunning(false);
    finishRecording(controller.data(), discard);
}

// The guest session's end stops a recording that is still under way.
void TolvaMotionManager::observeGuestSession() {
    // One observer serves all recordings: the first start registers it and the destructor drops
    // it.
    if (guestSessionToken_) return;
    guestSessionToken_ = Current::observe(Current::guestSessionKey, [] {
        // The observer is also told when a session begins, so only a change that leaves no session
        // goes on to stop the recording.
        if (Current::guestSession()) return;
        platform::DispatchQueue::main()->async([] {
            if (!ContextSlots::hasCurrent()) return;
            TolvaMotionManager& manager = shared();
            if (!manager.recording_) return;
            WLog(QStringLiteral("TolvaMotionManager - guest session ended"));
            manager.stop(false);
        });
    });
}

void TolvaMotionManager::finishRecording(std::vector<MotionDatum> data, bool discard) {
    if (!recording_) return;
    // The recording is moved out and its timer cancelled before anything else, so every exit
    // below, discarding included, leaves the manager ready for a new start.
    const std::shared_ptr<MotionRecordingInfo> recording = std::move(recording_);
    recording_.reset();
    if (limitTimer_) platform::Clock::shared().cancel(*limitTimer_);
    limitTimer_.reset();
    if (discard) return;
    const auto event = Current::event();
    const std::optional<QString> device = deviceId ? deviceId() : std::nullopt;
    if (!event || !event->tenantId || !event->galleryId || !device) {
        WLog(QStringLiteral("TolvaMotionManager stop(): missing tenantId/galleryId/etc"));
        return;
    }
    // A positive recording for tenant "t1" and gallery "g2", with countdown 3 and device id
    // "ABCD1234", is named "mo1_pos_t1_g2_GRx_CD3_1234_", then the start time and ".csv". Just the
    // last four characters of the device id are used.
    const QString filename = QStringLiteral("mo1_") + (recording->isPositiveCase ? "pos" : "neg") + "_" +
                             fileNamePart(*event->tenantId) + "_" + fileNamePart(*event->galleryId) + "_GRx_CD" +
                             QString::number(event->settings.countdownTimer) + "_" + fileNamePart(device->right(4)) +
                             "_" + fileNamePart(MotionFormatters::fileDateFormatter(recording->initTimestamp)) + ".csv";
    // The callback holds the recording, since the manager has already let go of it and nothing
    // else here would keep it alive during the write.
    recording->write(std::move(data), filename, [recording](std::optional<QString> url) { recordingWritten(recording, url); });
}

// No url means there is no file to handle. Online, the upload is queued on the main queue with its
// own reference to the recording; offline, the file is deleted at once and not kept for a later
// attempt.
void TolvaMotionManager::recordingWritten(const std::shared_ptr<MotionRecordingInfo>& recording, const std::optional<QString>& url) {
    if (!url) return;
    WLog(QStringLiteral("TolvaMotionManager stop(): recorded ") + QString::number(recording->count));
    if (Reachability::shared().isOnline()) {
        platform::DispatchQueue::main()->async([recording] { recording->upload(); });
        return;
    }
    WLog(QStringLiteral("TolvaMotionManager stop(): offline, dropping data"));
    QFile::remove(*url);
}

}  // namespace tolva
