#include "guest/GuestFlowWiring.h"

#include "guest/GuestExperienceCaptureViewController.h"
#include "guest/GuestExperienceDataCollectionViewController.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceTemplateSelectionCard.h"
#include "guest/GuestFlowSeams.h"
#include "guestsession/GuestSession.h"
#include "operator/GalleryViewController.h"
#include "peripherals/TolvaMotionManager.h"
#include "session/Current.h"

#include <QPointer>

namespace tolva {

namespace {

using ViewController = platform::ui::ViewController;
using Root = GuestExperienceRootViewController;

Root* asRoot(ViewController* screen) { return qobject_cast<Root*>(screen); }

// Hands the form's answers to two closures; lives as long as the form.
class DataCollectionRelay : public QObject, public GuestExperienceDataCollectionDelegate {
public:
    DataCollectionRelay(std::function<void()> cancelled, std::function<void(DataCollectionResponse)> completed)
        : cancelled_(std::move(cancelled)), completed_(std::move(completed)) {}
    void dataCollectionCancelled() override {
        if (cancelled_) cancelled_();
    }
    void dataCollectionCompleted(const DataCollectionResponse& response) override {
        if (completed_) completed_(response);
    }

private:
    std::function<void()> cancelled_;
    std::function<void(DataCollectionResponse)> completed_;
};

}  // namespace

void installGuestFlowWiring() {
    Root::ScreenMakers& makers = Root::screenMakers();
    makers.home = [](Root* root, GuestHomeState state) -> ViewController* {
        return new GuestExperienceHomeViewController(root, static_cast<GuestExperienceHomeViewController::State>(state));
    };
    makers.capture = [](Root* root) -> ViewController* {
        QPointer<Root> weak(root);
        CaptureScreenRoot callbacks;
        callbacks.root = root;
        callbacks.startCardClosed = [weak] {
            if (weak) weak->setState(Root::GuestState::start(GuestHomeState::cardClosed), false);
        };
        callbacks.applyScenePrepareGifGoToPreview = [weak] {
            if (weak) weak->applyScenePrepareGifGoToPreview();
        };
        return new GuestExperienceCaptureViewController(callbacks);
    };

    GuestFlowSeams& seams = GuestFlowSeams::shared();
    seams.showCapture = [](ViewController* screen) {
        if (Root* root = asRoot(screen)) root->setState(Root::GuestState::capture(), false);
    };
    seams.restartIdleTimer = [](ViewController* screen) {
        if (Root* root = asRoot(screen)) root->restartIdleTimer();
    };
    seams.stopIdleTimer = [](ViewController* screen) {
        if (Root* root = asRoot(screen)) root->stopIdleTimer();
    };
    seams.applyScenePrepareGifGoToPreview = [](ViewController* screen) {
        if (Root* root = asRoot(screen)) root->applyScenePrepareGifGoToPreview();
    };
    seams.motionStart = [](bool isPositiveCase, std::optional<qint64> windowSeconds) {
        TolvaMotionManager::shared().start(isPositiveCase, windowSeconds ? std::optional<double>(double(*windowSeconds))
                                                                         : std::nullopt);
    };
    seams.motionStop = [](bool discard) { TolvaMotionManager::shared().stop(discard); };
    seams.makeTemplateSelectionCard = [](CardContainerViewController* container, ViewController* home,
                                         EventSettings::CaptureType type, const std::vector<Template>& templates,
                                         const std::optional<QString>&, const std::optional<QList<QImage>>&) -> ViewController* {
        QPointer<GuestExperienceHomeViewController> weakHome(qobject_cast<GuestExperienceHomeViewController*>(home));
        QPointer<CardContainerViewController> weakContainer(container);
        return new GuestExperienceTemplateSelectionCard(
            container, type, templates,
            [weakHome](const Template& chosen, std::optional<QString> filterId) {
                if (!weakHome) return;
                std::optional<VivrelFilter> filter;
                if (filterId && chosen.aiFilters)
                    for (const VivrelFilter& f : *chosen.aiFilters)
                        if (f.id == *filterId) filter = f;
                weakHome->resetProgress(chosen, filter, false);
            },
            [weakHome, weakContainer] {
                if (weakHome) {
                    if (const std::shared_ptr<GuestSession> session = Current::guestSession();
                        session && session->createdByCamera)
                        session->abort();
                    weakHome->setupLiveview();
                    weakHome->closeCard(true, true);
                    weakHome->setState(GuestExperienceHomeViewController::State::mediaSelectionCardShowing);
                }
                if (weakContainer) weakContainer->popCard();
            });
    };
    seams.makeDataCollectionScreen = [](const DataCollection& form, std::function<void()> cancelled,
                                        std::function<void(DataCollectionResponse)> completed) -> ViewController* {
        auto* relay = new DataCollectionRelay(std::move(cancelled), std::move(completed));
        auto* screen = new GuestExperienceDataCollectionViewController(relay, relay, form);
        relay->setParent(screen);
        return screen;
    };
    seams.openGallery = [](ViewController* presenter, const Event& event, EventSettings::GalleryButtonOnHomeScreen source,
                           ViewController* root) {
        if (!presenter || source == EventSettings::GalleryButtonOnHomeScreen::none) return;
        auto* gallery = new GalleryViewController(
            event.id.value_or(QString()),
            source == EventSettings::GalleryButtonOnHomeScreen::cloud ? GalleryViewController::Source::cloud
                                                                      : GalleryViewController::Source::cameraRoll,
            asRoot(root));
        gallery->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
        gallery->modalInPresentation = true;
        presenter->present(gallery, true);
    };
}

}  // namespace tolva
