#pragma once
// The bottom card of the preview screen's scene step: the heading "Choose a
// scene" over one row of scene pictures (the template's downloaded scenes,
// the transparent one first when the template offers it, and a no-scene
// choice unless the scene is forced) and a round close button, visible only
// while a card other than the review card lies behind. Appearing selects and
// applies the first item. The step ends through the grid's "Choose" or the
// close button.

#include "widgets/CardContainerViewController.h"
#include "guest/ScenesCollectionViewDelegate.h"
#include "guest/SelectionCardHelpers.h"
#include "model/Template.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QSize>
#include <memory>

namespace tolva {

class CollectionView;
class GuestExperiencePreviewViewController;
class RoundShadowCloseButton;

class GuestExperienceDudidEzorurionCard : public platform::ui::ViewController,
                                          public SelectionCardCloseButtonRule,
                                          public CardDeclaresItHasNoKeyboardMovement {
    Q_OBJECT
public:
    GuestExperienceDudidEzorurionCard(Template sessionTemplate, CardContainerViewController* cardContainer,
                                      GuestExperiencePreviewViewController* previewVC);
    ~GuestExperienceDudidEzorurionCard() override;
    QString typeName() const override { return QStringLiteral("GuestExperienceDudidEzorurionCard"); }

    QPointer<GuestExperiencePreviewViewController> previewVC;
    QPointer<CardContainerViewController> cardContainer;
    QPointer<QLabel> topLabel;
    QPointer<CollectionView> collectionView;
    const Template sessionTemplate;
    QPointer<RoundShadowCloseButton> closeButton;
    bool hasNoKeyboardMovement() const override { return true; }

    // The grid object, made on first use from the template's downloaded scenes.
    const std::shared_ptr<ScenesCollectionViewDelegate>& scenesCollectionViewDelegate();

    // 220 (pad) or 120 points square; narrower for a portrait or square first
    // preview of the running session.
    static QSize cellSize();
    static double baseLength();

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    QWidget* selectionCloseButton() const override;
    const CardContainerViewController* selectionCardContainer() const override { return cardContainer; }
    void layOut();
    std::shared_ptr<ScenesCollectionViewDelegate> scenesCollectionViewDelegate_;
};

}  // namespace tolva
