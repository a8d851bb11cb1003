// The EOS camera's movie mode (switched by software and confirmed by the
// movie switch 0xD1C2), recording through 0xD1B8 with the timer that
// follows the camera's reports, and the diagnostics report.

#include "TarnwellCore/Canon/RVEOSCamera.h"

#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"
#include "TarnwellCore/Canon/RVEOSPropertyValues.h"
#include "TarnwellCore/Core/TWLBasicVideoTimerValue.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Core/TarnwellCoreVersion.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "Exvara/TWLUniversalExposurePropertyValue.h"

#include <cmath>

namespace TarnwellCore {

namespace {
using Category = TWLCameraAvailableCommandCategory;
platform::Error libraryError(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::Error canonError(quint32 code) { return TWLError::errorWithCameraResponseCode(code, TWLErrorCameraDomain::Canon); }
constexpr quint16 enterMovieModeOperation = 0x9133, exitMovieModeOperation = 0x9134;

void call(const TWLErrorCompletion& c, const std::optional<platform::Error>& e) {
    if (c) c(e);
}

// Keeps "no number" apart from 0, which is a real value for the recording status. Invalid or
// unconvertible values give nullopt.
std::optional<qlonglong> number(const QVariant& v) {
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok && v.isValid() ? std::optional(n) : std::nullopt;
}
}  // namespace

// Read by file transfers on their own queues: the status is kept apart from the store.
bool RVEOSCamera::isRecordingVideo() const { return recordingVideo_.load(); }

// Answers from the listed operations and tests the enter command only. Device info that is missing
// or not PTP counts as no.
bool RVEOSCamera::cameraCanSoftwareSwitchToMovieMode() const {
    auto info = std::dynamic_pointer_cast<TWLPTPDeviceInfo>(deviceInfo());
    return info && info->supportsOperation(enterMovieModeOperation);
}

// ---- Movie mode

void RVEOSCamera::enterVideoMode(TWLErrorCompletion completion) {
    if (!cameraSupportsVideoRecording()) return call(completion, libraryError(TWLErrorCode::NotAvailable));
    if (cameraIsInMovieMode()) return call(completion, std::nullopt);
    if (!cameraCanSoftwareSwitchToMovieMode()) return call(completion, libraryError(TWLErrorCode::RequiresPhysicalInteraction));
    if (!ptpDevice_) return call(completion, libraryError(TWLErrorCode::NotAvailable));
    switchMovieMode(true, std::move(completion));
}

void RVEOSCamera::exitVideoMode(TWLErrorCompletion completion) {
    // Leaving a mode the camera is not in succeeds without a command.
    if (!cameraSupportsVideoRecording() || !cameraIsInMovieMode()) return call(completion, std::nullopt);
    if (!ptpDevice_) return call(completion, libraryError(TWLErrorCode::NotAvailable));
    switchMovieMode(false, std::move(completion));
}

// A 1300D-family camera ends its live view before it changes mode.
void RVEOSCamera::switchMovieMode(bool on, TWLErrorCompletion completion) {
    if (!RVEOSCameraDeviceIdentification::modelStringIs1300DSeries(modelString()) || !liveViewStreamActive())
        return runMovieModeSwitch(on, std::move(completion));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    endLiveViewStream(
        [weak, on, completion](const std::optional<platform::Error>& e) {
            // A failure to stop live view is logged and does not end the switch; the camera's
            // answer to the mode command decides.
            if (e)
                TWLLog::log(TWLLogFlag::Error, "RVEOSCamera",
                            QStringLiteral("Got error stopping live view during mode switch: ") + e->localizedDescription());
            auto self = weak.lock();
            if (!self) return call(completion, libraryError(TWLErrorCode::NotConnected));
            self->runMovieModeSwitch(on, completion);
        },
        platform::DispatchQueue::main());
}

void RVEOSCamera::runMovieModeSwitch(bool on, TWLErrorCompletion completion) {
    // Tested again because ending live view takes time, and the device may have gone since the
    // caller checked.
    if (!ptpDevice_) return call(completion, libraryError(TWLErrorCode::NotAvailable));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    ptpDevice_->sendPTPCommand(
        on ? enterMovieModeOperation : exitMovieModeOperation, std::nullopt, platform::DispatchQueue::main(),
        [weak, on, completion](const std::optional<platform::Error>& e, const std::optional<TWLPTPMessage>& response) {
            auto self = weak.lock();
            if (!self) return call(completion, libraryError(TWLErrorCode::NotConnected));
            if (e) return call(completion, e);
            if (!response) return call(completion, libraryError(TWLErrorCode::GenericProtocolFailure));
            const quint16 code = response->responseCode();
            // For entering, this code ends the switch as a success, with no wait for the movie
            // switch. For leaving, the result depends on who turned movie mode on: if this class
            // did, the camera's code is passed on; otherwise the user is asked to act on the
            // camera.
            if (code == 0x2019) {
                if (on) return call(completion, std::nullopt);
                return call(completion, self->didForceMovieMode_ ? canonError(code)
                                                                  : libraryError(TWLErrorCode::RequiresPhysicalInteraction));
            }
            if (code != 0x2001) return call(completion, canonError(code));
            // Cleared as soon as the camera accepts the exit, before the wait below, so the flag
            // does not outlive the mode it describes.
            if (!on) self->didForceMovieMode_ = false;
            // An accepted command is not yet a changed mode, so the result waits for the property
            // to report. The error of the wait is ignored on purpose of the check that follows: a
            // timeout still succeeds if the camera is by then in the wanted mode.
            self->waitForChangeToProperty(movieSwitchCode, movieSwitchTimeout, movieSwitchDebounce,
                                          [weak, on, completion](const std::optional<platform::Error>&) {
                auto s = weak.lock();
                if (!s) return call(completion, libraryError(TWLErrorCode::NotConnected));
                if (s->cameraIsInMovieMode() != on)
                    return call(completion, libraryError(TWLErrorCode::RequiresPhysicalInteraction));
                // Set only after the mode is confirmed, so it means that software really put the
                // camera there. The 0x2019 case on leaving reads it.
                if (on) s->didForceMovieMode_ = true;
                call(completion, std::nullopt);
            });
        });
}

// ---- Recording

void RVEOSCamera::startVideoRecording(TWLErrorCompletion completion) {
    if (!currentCommandCategoriesContainsCategory(Category::VideoRecording))
        return call(completion, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (isRecordingVideo()) return call(completion, libraryError(TWLErrorCode::VideoRecordingInProgress));
    if (!ptpDevice_) return call(completion, libraryError(TWLErrorCode::NotAvailable));
    // Read before sending, so the callback needs no camera and can outlive it.
    const bool network = cameraTransport() == TWLCameraTransport::Network;
    ptpDevice_->setEOSProperty(
        movieRecordingStatusCode, 4u,
        [completion, network](const std::optional<platform::Error>& e, quint16 code) {
            if (e) return call(completion, e);
            if (code == 0x2001) return call(completion, std::nullopt);
            // The same code has its own meaning to the caller on a network connection; on other
            // transports it is passed on as a plain Canon error.
            if (code == 0x2019 && network) return call(completion, libraryError(TWLErrorCode::NotAllowedOverTransport));
            call(completion, canonError(code));
        },
        platform::DispatchQueue::main());
}

void RVEOSCamera::endVideoRecording(TWLErrorCompletion completion) {
    if (!currentCommandCategoriesContainsCategory(Category::VideoRecording))
        return call(completion, libraryError(TWLErrorCode::IncorrectCommandCategory));
    if (!ptpDevice_) return call(completion, libraryError(TWLErrorCode::NotAvailable));
    // Nothing to stop is a success, but the device check comes first, so without a device the
    // caller gets an error even when idle.
    if (!isRecordingVideo()) return call(completion, std::nullopt);
    ptpDevice_->setEOSProperty(
        movieRecordingStatusCode, 0u,
        [completion](const std::optional<platform::Error>& e, quint16 code) {
            if (e) return call(completion, e);
            call(completion, code == 0x2001 ? std::nullopt : std::optional(canonError(code)));
        },
        platform::DispatchQueue::main());
}

// Acts on the edges of the value 4 only. A change from 0 to 4 starts the timer, 4 to 4 does
// nothing, and 4 to anything else stops it. If either side is not a number, as with a first report
// that has no earlier value, nothing happens.
void RVEOSCamera::handleMovieRecordingStatusChanged(const QVariant& from, const QVariant& to) {
    const auto old = number(from), now = number(to);
    if (!old || !now) return;
    if (*old != 4 && *now == 4) didStartVideoRecording();
    if (*old == 4 && *now != 4) didStopVideoRecording();
}

void RVEOSCamera::didStartVideoRecording() { startVideoRecordingTimer(); }
void RVEOSCamera::didStopVideoRecording() { stopVideoRecordingTimer(); }

void RVEOSCamera::startVideoRecordingTimer() {
    // Clears any earlier run first, so two timers never tick together and the count begins again
    // from a new start date.
    stopVideoRecordingTimer();
    videoTimerStartDate_ = platform::Clock::shared().now();
    // Must follow the start date, without which the update would give no value. It shows the count
    // at once instead of after the first interval.
    updateVideoRecordingTimer();
    auto timer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
    timer->schedule(platform::seconds(videoTimerInterval), platform::seconds(videoTimerInterval));
    std::weak_ptr<RVEOSCamera> weak = weak_from_this();
    // The camera owns the timer and the timer its handler, so a strong reference here would keep
    // the camera alive.
    timer->setEventHandler([weak] {
        if (auto self = weak.lock()) self->updateVideoRecordingTimer();
    });
    videoTimer_ = timer;
    timer->resume();
}

// Publishes whole seconds, and only when they change: 12.7 s after the start gives 12, a tick at
// 12.9 is dropped as equal, and one at 13.1 publishes 13. When recording is off or there is no
// start date, it publishes null.
void RVEOSCamera::updateVideoRecordingTimer() {
    std::shared_ptr<TWLVideoTimerValue> next;
    if (isRecordingVideo() && videoTimerStartDate_) {
        const double elapsed = std::floor(
            std::chrono::duration<double>(platform::Clock::shared().now() - *videoTimerStartDate_).count());
        // Both sides are whole numbers held as doubles, so the small tolerance stands in for
        // equality and spares observers a notice without news.
        if (currentVideoTimerValue_ && std::abs(currentVideoTimerValue_->value() - elapsed) <= 0.01) return;
        next = std::make_shared<TWLBasicVideoTimerValue>(TWLVideoTimerType::CountingUp, elapsed);
    }
    setCurrentVideoTimerValue(std::move(next));
}

// The one place that replaces the value, so observers are told before and after each change.
// Writing the field directly would leave them with the old one.
void RVEOSCamera::setCurrentVideoTimerValue(std::shared_ptr<TWLVideoTimerValue> value) {
    willChangeValue(QLatin1String(CurrentVideoTimerValueKey));
    currentVideoTimerValue_ = std::move(value);
    didChangeValue(QLatin1String(CurrentVideoTimerValueKey));
}

// Can be called at any time, also with no timer running. Observers are told only if a value was
// showing.
void RVEOSCamera::stopVideoRecordingTimer() {
    if (videoTimer_) videoTimer_->cancel();
    videoTimer_.reset();
    videoTimerStartDate_.reset();
    if (currentVideoTimerValue_) setCurrentVideoTimerValue(nullptr);
}

// ---- Diagnostics

namespace {
// Tries the known property value types in turn. Asking a QVariant for a shared pointer type it
// does not hold gives null, so each failed try falls through to the next, and plain values end at
// toString().
QString describe(const QVariant& v) {
    if (!v.isValid()) return QStringLiteral("(null)");
    if (auto e = v.value<std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>>()) return e->description();
    if (auto f = v.value<std::shared_ptr<TWLVideoFormatPropertyValue>>()) return f->description();
    if (auto z = v.value<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>>()) return z->description();
    // Raw bytes are written as hex, since toString() would read them as text.
    if (v.metaType() == QMetaType::fromType<QByteArray>()) return QString::fromLatin1(v.toByteArray().toHex());
    return v.toString();
}
}  // namespace

// Builds the report as text lines from what the camera already holds, sending no commands. Missing
// device info shows as "(null)", so a report can be made without it.
QByteArray RVEOSCamera::generateDiagnosticsReport() {
    const auto info = deviceInfo();
    const QString shortVersion = QString::number(TarnwellCoreVersionNumber, 'f', 1);
    QStringList lines;
    lines << QStringLiteral("Camera: %1 %2").arg(info ? info->manufacturer() : QStringLiteral("(null)"),
                                                 info ? info->model() : QStringLiteral("(null)"))
          << QStringLiteral("Camera Version: %1").arg(info ? info->version() : QStringLiteral("(null)"))
          << QStringLiteral("Camera UID: %1").arg(info ? info->serialNumber() : QStringLiteral("(null)"))
          << QStringLiteral("Core Build Number: 1") << QStringLiteral("Core Short Version: %1").arg(shortVersion)
          << QStringLiteral("Core Verbose Version: TarnwellCore-%1").arg(shortVersion)
          << QStringLiteral("Date Generated: %1")
                 .arg(platform::Clock::shared().currentDate().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")));
    lines << QString() << QStringLiteral("--") << QString() << QStringLiteral("Supported Operation Codes") << QString();
    QStringList codes;
    // Without PTP device info the list stays empty, and the heading is followed by a blank line.
    if (auto ptp = std::dynamic_pointer_cast<TWLPTPDeviceInfo>(info))
        for (quint16 code : ptp->supportedOperations()) codes << QStringLiteral("0x%1").arg(code, 0, 16);
    lines << codes.join(QStringLiteral(", "));
    lines << QString() << QStringLiteral("--") << QString() << QStringLiteral("Properties") << QString();
    for (auto it = propertyStore_.cbegin(); it != propertyStore_.cend(); ++it) {
        QStringList valid;
        // A property with no list of settable values yields an empty one, so its line ends after
        // "Valid: ".
        for (const QVariant& v : settableValuesStore_.value(it.key())) valid << describe(v);
        // The last two texts go in through one arg() call, which fills both places in a single
        // pass. With separate calls, a percent sign and digit inside the first text could be taken
        // for a place to fill.
        lines << QStringLiteral("0x%1: Current: %2, Valid: %3").arg(it.key(), 0, 16).arg(describe(it.value()), valid.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

}  // namespace TarnwellCore
