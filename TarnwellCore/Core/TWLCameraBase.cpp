/*
 * Holds the state shared by camera classes and announces its changes. Protected setters compare
 * the new value with the stored one and wrap a real change in willChangeValue and didChangeValue,
 * while valueForKey lets observers read the same state by name. Completion callbacks go through
 * deliver, which queues them. Command category requests are checked here, but carrying them out is
 * left to the derived class.
 */
#include "TarnwellCore/Core/TWLCameraBase.h"

#include "TarnwellCore/Core/TWLError.h"

namespace TarnwellCore {

// Registers the computed keys, so the setters for connection state and live view need not announce
// "connected" and "supportsTouchAF" themselves.
TWLCameraBase::TWLCameraBase() {
    setDependentKeys(QString::fromLatin1(ConnectedKey), {QString::fromLatin1(ConnectionStateKey)});
    setDependentKeys(QString::fromLatin1(SupportsTouchAFKey), {QString::fromLatin1(LiveViewStreamActiveKey)});
}

// Reads go through the virtual getters, so an override such as a different supportsTouchAF() is
// also what observers see. Enums are returned as their raw numbers.
QVariant TWLCameraBase::valueForKey(const QString& key) const {
    const QByteArray k = key.toLatin1();
    if (k == ConnectionStateKey) return QVariant::fromValue<qulonglong>(rawValue(connectionState()));
    if (k == ConnectedKey) return connected();
    if (k == DisconnectionWasExpectedKey) return disconnectionWasExpected();
    if (k == ConnectionWarningsKey) return QVariant::fromValue<qsizetype>(connectionWarnings().size());
    if (k == SupportedFunctionalityKey) return QVariant::fromValue<qulonglong>(rawValue(supportedFunctionality()));
    if (k == CurrentCommandCategoriesKey) return QVariant::fromValue<qulonglong>(rawValue(currentCommandCategories()));
    if (k == LiveViewStreamActiveKey) return liveViewStreamActive();
    if (k == SupportsTouchAFKey) return supportsTouchAF();
    if (k == AutoFocusEngagedKey) return autoFocusEngaged();
    if (k == ShutterEngagedKey) return shutterEngaged();
    if (k == IsRecordingVideoKey) return isRecordingVideo();
    return TWLCamera::valueForKey(key);
}

// Every requested bit must be present here, whereas currentCommandCategoriesContainsCategory below
// is satisfied by one: with only StillsShooting current, asking it for StillsShooting and
// VideoRecording together gives true.
bool TWLCameraBase::supportsFunctionality(TWLCameraSupportedFunctionality functionality) const {
    return containsAll(supportedFunctionality(), functionality);
}

bool TWLCameraBase::currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const {
    return containsAny(currentCommandCategories(), category);
}

std::optional<platform::Error> TWLCameraBase::errorForRequestedCommandCategories(
    TWLCameraAvailableCommandCategory categories) const {
    // The known bits add up to 7, so 8 fails the conversion and the camera is not asked; 5, stills
    // plus video, passes it and is then decided by supportsCommandCategories.
    if (!platform::fromRawValue<TWLCameraAvailableCommandCategory>(rawValue(categories)) ||
        !supportsCommandCategories(categories))
        return TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable);
    return std::nullopt;
}

void TWLCameraBase::setLiveViewCrop(const QRectF&, TWLErrorCompletion completionCallback) {
    deliverError(nullptr, completionCallback, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void TWLCameraBase::resetLiveViewCrop(TWLErrorCompletion completionCallback) {
    deliverError(nullptr, completionCallback, TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

// A null queue means the main queue. Because the block is queued with async, a caller can finish
// its own work before the callback runs.
void TWLCameraBase::deliver(const platform::DispatchQueuePtr& queue, std::function<void()> block) {
    if (!block) return;
    (queue ? queue : platform::DispatchQueue::main())->async(std::move(block));
}

void TWLCameraBase::deliverError(const platform::DispatchQueuePtr& queue, const TWLErrorCompletion& completion,
                                 const std::optional<platform::Error>& error) {
    // Tested before wrapping, because the lambda itself is never empty and would get past the
    // check in deliver.
    if (!completion) return;
    // Completion and error are captured by value, since the caller's references may be gone when
    // the block runs.
    deliver(queue, [completion, error] { completion(error); });
}

template <class T, class V>
void TWLCameraBase::change(const char* key, T& field, V value) {
    // Setting an equal value announces nothing, so repeated calls with the same state do not wake
    // observers.
    if (field == value) return;
    const QString k = QString::fromLatin1(key);
    // Must come before the assignment, while the getter still returns the old value, and be paired
    // with didChangeValue after it.
    willChangeValue(k);
    field = value;
    didChangeValue(k);
}

void TWLCameraBase::setConnectionState(TWLCameraConnectionState state) { change(ConnectionStateKey, connectionState_, state); }

// The state is changed last, so whoever reacts to Disconnecting already finds the warnings cleared
// and the disconnection marked as expected.
void TWLCameraBase::beginRequestedDisconnection() {
    setConnectionWarnings({});
    setDisconnectionWasExpected(true);
    setConnectionState(TWLCameraConnectionState::Disconnecting);
}

void TWLCameraBase::setDisconnectionWasExpected(bool expected) {
    change(DisconnectionWasExpectedKey, disconnectionWasExpected_, expected);
}

void TWLCameraBase::setConnectionWarnings(const QList<TWLCameraConnectionWarning>& warnings) {
    change(ConnectionWarningsKey, connectionWarnings_, warnings);
}

// Builds a longer list instead of appending in place, so that change sees a difference; a
// duplicate warning is therefore kept and announced too.
void TWLCameraBase::addConnectionWarning(const TWLCameraConnectionWarning& warning) {
    setConnectionWarnings(connectionWarnings_ + QList<TWLCameraConnectionWarning>{warning});
}

void TWLCameraBase::setSupportedFunctionality(TWLCameraSupportedFunctionality functionality) {
    change(SupportedFunctionalityKey, supportedFunctionality_, functionality);
}

// Stores and announces without checking; errorForRequestedCommandCategories has to be called
// separately beforehand.
void TWLCameraBase::setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory categories) {
    change(CurrentCommandCategoriesKey, currentCommandCategories_, categories);
}

// Same order of steps as change, on an atomic that other threads can read. The comparison and the
// store are separate operations, so setting belongs on one thread.
void TWLCameraBase::setLiveViewStreamActive(bool active) {
    if (liveViewStreamActive_.load() == active) return;
    const QString k = QString::fromLatin1(LiveViewStreamActiveKey);
    willChangeValue(k);
    liveViewStreamActive_ = active;
    didChangeValue(k);
}

void TWLCameraBase::setAutoFocusEngaged(bool engaged) { change(AutoFocusEngagedKey, autoFocusEngaged_, engaged); }

void TWLCameraBase::setShutterEngaged(bool engaged) { change(ShutterEngagedKey, shutterEngaged_, engaged); }

void TWLCameraBase::setIsRecordingVideo(bool recording) { change(IsRecordingVideoKey, isRecordingVideo_, recording); }

}  // namespace TarnwellCore
