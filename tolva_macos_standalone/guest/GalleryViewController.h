#pragma once
// The event's media as a grid of square tiles from a gallery data source;
// a tapped tile becomes a producer for the guest actions screen, over the
// gallery. Opened by the operator (the event menu's "showGallery") or from
// the guest flow's gallery button. Main thread only.

#include "guest/GalleryViewDataSource.h"
#include "guest/GuestExperienceActionsRoot.h"
#include "guest/GuestExperienceRootViewController.h"
#include "model/Event.h"
#include "platform/ui/ViewController.h"
#include "widgets/CollectionView.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QImage>
#include <QLabel>
#include <QPointer>

namespace tolva {

class GalleryViewController : public platform::ui::ViewController,
                              public GuestExperienceActionsRoot,
                              private CollectionViewDataSource,
                              private CollectionViewDelegate {
    Q_OBJECT
public:
    static inline const QString cellIdentifier = QStringLiteral("ImageCellWithAVPlayer");
    static constexpr double spacing = 12;
    static constexpr double closeButtonSize = 70;

    GalleryViewController(Event event, std::shared_ptr<GalleryViewDataSource> dataSource,
                          GuestExperienceRootViewController* guestRootVC);

    QString typeName() const override { return QStringLiteral("GalleryViewController"); }
    // Whatever a caller sets.
    platform::ui::PresentationStyle presentationStyle() const override { return platform::ui::PresentationStyle::overCurrentContext; }
    // Escape closes the gallery as its close control does.
    bool dismissesLikeASheet() const override { return true; }
    bool escapePressed() override;

    // The source named "cloud" or "cameraRoll" for the event; none for
    // another name or an event the source cannot serve.
    static std::shared_ptr<GalleryViewDataSource> makeDataSource(const Event& event, const QString& name, bool openedInGuestContext);

    // 2, one more on a landscape main screen, one more on the pad idiom.
    static int columns();
    // The text shown when a data source of this kind gives no count.
    static QString failedCountText(GalleryViewDataSource::Kind kind);

    void configureCell(QWidget* cell, const IndexPath& indexPath);
    void didSelectItem(CollectionView* view, const IndexPath& indexPath) override;
    // The guest actions screen ended.
    void actionsScreenDone(bool force) override;

    const std::shared_ptr<GalleryViewDataSource> dataSource;
    const Event event;
    QPointer<GuestExperienceRootViewController> guestRootVC;
    CollectionView* collectionView() const { return collectionView_.data(); }
    QLabel* zeroItems() const { return zeroItems_.data(); }
    RoundShadowCloseButton* closeButton() const { return closeButton_.data(); }
    std::optional<int> itemCount() const { return itemCount_; }
    const QImage& placeholderImage() const { return placeholderImage_; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    int numberOfItems(CollectionView* view, int section) override;
    QWidget* cellForItem(CollectionView* view, const IndexPath& indexPath) override;
    void willDisplay(CollectionView* view, QWidget* cell, const IndexPath& indexPath) override;
    void countArrived(std::optional<int> count, QPointer<QWidget> spinner);

    QPointer<CollectionView> collectionView_;
    QPointer<QLabel> zeroItems_;
    QPointer<RoundShadowCloseButton> closeButton_;
    std::optional<int> itemCount_;
    QImage placeholderImage_;
};

}  // namespace tolva
