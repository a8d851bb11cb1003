#pragma once
// The observable state every camera class keeps: connection state, warnings,
// functionality, command categories and the live-view, focus, shutter and
// recording flags. Setters announce their keys (and the keys computed from
// them: "connected" from "connectionState", "supportsTouchAF" from
// "liveViewStreamActive"). Cameras are used from the main thread, which is
// where the announcements are made.

#include "TarnwellCore/Core/TWLCamera.h"

#include <atomic>

namespace TarnwellCore {

class TWLCameraBase : public virtual TWLCamera {
public:
    TWLCameraBase();

    QVariant valueForKey(const QString& key) const override;

    bool connected() const override { return connectionState_ == TWLCameraConnectionState::Connected; }
    TWLCameraConnectionState connectionState() const override { return connectionState_; }
    bool disconnectionWasExpected() const override { return disconnectionWasExpected_; }
    QList<TWLCameraConnectionWarning> connectionWarnings() const override { return connectionWarnings_; }
    TWLCameraSupportedFunctionality supportedFunctionality() const override { return supportedFunctionality_; }
    bool supportsFunctionality(TWLCameraSupportedFunctionality functionality) const override;
    TWLCameraAvailableCommandCategory currentCommandCategories() const override { return currentCommandCategories_; }
    bool currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const override;
    bool liveViewStreamActive() const override { return liveViewStreamActive_.load(); }
    // Most cameras focus by touch exactly while live view runs.
    bool supportsTouchAF() const override { return liveViewStreamActive(); }
    bool autoFocusEngaged() const override { return autoFocusEngaged_; }
    bool shutterEngaged() const override { return shutterEngaged_; }
    bool isRecordingVideo() const override { return isRecordingVideo_; }

    // No camera of this library crops live view: NotAvailable.
    void setLiveViewCrop(const QRectF& crop, TWLErrorCompletion completionCallback) override;
    void resetLiveViewCrop(TWLErrorCompletion completionCallback) override;

    // Runs `block` on `queue` (the main queue when none), never on the caller's stack.
    static void deliver(const platform::DispatchQueuePtr& queue, std::function<void()> block);
    static void deliverError(const platform::DispatchQueuePtr& queue, const TWLErrorCompletion& completion,
                             const std::optional<platform::Error>& error);

protected:
    // The check every setCurrentCommandCategories makes first: NotAvailable
    // for a value of 8 or more and for categories the camera cannot be put
    // into together; none when they may be set.
    std::optional<platform::Error> errorForRequestedCommandCategories(TWLCameraAvailableCommandCategory categories) const;

    void setConnectionState(TWLCameraConnectionState state);
    // Disconnecting, expected, warnings cleared: the start of a requested disconnection.
    void beginRequestedDisconnection();
    void setDisconnectionWasExpected(bool expected);
    void setConnectionWarnings(const QList<TWLCameraConnectionWarning>& warnings);
    void addConnectionWarning(const TWLCameraConnectionWarning& warning);
    void setSupportedFunctionality(TWLCameraSupportedFunctionality functionality);
    void setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory categories);
    void setLiveViewStreamActive(bool active);
    void setAutoFocusEngaged(bool engaged);
    void setShutterEngaged(bool engaged);
    void setIsRecordingVideo(bool recording);

private:
    template <class T, class V>
    void change(const char* key, T& field, V value);

    TWLCameraConnectionState connectionState_ = TWLCameraConnectionState::NotConnected;
    bool disconnectionWasExpected_ = false;
    QList<TWLCameraConnectionWarning> connectionWarnings_;
    TWLCameraSupportedFunctionality supportedFunctionality_ = TWLCameraSupportedFunctionality::None;
    TWLCameraAvailableCommandCategory currentCommandCategories_ = TWLCameraAvailableCommandCategory::None;
    std::atomic<bool> liveViewStreamActive_{false};
    bool autoFocusEngaged_ = false;
    bool shutterEngaged_ = false;
    bool isRecordingVideo_ = false;
};

}  // namespace TarnwellCore
