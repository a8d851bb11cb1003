#pragma once
// The calls of the guest screens into services that are not in the program
// yet: the Bluetooth kiosk state, the motion study, the guest root's operations and the screens of the cards and
// forms. Each entry logs and does nothing (or makes nothing) until its
// service fills it in. The entries belong to the current context, so each
// test starts with the log-only entries and may record calls instead.

#include "model/DataCollection.h"
#include "model/DataCollectionResponse.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "model/Template.h"

#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
namespace platform::ui {
class ViewController;
}

namespace tolva {

class CardContainerViewController;
class GuestSession;

// The kiosk states the guest screens report to the Bluetooth devices.
enum class TolvaState {
    experienceSelection,
    showingAttractScreen,
    shutterScreenPhoto,
    shutterScreenBoomerang,
    shutterScreenSlowMo,
    shutterScreenAiPhoto,
    shutterButtonPressed,
    waitAfterCapture,
    countdownToPhoto,
    countdownToPhoto2,
    countdownToAiPhoto,
    countdownToAiPhoto2,
    countdownBeforeRecordVideo,
    recordingBoomerang,
    recordingSlowMo,
    recordingDidEnd,
    showingPreview,
};
QString rawValue(TolvaState state);

struct GuestFlowSeams {
    using ViewController = platform::ui::ViewController;
    static GuestFlowSeams& shared();
    GuestFlowSeams();

    // Bluetooth devices: the kiosk state (a repeat is written only when forced).
    std::function<void(TolvaState state, bool force)> setAppState;
    // Motion study: start(positive case, rolling window in seconds), stop(discard).
    std::function<void(bool isPositiveCase, std::optional<qint64> windowSeconds)> motionStart;
    std::function<void(bool discard)> motionStop;

    // The guest root's operations, given the root screen.
    std::function<void(ViewController* root)> showCapture;
    std::function<void(ViewController* root)> restartIdleTimer;
    std::function<void(ViewController* root)> stopIdleTimer;
    std::function<void(ViewController* root)> applyScenePrepareGifGoToPreview;

    // Screens of the cards and forms. A maker that gives none leaves the
    // caller on its sound fallback (see the callers).
    std::function<ViewController*(CardContainerViewController* container, ViewController* home,
                                  EventSettings::CaptureType captureType, const std::vector<Template>& templates,
                                  const std::optional<QString>& imageFilterType,
                                  const std::optional<QList<QImage>>& previews)>
        makeTemplateSelectionCard;
    std::function<ViewController*(const DataCollection& form, std::function<void()> cancelled,
                                  std::function<void(DataCollectionResponse)> completed)>
        makeDataCollectionScreen;
    // The pre-launch check screen; it calls `closed` when it closes.
    std::function<ViewController*(std::function<void()> closed)> makeEventRehydrationScreen;
    // Opens the event's gallery over `presenter`.
    std::function<void(ViewController* presenter, const Event& event, EventSettings::GalleryButtonOnHomeScreen source,
                       ViewController* root)>
        openGallery;
    // Preview mode's notice on how to get back; none when not shown.
    std::function<QWidget*(ViewController* screen)> showHowToGetBackAlert;
    // Loads the session's preview into `into`; the completion (main queue)
    // gets the content view.
    std::function<void(std::shared_ptr<GuestSession> session, QWidget* into,
                       std::function<void(QWidget* content)> completion)>
        loadSessionPreview;
};

}  // namespace tolva
