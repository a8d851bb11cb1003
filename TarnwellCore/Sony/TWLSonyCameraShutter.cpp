// The Sony HTTP camera's focus and shutter, shot delivery as HTTP transfers
// of the postview, touch focus, the operations it does not offer, and its
// diagnostics report.

#include "TarnwellCore/Sony/TWLSonyCamera.h"

#include "TarnwellCore/Core/TarnwellCoreVersion.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "TarnwellCore/UtilityHelpers/TWLHTTPCameraInitiatedTransfer.h"
#include "platform/foundation/AssertOn.h"

#include <QUuid>

namespace TarnwellCore {

namespace {

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

}  // namespace

// This operation and the three below send nothing to the camera; the callback is simply given
// NotAvailable.
void TWLSonyCamera::setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>&, TWLErrorCompletion completionCallback) {
    deliverError(nullptr, completionCallback, error(TWLErrorCode::NotAvailable));
}

void TWLSonyCamera::driveFocusByAmount(TWLFocusDriveAmount, TWLFocusDriveDirection, TWLErrorCompletion completionCallback) {
    deliverError(nullptr, completionCallback, error(TWLErrorCode::NotAvailable));
}

void TWLSonyCamera::startVideoRecording(TWLErrorCompletion completionCallback) {
    deliverError(nullptr, completionCallback, error(TWLErrorCode::NotAvailable));
}

void TWLSonyCamera::endVideoRecording(TWLErrorCompletion completionCallback) {
    deliverError(nullptr, completionCallback, error(TWLErrorCode::NotAvailable));
}

void TWLSonyCamera::engageAutoFocus(TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    // Asking again while focus is engaged counts as success and sends no second half press.
    if (autoFocusEngaged()) return deliverError(nullptr, completionCallback, std::nullopt);
    // Set before the answer arrives, so a second call made meanwhile returns early above. If the
    // request fails, the callback takes the flag back and a new attempt is possible.
    setAutoFocusEngaged(true);
    auto weak = weakSelf();
    sendCameraRequest(TWLSonyJSONRequestBuilder::buildHalfPressShutterRequest(), [weak, completionCallback](const auto& e, const auto&) {
        if (auto self = weak.lock(); self && e) self->setAutoFocusEngaged(false);
        if (completionCallback) completionCallback(e);
    });
}

void TWLSonyCamera::disengageAutoFocus(TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    if (!autoFocusEngaged()) return deliverError(nullptr, completionCallback, std::nullopt);
    auto weak = weakSelf();
    // The cancel call may not be offered right after the half press, so this waits for it, within
    // cancelHalfPressWaitTimeout. The result of the wait is not looked at: the cancel request is
    // sent either way, and its own answer decides what the caller hears.
    waitForCameraApiToBecomeAvailable(
        QString::fromLatin1(TWLSonyAPICancelHalfPressShutter), cancelHalfPressWaitTimeout, [weak, completionCallback](const auto&) {
            auto self = weak.lock();
            if (!self) return deliverError(nullptr, completionCallback, error(TWLErrorCode::NotConnected));
            self->sendCameraRequest(TWLSonyJSONRequestBuilder::buildCancelHalfPressShutterRequest(),
                                    [weak, completionCallback](const auto& e, const auto&) {
                                        // Cleared on failure too, so the next engageAutoFocus()
                                        // sends a fresh half press instead of returning early.
                                        if (auto self = weak.lock()) self->setAutoFocusEngaged(false);
                                        if (completionCallback) completionCallback(e);
                                    });
        });
}

