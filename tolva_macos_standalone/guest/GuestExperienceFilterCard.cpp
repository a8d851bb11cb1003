/*
 * Lets the guest pick a look from a strip of filtered samples and passes each pick to the preview
 * screen. Picks travel from the strip through a relay to the card, which asks the preview to apply
 * them and, for moving media, disables the strip until the preview reports back. The look in force
 * is read from the running session, not stored here. The strip's button ends the step by moving
 * the preview on from its filters interaction.
 */
#include "guest/GuestExperienceFilterCard.h"

#include "guest/GuestExperiencePreviewViewController.h"
#include "guestsession/GuestSession.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "widgets/ImageFilterCollectionView.h"

namespace tolva {

namespace {

using Interaction = GuestExperiencePreviewViewController::Interaction;

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }

// Moving media take the strip away while a look is applied; photos never do.
bool locksWhileApplying() {
    const auto session = Current::guestSession();
    if (!session) return true;
    return session->captureType != EventSettings::CaptureType::photo &&
           session->captureType != EventSettings::CaptureType::aiPhoto;
}

}  // namespace

// The strip's delegate while the card exists. Placing the strip selects the
// look in force, which is no choice of the guest's and applies nothing.
class GuestExperienceFilterCard::StripRelay : public ImageFilterCollectionViewDelegate {
public:
    explicit StripRelay(GuestExperienceFilterCard* card) : card_(card) {}
    // True only while the strip is being put into the view; selections reported meanwhile are
    // dropped.
    bool placing = false;
    void filterSelected(std::optional<ImageFilter::FilterType> filter) override {
        if (!placing && filter && card_) card_->didSelectFilter(*filter);
    }
    void filterCellButtonPressed() override {
        if (card_) card_->didChooseFilter();
    }
    std::optional<ImageFilter::FilterType> currentFilterType() const override {
        return card_ ? std::optional(card_->currentFilterType()) : std::nullopt;
    }

private:
    QPointer<GuestExperienceFilterCard> card_;
};

GuestExperienceFilterCard::GuestExperienceFilterCard(QImage sample, CardContainerViewController* container,
                                                     GuestExperiencePreviewViewController* preview)
    : previewVC(preview), cardContainer(container), image(std::move(sample)), relay_(std::make_shared<StripRelay>(this)) {}

// The strip is created without a parent. Once placed, it belongs to the view and is deleted with
// it; only one that was never placed must be deleted here.
GuestExperienceFilterCard::~GuestExperienceFilterCard() {
    if (imageFilterCollectionView_ && !imageFilterCollectionView_->parent()) delete imageFilterCollectionView_.data();
}

// Made on first use, and made again if the earlier strip has been destroyed, since the weak
// pointer then reads null.
ImageFilterCollectionView* GuestExperienceFilterCard::imageFilterCollectionView() {
    if (!imageFilterCollectionView_) {
        imageFilterCollectionView_ = new ImageFilterCollectionView(image, relay_, false, isPad() ? 220 : 120);
        imageFilterCollectionView_->setObjectName(QStringLiteral("imageFilterCollectionView"));
    }
    return imageFilterCollectionView_;
}

ImageFilter::FilterType GuestExperienceFilterCard::currentFilterType() const {
    const auto session = Current::guestSession();
    if (!session) return ImageFilter::FilterType::none;
    // The look is copied under the hold, which is released before the value is used. A session
    // with no look set reports none, the same as having no session.
    auto held = session->hold();
    const auto look = session->imageFilter;
    held.unlock();
    return look.value_or(ImageFilter::FilterType::none);
}

void GuestExperienceFilterCard::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("filterCard"));
    v->setStyleSheet(QStringLiteral("#filterCard { background: white; }"));
    ImageFilterCollectionView* strip = imageFilterCollectionView();
    // The flag must enclose the setParent call, because the strip selects the current look during
    // it. Without the flag that selection would reach didSelectFilter and apply the look again.
    relay_->placing = true;
    strip->setParent(v);
    relay_->placing = false;
    // The look selected on placing counts as chosen: tapping it again does nothing.
    if (strip->collectionView) strip->lastSelectedIndexPath = strip->collectionView->indexPathForSelectedItem();
    // The preview screen leaves the looks step's picture to this card: show
    // the media with the look in force (loading, not applying it again).
    if (previewVC) previewVC->reloadPreview();
    // Qt hides a widget when its parent changes, so the strip has to be shown explicitly.
    strip->show();
    topLabel = makeSelectionCardHeading(QStringLiteral("Choose a filter"), v);
    layOut();
}

void GuestExperienceFilterCard::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    showCloseButtonOnAppear(this);
}

void GuestExperienceFilterCard::viewDidLayoutSubviews() { layOut(); }

void GuestExperienceFilterCard::layOut() {
    // Layout can be asked for before the view or the strip exists.
    if (!isViewLoaded() || !imageFilterCollectionView_) return;
    QWidget* v = view();
    QWidget* strip = imageFilterCollectionView_;
    // Measured upwards from the bottom inset: off the pad, an 800-high view with an inset of 30
    // gives 770, and a 150-high strip starts at 620, where the heading takes its reference.
    const int bottom = v->height() - platform::ui::ScreenMetrics::safeAreaInsets().bottom() - (isPad() ? 8 : 0);
    strip->setGeometry(0, bottom - strip->height(), v->width(), strip->height());
    placeSelectionCardHeading(topLabel, v->width(), strip->y());
}

void GuestExperienceFilterCard::didSelectFilter(ImageFilter::FilterType filter) {
    const bool lock = locksWhileApplying();
    // For photo and aiPhoto sessions the strip stays enabled, so the guest can pick another look
    // while one is still being applied.
    if (lock) imageFilterCollectionView()->setEnabled(false);
    if (!previewVC) return;
    // Applying may finish after the card has gone, so the completion checks a weak pointer before
    // touching the strip.
    QPointer<GuestExperienceFilterCard> self(this);
    previewVC->didSelectFilter(filter, [self] {
        if (self && locksWhileApplying()) self->imageFilterCollectionView()->setEnabled(true);
    });
}

// Applies nothing itself: the look was already handed to the preview when it was selected.
void GuestExperienceFilterCard::didChooseFilter() {
    if (previewVC) previewVC->showNextInteraction(Interaction::filters);
}

}  // namespace tolva
