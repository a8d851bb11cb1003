#pragma once
// The home screen's bottom card on which a guest chooses the template (or,
// for AI photos, the AI look): a title, a round close button and a vertical
// grid of thumbnails. For templates it keeps the grid alive: recent frames of
// the built-in camera or the dedicated camera (or the pictures it was given)
// become up to four processed snapshots on its serial queue, the guest cut
// out where a template needs it, and every visible thumbnail is rendered
// again after each. A frame that arrives while the previous one is still
// being processed is dropped, so no camera thread or the main thread waits.

#include "widgets/CardContainerViewController.h"
#include "guest/TemplateSnapshots.h"
#include "guest/TemplatesCollectionViewDelegate.h"
#include "capture/AppleCamera.h"
#include "imaging/ImageFilter.h"
#include "imaging/ImageProcessor.h"
#include "model/EventSettings.h"
#include "model/Template.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace tolva {

class CollectionView;
class GuestExperienceHomeViewController;
class RoundShadowCloseButton;

class GuestExperienceTemplateSelectionCard : public platform::ui::ViewController,
                                             public HasTemplateSelection,
                                             public CardDeclaresItHasNoKeyboardMovement {
    Q_OBJECT
public:
    using CaptureType = EventSettings::CaptureType;
    using Snapshot = ImageProcessor::CIProcessOutput;

    GuestExperienceTemplateSelectionCard(CardContainerViewController* cardContainer, GuestExperienceHomeViewController* homeVC,
                                         CaptureType captureType, std::vector<Template> templates,
                                         std::optional<ImageFilter::FilterType> imageFilter,
                                         std::optional<QList<QImage>> usingImages);
    ~GuestExperienceTemplateSelectionCard() override;
    QString typeName() const override { return QStringLiteral("GuestExperienceTemplateSelectionCard"); }

    static constexpr size_t maxSnapshots = 4;
    static inline const QString queueLabel = QStringLiteral("template-selection-card");

    QPointer<CardContainerViewController> cardContainer;
    QPointer<QLabel> topLabel;
    QPointer<CollectionView> collectionView;
    QPointer<RoundShadowCloseButton> closeButton;
    const std::shared_ptr<TemplatesCollectionViewDelegate> templatesCollectionViewDelegate;
    QPointer<GuestExperienceHomeViewController> homeVC;
    const std::optional<QList<QImage>> usingImages;
    const std::optional<ImageFilter::FilterType> imageFilter;
    const bool createsMasks;
    const CaptureType captureType;
    bool hasNoKeyboardMovement() const override { return true; }

    // A consistent copy of the snapshots, oldest first.
    std::vector<Snapshot> snapshots() const { return snapshots_->copy(); }
    const platform::DispatchQueuePtr& queue() const { return snapshots_->queue(); }

    // Whether snapshots cut the guest out: a template with a transparent
    // scene, and a photo capture or a codec that keeps transparency.
    static bool masksNeeded(const std::vector<Template>& templates, CaptureType captureType);

    // Sizes the grid's items to the card and shows the grid.
    void layoutTemplates();
    // A dedicated-camera frame ("VTN_liveviewFrameReady").
    void liveviewFrameReady(const platform::Notification& notification);
    // A built-in camera frame.
    void cameraFrameReady(const SampleBuffer& sampleBuffer);
    void closePressed();
    // Frames taken, and frames dropped while busy (tests).
    int framesTaken() const { return intake_->taken; }
    int framesDropped() const { return intake_->dropped; }

    // HasTemplateSelection.
    QWidget* templateSelectionView() override { return isViewLoaded() ? view() : nullptr; }
    GuestExperienceHomeViewController* templateSelectionHome() override { return homeVC; }
    std::shared_ptr<TemplateSnapshots> templateSnapshots() override { return snapshots_; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    // What the queue's work shares with the card; outlives the card while
    // a frame is in work.
    struct Intake {
        std::shared_ptr<ImageProcessor> imageProcessor;
        std::shared_ptr<TemplateSnapshots> snapshots;
        std::optional<ImageFilter::FilterType> imageFilter;
        bool createsMasks = false;
        std::atomic<bool> busy{false};
        std::atomic<int> taken{0};
        std::atomic<int> dropped{0};
        // Processes one frame into a snapshot and asks visible cells to
        // render again; on the queue.
        void snapshotStep(const platform::Image& frame);
    };
    class CameraFeed;
    void takeFrame(platform::Image frame);
    void layOut();
    void stopIntake();

    std::shared_ptr<TemplateSnapshots> snapshots_;
    std::shared_ptr<Intake> intake_;
    std::shared_ptr<CameraFeed> cameraFeed_;
    std::vector<platform::NotificationCenter::Token> observers_;
};

}  // namespace tolva