// Picks the way to shoot from the calls the camera offers at this moment: bulb first, then
// continuous, then a single picture. A camera offering both bulb and continuous therefore starts
// bulb. The single picture does not set the engaged flag, so a later disengageShutter() finds
// nothing to stop and reports success.
void TWLSonyCamera::engageShutter(TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    auto& handler = deviceInfo_->httpHandler();
    auto weak = weakSelf();
    // Capturing by reference is fine here because startRun is called only before this method
    // returns. The inner callback outlives the method, so it copies the weak pointer and the
    // completion.
    const auto startRun = [&](const QJsonObject& request) {
        setShutterEngaged(true);
        sendCameraRequest(request, [weak, completionCallback](const auto& e, const auto&) {
            if (auto self = weak.lock(); self && e) self->setShutterEngaged(false);
            if (completionCallback) completionCallback(e);
        });
    };
    if (handler.hasAvailableAPI(QString::fromLatin1(TWLSonyAPIStartBulbShooting)))
        return startRun(TWLSonyJSONRequestBuilder::buildStartBulbShootingRequest());
    if (handler.hasAvailableAPI(QString::fromLatin1(TWLSonyAPIStartContShooting)))
        return startRun(TWLSonyJSONRequestBuilder::buildStartContinuousShootingRequest());
    invokeOneShotShutterExplicitlyEngagingAutoFocus(false, std::move(completionCallback));
}

void TWLSonyCamera::disengageShutter(TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    if (!shutterEngaged()) return deliverError(nullptr, completionCallback, std::nullopt);
    auto& handler = deviceInfo_->httpHandler();
    auto weak = weakSelf();
    // The stop is chosen by what is offered now, not by a record of which run was started.
    if (handler.hasAvailableAPI(QString::fromLatin1(TWLSonyAPIStopBulbShooting))) {
        return sendCameraRequest(TWLSonyJSONRequestBuilder::buildStopBulbShootingRequest(),
                                 [weak, completionCallback](const auto& e, const auto& response) {
                                     auto self = weak.lock();
                                     if (self) self->setShutterEngaged(false);
                                     if (completionCallback) completionCallback(e);
                                     // The answer to the bulb stop can carry the address of the
                                     // finished picture. The caller hears about the stop first,
                                     // and then the transfer is announced; after an error the
                                     // response is not read.
                                     if (self && !e) self->handleShotPreviewURLInShutterResponse(response);
                                 });
    }
    if (handler.hasAvailableAPI(QString::fromLatin1(TWLSonyAPIStopContShooting))) {
        return sendCameraRequest(TWLSonyJSONRequestBuilder::buildStopContinuousShootingRequest(),
                                 [weak, completionCallback](const auto& e, const auto&) {
                                     // The flag drops even when the stop fails. The response is
                                     // not searched for a picture address, unlike after bulb.
                                     if (auto self = weak.lock()) self->setShutterEngaged(false);
                                     if (completionCallback) completionCallback(e);
                                 });
    }
    // Neither stop is offered yet: the next API list releases it. A release
    // already waiting is cancelled.
    if (shutterDisengageCallbackBlock_) deliverError(nullptr, shutterDisengageCallbackBlock_, error(TWLErrorCode::CancelledByUser));
    // Nothing has been sent at this point, so shutterEngaged() stays true and the new callback is
    // kept without an answer for now.
    disengageShutterOnNextAPIChangedEvent_ = true;
    shutterDisengageCallbackBlock_ = completionCallback;
}

// The flag is ignored: the same take-picture request goes out whether or not explicit autofocus
// was asked for.
void TWLSonyCamera::invokeOneShotShutterExplicitlyEngagingAutoFocus(bool, TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    sendShotRequest(TWLSonyJSONRequestBuilder::buildTakePictureRequest(), std::move(completionCallback));
}

// Shared by the first shot request and the follow-up waits, so both use the extended timeout and
// have their answers judged by handleShotAnswer().
void TWLSonyCamera::sendShotRequest(const QJsonObject& request, TWLErrorCompletion callback) {
    auto weak = weakSelf();
    sendCameraRequest(
        request,
        [weak, callback](const auto& e, const auto& response) {
            // With the camera object gone the caller still gets the result, but no wait is started
            // and no picture is announced.
            if (auto self = weak.lock()) return self->handleShotAnswer(e, response, callback);
            if (callback) callback(e);
        },
        TWLSonyHTTPRequestExtendedTimeout);
}

