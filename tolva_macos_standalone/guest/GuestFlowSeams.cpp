#include "guest/GuestFlowSeams.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RawValue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {
namespace {

constexpr platform::CaseTextTable<TolvaState, 17> tolvaStateTexts{{
    {TolvaState::experienceSelection, "experienceSelection"},
    {TolvaState::showingAttractScreen, "showingAttractScreen"},
    {TolvaState::shutterScreenPhoto, "shutterScreenPhoto"},
    {TolvaState::shutterScreenBoomerang, "shutterScreenBoomerang"},
    {TolvaState::shutterScreenSlowMo, "shutterScreenSlowMo"},
    {TolvaState::shutterScreenAiPhoto, "shutterScreenAiPhoto"},
    {TolvaState::shutterButtonPressed, "shutterButtonPressed"},
    {TolvaState::waitAfterCapture, "waitAfterCapture"},
    {TolvaState::countdownToPhoto, "countdownToPhoto"},
    {TolvaState::countdownToPhoto2, "countdownToPhoto2"},
    {TolvaState::countdownToAiPhoto, "countdownToAiPhoto"},
    {TolvaState::countdownToAiPhoto2, "countdownToAiPhoto2"},
    {TolvaState::countdownBeforeRecordVideo, "countdownBeforeRecordVideo"},
    {TolvaState::recordingBoomerang, "recordingBoomerang"},
    {TolvaState::recordingSlowMo, "recordingSlowMo"},
    {TolvaState::recordingDidEnd, "recordingDidEnd"},
    {TolvaState::showingPreview, "showingPreview"},
}};

void notAvailable(const QString& name) { WLog(QStringLiteral("GuestFlowSeams: ") + name + QStringLiteral(" not available yet")); }

}  // namespace

QString rawValue(TolvaState state) { return platform::textForCase(tolvaStateTexts, state); }

GuestFlowSeams& GuestFlowSeams::shared() { return contextSlot<GuestFlowSeams>(); }

GuestFlowSeams::GuestFlowSeams() {
    setAppState = [](TolvaState state, bool) { notAvailable(QStringLiteral("setAppState ") + rawValue(state)); };
    motionStart = [](bool, std::optional<qint64>) { WLog(QStringLiteral("TolvaMotionManager - not enabled")); };
    motionStop = [](bool) { WLog(QStringLiteral("TolvaMotionManager - not enabled")); };
    showCapture = [](ViewController*) { notAvailable(QStringLiteral("root setState(.capture)")); };
    restartIdleTimer = [](ViewController*) { notAvailable(QStringLiteral("root restartIdleTimer")); };
    stopIdleTimer = [](ViewController*) { notAvailable(QStringLiteral("root stopIdleTimer")); };
    applyScenePrepareGifGoToPreview = [](ViewController*) {
        notAvailable(QStringLiteral("root applyScenePrepareGifGoToPreview"));
    };
    makeTemplateSelectionCard = [](CardContainerViewController*, ViewController*, EventSettings::CaptureType,
                                   const std::vector<Template>&, const std::optional<QString>&,
                                   const std::optional<QList<QImage>>&) -> ViewController* {
        notAvailable(QStringLiteral("GuestExperienceTemplateSelectionCard"));
        return nullptr;
    };
    makeDataCollectionScreen = [](const DataCollection&, std::function<void()>,
                                  std::function<void(DataCollectionResponse)>) -> ViewController* {
        notAvailable(QStringLiteral("GuestExperienceDataCollectionViewController"));
        return nullptr;
    };
    makeEventRehydrationScreen = [](std::function<void()>) -> ViewController* {
        notAvailable(QStringLiteral("EventRehydrationViewController"));
        return nullptr;
    };
    openGallery = [](ViewController*, const Event&, EventSettings::GalleryButtonOnHomeScreen, ViewController*) {
        notAvailable(QStringLiteral("GalleryViewController"));
    };
    showHowToGetBackAlert = [](ViewController*) -> QWidget* {
        notAvailable(QStringLiteral("showHowToGetBackAlert"));
        return nullptr;
    };
    loadSessionPreview = [](std::shared_ptr<GuestSession>, QWidget*, std::function<void(QWidget*)> completion) {
        notAvailable(QStringLiteral("GuestSession loadPreview"));
        if (completion) platform::DispatchQueue::main()->async([completion] { completion(nullptr); });
    };
}

}  // namespace tolva
