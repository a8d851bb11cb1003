#pragma once
// The bottom card of the preview screen's looks step: the heading "Choose a
// filter" over the strip of look thumbnails drawn on a sample of the
// guest's media. A tapped look is applied at once through the preview
// screen; for moving media the strip is locked until that look is applied.
// The strip's "Choose" ends the step. The card never removes itself.

#include "widgets/CardContainerViewController.h"
#include "guest/SelectionCardHelpers.h"
#include "imaging/ImageFilter.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <memory>

namespace tolva {

class GuestExperiencePreviewViewController;
class ImageFilterCollectionView;

class GuestExperienceFilterCard : public platform::ui::ViewController,
                                  public SelectionCardCloseButtonRule,
                                  public CardDeclaresItHasNoKeyboardMovement {
    Q_OBJECT
public:
    GuestExperienceFilterCard(QImage image, CardContainerViewController* cardContainer,
                              GuestExperiencePreviewViewController* previewVC);
    ~GuestExperienceFilterCard() override;
    QString typeName() const override { return QStringLiteral("GuestExperienceFilterCard"); }

    QPointer<GuestExperiencePreviewViewController> previewVC;
    QPointer<CardContainerViewController> cardContainer;
    QPointer<QLabel> topLabel;
    // Kept for a close button; the card makes none.
    QPointer<QWidget> closeButton;
    bool hasNoKeyboardMovement() const override { return true; }
    const QImage image;

    // The strip, made on first use.
    ImageFilterCollectionView* imageFilterCollectionView();

    // The strip's requests: a look tapped, its "Choose" pressed, the look in force.
    void didSelectFilter(ImageFilter::FilterType filter);
    void didChooseFilter();
    ImageFilter::FilterType currentFilterType() const;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    class StripRelay;
    QWidget* selectionCloseButton() const override { return closeButton; }
    const CardContainerViewController* selectionCardContainer() const override { return cardContainer; }
    void layOut();
    std::shared_ptr<StripRelay> relay_;
    QPointer<ImageFilterCollectionView> imageFilterCollectionView_;
};

}  // namespace tolva