void TWLSonyCamera::handleShotAnswer(const std::optional<platform::Error>& e, const std::optional<QJsonObject>& response,
                                     TWLErrorCompletion callback) {
    // This one busy answer is not reported as a failure: the caller's completion moves on to a
    // wait request, whose answer comes back here. If the shot and the first wait both answer 40403
    // and the second wait succeeds, the caller is called once, with success. A busy error with
    // another code, or with none (toInt() then gives 0), is reported at once.
    if (e && e->code == rawValue(TWLErrorCode::DeviceBusy) && e->userInfo.value(QString::fromLatin1(TWLPTPResponseCodeKey)).toInt() == 40403)
        return waitForStillCapture(std::move(callback));
    if (callback) callback(e);
    if (!e) handleShotPreviewURLInShutterResponse(response);
}

void TWLSonyCamera::waitForStillCapture(TWLErrorCompletion callback) {
    sendShotRequest(TWLSonyJSONRequestBuilder::buildAwaitTakePictureRequest(), std::move(callback));
}

void TWLSonyCamera::handleShotPreviewURLInShutterResponse(const std::optional<QJsonObject>& response) {
    if (!response) return;
    const QJsonValue result = response->value(QStringLiteral("result"));
    // The address is expected as the first entry of a list inside a list, as in [["address"]];
    // further entries are not used. A missing or differently typed level turns into an empty array
    // or string instead of failing, so such an answer ends at the check below.
    const QString text = result.toArray().at(0).toArray().at(0).toString();
    if (text.isEmpty()) return;
    const QUrl url(text);
    if (url.isValid()) handleShotPreviewURL(url);
}

void TWLSonyCamera::handleShotPreviewURL(const QUrl& url) {
    platform::assertOnMain();
    // Addresses from the camera are fetched only from the camera itself.
    if (!deviceInfo_->isCameraURL(url)) {
        TWLLog::log(TWLLogFlag::Error, cameraLogSource,
                    QStringLiteral("Ignoring a postview address outside the camera: %1").arg(url.toString()));
        return;
    }
    std::weak_ptr<TWLHTTPCameraInitiatedTransferSourceCamera> source = std::static_pointer_cast<TWLHTTPCameraInitiatedTransferSourceCamera>(shared_from_this());
    // The transfer is named after the last part of the address path: /postview/pict01.jpg gives
    // pict01.jpg.
    lastInitiatedTransfer_ = TWLHTTPCameraInitiatedTransfer::create(url, url.fileName(), source, 0);
    // Both are local copies because a handler may add or remove handlers, or set off another shot
    // that replaces lastInitiatedTransfer_, while this loop is still running.
    const auto handlers = previewHandlers_;
    const auto transfer = lastInitiatedTransfer_;
    for (const auto& handler : handlers)
        if (handler) handler(transfer);
}

QString TWLSonyCamera::addCameraInitiatedTransferHandler(TransferHandler handler) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An empty handler still gets a token but is not stored; removing that token later does
    // nothing.
    if (handler) previewHandlers_.insert(token, std::move(handler));
    return token;
}

void TWLSonyCamera::removeCameraInitiatedTransferHandlerWithToken(const QString& token) { previewHandlers_.remove(token); }

bool TWLSonyCamera::supportsTouchAF() const {
    // Live view must be running because touchAFAtPoint() measures the point against the last live
    // view frame.
    return liveViewStreamActive() && supportedCameraApiNames_.contains(QString::fromLatin1(TWLSonyAPISetTouchAFPosition));
}

