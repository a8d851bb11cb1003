#pragma once
// The screen the guest root shows after a capture: the session's result in a
// preview area framed by a cut-out, and the guest's steps (review and trim,
// data collection, scenes, looks, stickers) as cards of its bottom container
// or, for data collection, a screen over it. The last step hands over to the
// actions screen, or to the AI-portrait screen. It also carries the
// "Reshoot" button and the sticker trash button.
//
// Preview reloads: one runs, one more waits and shares its result, a third
// is refused. Everything runs on the main thread; closures that outlive a
// call hold the screen weakly.

#include "guest/PreviewLoader.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceDataCollectionDelegate.h"
#include "guest/ViewControllerHasStickers.h"
#include "imaging/ImageFilter.h"
#include "model/DataCollectionResponse.h"
#include "model/DudidEzorurScene.h"
#include "model/Sticker.h"
#include "support/DispatchTimer.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolva {

class GuestExperienceRootViewController;
class GuestSession;
class GuestExperienceFilterCard;
class RectangularCutoutView;
class RoundedButton;

class GuestExperiencePreviewViewController : public platform::ui::ViewController,
                                             public CardContainerViewControllerDelegate,
                                             public GuestExperienceDataCollectionDelegate,
                                             public ViewControllerHasStickers {
    Q_OBJECT
public:
    enum class Interaction { reviewOnly, stickers, dudidEzorurion, filters, dataCollection };
    static const std::vector<Interaction>& allInteractions();

    explicit GuestExperiencePreviewViewController(GuestExperienceRootViewController* guestRootVC);
    ~GuestExperiencePreviewViewController() override;
    QString typeName() const override { return QStringLiteral("GuestExperiencePreviewViewController"); }

    std::vector<Interaction> interactions;
    QPointer<GuestExperienceRootViewController> guestRootVC;
    PreviewLoader::Player player;
    PreviewLoader::Looper videoLooper;
    QPointer<QWidget> previewView;
    QPointer<QWidget> backButton;  // the shadow wrapper of the "Reshoot" button
    QPointer<RoundedButton> reshootButton;
    DispatchTimerPtr progressRingTimer;
    QPointer<QWidget> progressView;
    QPointer<RectangularCutoutView> cutoutView;
    QPointer<QWidget> cutoutViewCutout;
    std::optional<std::pair<QPointer<QWidget>, std::function<void()>>> latestWaitingReloadRequest;
    bool reloadingPreview = false;
    // The active bottom layout: with a card showing or not; none before the
    // first step.
    std::optional<bool> bottomConstraintsActive;

    CardContainerViewController* bottomCardContainer();

    std::vector<Interaction> possibleInteractions();
    void reloadPreview(QWidget* progressView = nullptr, std::function<void()> completion = {});
    void didSelectScene(std::optional<DudidEzorurScene> scene, std::function<void()> completion = {});
    void didSelectFilter(std::optional<ImageFilter::FilterType> filter, std::function<void()> completion = {});
    QWidget* resetProgress(const std::shared_ptr<GuestSession>& session);
    void updateBottomConstraints(bool cardShowing);
    void showNextInteraction(std::optional<Interaction> completed);
    void interactionsFinished();
    void updateCutout();
    void setupStickerTrashButton();
    void deleteActiveSticker() override;
    // The sticker canvas: a view over the picture the preview shows.
    QWidget* stickerCanvas() override;
    QObject* stickerHolderObject() override { return this; }
    void deactivateStickers() override;

    // Stickers: a tap on the preview area deactivates them all.
    void previewViewTapped();
    void showStickerTrash();
    void setStickerTrashAlpha(double alpha);

    bool reshootNeedsChooser() const;
    void reshootPressed();

    // Answers of the data-collection screen.
    void dataCollectionCancelled() override;
    void dataCollectionCompleted(const DataCollectionResponse& response) override;

    void cardContainerWillHide(platform::ui::ViewController* card) override;

    // Geometry (for the layout and its tests).
    QRect previewFrame() const;
    QRect cutoutFrame() const;
    QRect trashFrame() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupCutoutView();
    void layOut();
    void showStep(Interaction next, std::optional<Interaction> completed);
    QImage filterCardImage() const;
    // Gives the looks card the first frame of the guest's movie.
    void showMovieFrameOnLooks(GuestExperienceFilterCard* card) const;
    // What a step's card runs when the guest is done with it.
    std::function<void()> stepDone(Interaction step);
    // Pauses the movie and shows a fresh progress for new variants.
    QWidget* restartProcessing(const std::shared_ptr<GuestSession>& session);

    CardContainerViewController* bottomCardContainer_ = nullptr;
};

QString rawValue(GuestExperiencePreviewViewController::Interaction interaction);
std::optional<GuestExperiencePreviewViewController::Interaction> interactionFromRawValue(const QString& raw);

}  // namespace tolva
