#pragma once
// The sheet on which a guest picks one capture of the session to take again:
// one square tile per media file in two columns under a heading. A pick
// removes that file from the session, closes the sheet and asks the guest
// root for the home screen in its reshoot state; the close button only
// closes the sheet. Only the first pick counts.

#include "guestsession/GuestSessionFile.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <vector>

class QLabel;
class QScrollArea;

namespace tolva {

class GuestExperienceRootViewController;
class ImageCell;
class RoundShadowCloseButton;

class ReshootViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    ReshootViewController(std::vector<GuestSessionFile::Ptr> files, GuestExperienceRootViewController* guestRootVC);
    QString typeName() const override { return QStringLiteral("ReshootViewController"); }

    struct FlowLayout {
        double minimumInteritemSpacing = 20;
        double minimumLineSpacing = 20;
        QSizeF itemSize{50, 50};
    };
    static inline const QString cellReuseIdentifier = QStringLiteral("ImageCell");

    const std::vector<GuestSessionFile::Ptr> files;
    FlowLayout flowLayout;
    QPointer<QScrollArea> collectionView;
    QPointer<GuestExperienceRootViewController> guestRootVC;
    bool dismissing = false;

    QPointer<QLabel> headingLabel;
    QPointer<RoundShadowCloseButton> closeButton;

    // Grid data source and delegate.
    int numberOfItems() const { return int(files.size()); }
    ImageCell* cellForItem(int item);
    void didSelectItem(int item);
    // The tile shown for an item (laid out), or none.
    ImageCell* cell(int item) const;
    QMargins contentInset() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    void layOutTiles();
    std::vector<QPointer<ImageCell>> cells_;
};

}  // namespace tolva