void TWLSonyCamera::touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) {
    platform::assertOnMain();
    const QVariant focus = valueForProperty(TWLPropertyIdentifier::FocusMode);
    // An unset or non-numeric focus mode also converts to 0, so touch focus is refused until the
    // camera has reported a mode other than 0.
    if (focus.toULongLong() == 0) return deliverError(nullptr, completionCallback, error(TWLErrorCode::NotAvailable));
    // The point is placed in the last frame; without a frame there is no place.
    if (!(lastLiveViewFrameSize_.width() > 0) || !(lastLiveViewFrameSize_.height() > 0))
        return deliverError(nullptr, completionCallback, error(TWLErrorCode::RequiresLiveView));
    // The request takes percentages of the frame, not pixels. In a 640 by 480 frame, the point
    // (320, 120) becomes (50, 25). The size checks above keep this from dividing by zero.
    const QPointF percent(point.x() / lastLiveViewFrameSize_.width() * 100.0, point.y() / lastLiveViewFrameSize_.height() * 100.0);
    auto weak = weakSelf();
    sendCameraRequest(TWLSonyJSONRequestBuilder::buildTouchAFPositionRequestAtLocation(percent),
                      [weak, completionCallback](const auto& e, const auto&) {
                          // When the touch itself is refused there is nothing to cancel, so the
                          // error is passed on at once.
                          if (e) return completionCallback ? completionCallback(e) : void();
                          // The touch position is held for half a second and then cancelled. The
                          // caller hears only after the cancel is answered, and the result of the
                          // cancel is dropped because the touch itself was accepted.
                          platform::DispatchQueue::main()->asyncAfter(0.5, [weak, completionCallback] {
                              auto self = weak.lock();
                              // The touch had already succeeded, so losing the camera during the
                              // delay still counts as success.
                              if (!self) return deliverError(nullptr, completionCallback, std::nullopt);
                              self->sendCameraRequest(TWLSonyJSONRequestBuilder::buildCancelTouchAFPositionRequest(),
                                                      [completionCallback](const auto&, const auto&) {
                                                          if (completionCallback) completionCallback(std::nullopt);
                                                      });
                          });
                      });
}

// Builds a plain text report from what is already known, without asking the camera: identity and
// version lines, then the available calls, then the properties, with the sections divided by "--"
// lines.
QByteArray TWLSonyCamera::generateDiagnosticsReport() {
    // One fixed decimal, so a version number of 4 is written as 4.0.
    const QString shortVersion = QString::number(TarnwellCoreVersionNumber, 'f', 1);
    QStringList lines;
    lines << QStringLiteral("Camera: %1 %2").arg(deviceInfo_->manufacturer(), deviceInfo_->model())
          << QStringLiteral("Camera Version: ") + deviceInfo_->version()
          << QStringLiteral("Camera UID: ") + deviceInfo_->serialNumber() << QStringLiteral("Core Build Number: 1")
          << QStringLiteral("Core Short Version: ") + shortVersion
          << QStringLiteral("Core Verbose Version: TarnwellCore-") + shortVersion
          << QStringLiteral("Date Generated: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    lines << QString() << QStringLiteral("--") << QString() << QStringLiteral("Available API") << QString();
    lines << deviceInfo_->httpHandler().availableAPIs();
    lines << QString() << QStringLiteral("--") << QString() << QStringLiteral("Properties") << QString();
    // Walks the stored lists of valid values, so a property that has a current value but no such
    // list does not appear.
    for (auto it = propertyValidValuesStore_.keyBegin(); it != propertyValidValuesStore_.keyEnd(); ++it) {
        const auto identifier = *platform::fromRawValue<TWLPropertyIdentifier>(*it);
        QStringList valid;
        for (const QVariant& v : validSettableValuesForProperty(identifier)) valid << localizedDisplayValueForValue(v, identifier);
        lines << QStringLiteral("%1: Current: %2, Valid: %3")
                     .arg(localizedDisplayNameForProperty(identifier),
                          localizedDisplayValueForValue(valueForProperty(identifier), identifier), valid.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

}  // namespace TarnwellCore
