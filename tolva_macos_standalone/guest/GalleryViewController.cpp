/*
 * Builds a grid of tiles once, asks the data source for a count and reloads the grid when it
 * comes. Each tile requests its preview just before it is shown, and a tap requests a producer
 * that goes to the guest actions screen. The answers arrive through completions that hold the
 * controller, grid, spinner or cell by QPointer, so one that arrives after its widget has gone is
 * harmless. itemCount_ stays empty until a count succeeds, and the grid shows no tiles until then.
 * Tile videos are stopped by a notification on a pick and resumed when the actions screen ends.
 */
#include "guest/GalleryViewController.h"

#include "guest/GalleryViewCameraRollDataSource.h"
#include "guest/GalleryViewCloudDataSource.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "widgets/ImageCellWithAVPlayer.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureButton.h"

#include <QPainter>
#include <cmath>

namespace tolva {

using platform::ui::ScreenMetrics;

GalleryViewController::GalleryViewController(Event event, std::shared_ptr<GalleryViewDataSource> dataSource,
                                             GuestExperienceRootViewController* guestRootVC)
    : dataSource(std::move(dataSource)), event(std::move(event)), guestRootVC(guestRootVC) {}

std::shared_ptr<GalleryViewDataSource> GalleryViewController::makeDataSource(const Event& event, const QString& name,
                                                                            bool openedInGuestContext) {
    // The result can be null, and viewWillAppear calls through dataSource without a check, so test
    // it before building a controller with it.
    if (name == QLatin1String("cloud")) return GalleryViewCloudDataSource::make(event, openedInGuestContext);
    if (name == QLatin1String("cameraRoll")) return GalleryViewCameraRollDataSource::make(event, openedInGuestContext);
    WLog("GalleryViewController: unknown data source " + name);
    return nullptr;
}

int GalleryViewController::columns() {
    const QRect bounds = ScreenMetrics::mainScreenBounds();
    // A landscape screen without the pad idiom gives 2 + 1 + 0 = 3, a landscape pad gives 4. The
    // comparison is strict, so a square screen counts as portrait.
    return 2 + (bounds.width() > bounds.height() ? 1 : 0) + (ScreenMetrics::isPad() ? 1 : 0);
}

QString GalleryViewController::failedCountText(GalleryViewDataSource::Kind kind) {
    switch (kind) {
    case GalleryViewDataSource::Kind::cloud: return localizedString(QStringLiteral("Please check your internet connection and try again."));
    case GalleryViewDataSource::Kind::cameraRoll:
        return localizedString(QStringLiteral("You cannot use this data source because you disabled saving photos to the Camera Roll. "
                                              "Try the Cloud data source instead."));
    case GalleryViewDataSource::Kind::other: break;
    }
    // Reached for Kind::other, which is also what a source reports when it does not override
    // kind().
    return localizedString(QStringLiteral("Please try again in a moment"));
}

void GalleryViewController::viewDidLoad() {
    view()->setStyleSheet(QStringLiteral("background: white;"));
}

void GalleryViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Built once: the guest actions screen over it leaves it as it is.
    if (collectionView_) return;
    QWidget* root = view();
    // The root may have no width yet on its first appearance; the main screen's width stands in,
    // since a zero width would give negative tile sizes.
    const int width = root->width() > 0 ? root->width() : ScreenMetrics::mainScreenBounds().width();
    const int cols = columns();
    const double available = width - 2 * spacing;
    // Rounded down so that a row never outgrows its width. With width 1000 and 3 columns, 976 is
    // available, 952 remains after two gaps, and the side is 317; three tiles and gaps take 975. A
    // side of 318 would need 978.
    const double side = std::floor((available - spacing * (cols - 1)) / cols);

    FlowLayout layout;
    layout.scrollDirection = FlowLayout::ScrollDirection::vertical;
    layout.minimumInteritemSpacing = spacing;
    layout.minimumLineSpacing = spacing;
    layout.itemSize = QSizeF(side, side);

    // In device pixels, and at least 1 so that the placeholder is never a null image.
    const int pixels = int(std::max(1.0, side * ScreenMetrics::scale()));
    placeholderImage_ = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    placeholderImage_.fill(surfaceColors().grey216);

    auto* grid = new CollectionView(layout, root);
    // The left and right insets are the two spacings already taken off the width above; change
    // them together.
    grid->setContentInset(QMargins(int(spacing), 20, int(spacing), 40));
    grid->setStyleSheet(QStringLiteral("background: transparent;"));
    grid->allowsSelection = true;
    grid->allowsMultipleSelection = false;
    grid->registerCell(cellIdentifier, [](QWidget* parent) { return new ImageCellWithAVPlayer(QRect(), parent); });
    grid->dataSource = this;
    grid->delegate = this;
    grid->show();
    collectionView_ = grid;

    // Checked apart from the grid: if the grid alone was destroyed, collectionView_ is null and a
    // new one is built, while the surviving button and label are reused.
    if (!closeButton_) {
        closeButton_ = RoundShadowCloseButton::makeCloseButton(true, closeButtonSize, root);
        QPointer<GalleryViewController> self(this);
        closeButton_->button()->onTouchUpInside = [self](UIClosureButton*) {
            if (self) self->dismiss(true);
        };
    }
    closeButton_->show();
    // Siblings created later lie on top in Qt, so a rebuilt grid would otherwise cover the button.
    closeButton_->raise();

    if (!zeroItems_) {
        zeroItems_ = new QLabel(root);
        zeroItems_->setAlignment(Qt::AlignCenter);
        zeroItems_->setWordWrap(true);
        zeroItems_->setFont(idiomFont(ScreenMetrics::isPad() ? 36 : 24));
        zeroItems_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(greyAndAlertColors().darkGrey.name()));
    }
    zeroItems_->setText(localizedString(QStringLiteral("Nothing here yet.")));
    // Kept transparent while the count is pending, so an unfinished request does not read as an
    // empty gallery; countArrived decides whether it shows.
    platform::ui::setAlpha(zeroItems_, 0);
    zeroItems_->show();
    viewDidLayoutSubviews();

    QPointer<QWidget> spinner = addSpinnerView(root, false, QColor(0, 0, 0, 102));
    QPointer<GalleryViewController> self(this);
    dataSource->numberOfItems([self, spinner](std::optional<int> count) {
        if (self) self->countArrived(count, spinner);
    });
    if (guestRootVC) guestRootVC->restartIdleTimer();
}

bool GalleryViewController::escapePressed() {
    // Goes through the button's own click, so a disabled button blocks Escape too; the result is
    // true either way.
    if (closeButton_ && closeButton_->button() && closeButton_->button()->isEnabled()) closeButton_->button()->click();
    return true;
}

void GalleryViewController::viewDidLayoutSubviews() {
    QWidget* root = view();
    if (collectionView_) collectionView_->setGeometry(root->rect());
    if (closeButton_) {
        const QMargins safe = ScreenMetrics::safeAreaInsets();
        closeButton_->move(root->width() - safe.right() - 20 - closeButton_->width(), safe.top() + 20);
        closeButton_->raise();
    }
    if (zeroItems_) {
        const int w = std::max(0, root->width() - 24);
        // heightForWidth is not positive when the label has no width-dependent height, and the
        // size hint serves then. In a 600 high root, a 60 high label lands at y = 270.
        const int h = zeroItems_->heightForWidth(w) > 0 ? zeroItems_->heightForWidth(w) : zeroItems_->sizeHint().height();
        zeroItems_->setGeometry(12, (root->height() - h) / 2, w, h);
    }
}

void GalleryViewController::countArrived(std::optional<int> count, QPointer<QWidget> spinner) {
    if (spinner) spinner->deleteLater();
    // A failed count leaves itemCount_ empty, which keeps it distinct from a gallery that really
    // has 0 items.
    if (count) {
        itemCount_ = count;
        if (collectionView_) collectionView_->reloadData();
    } else if (zeroItems_) {
        zeroItems_->setText(failedCountText(dataSource->kind()));
    }
    if (zeroItems_) {
        // The condition groups as (no count or zero) ? 1 : 0, and the count is read only when
        // there is one.
        platform::ui::setAlpha(zeroItems_, !count || *count == 0 ? 1 : 0);
        // The failure text may wrap to another height than the first text, so the label is centred
        // again.
        viewDidLayoutSubviews();
    }
}

void GalleryViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    TolvaDeviceManager::shared().setAppState(TolvaState::experienceSelection, false);
}

int GalleryViewController::numberOfItems(CollectionView*, int) { return itemCount_.value_or(0); }

QWidget* GalleryViewController::cellForItem(CollectionView* view, const IndexPath& indexPath) {
    QWidget* cell = view->dequeueReusableCell(cellIdentifier, indexPath);
    if (qobject_cast<ImageCellWithAVPlayer*>(cell)) return cell;
    // Without a dequeued cell the grid still gets a blank widget, which configureCell skips
    // because its cast fails.
    return cell ? cell : new QWidget(view->viewport());
}

void GalleryViewController::willDisplay(CollectionView*, QWidget* cell, const IndexPath& indexPath) { configureCell(cell, indexPath); }

void GalleryViewController::configureCell(QWidget* cellWidget, const IndexPath& indexPath) {
    auto* cell = qobject_cast<ImageCellWithAVPlayer*>(cellWidget);
    if (!cell || !collectionView_) return;
    // Stamped before the request, because the completion compares it to tell whether the cell
    // still shows the same item.
    cell->indexPath = indexPath;
    cell->imageview->contentMode = platform::ui::ContentMode::aspectFill;
    // Covers the picture a reused cell still carries from its former item.
    cell->imageview->setImage(placeholderImage_);
    const QSizeF item = collectionView_->flowLayout().itemSize;
    const double scale = ScreenMetrics::scale();
    const QSize size(int(item.width() * scale), int(item.height() * scale));
    QPointer<ImageCellWithAVPlayer> held(cell);
    const IndexPath requested = indexPath;
    dataSource->image(indexPath, size, [held, requested](std::optional<GalleryItemPreview> content) {
        // Cells are reused while scrolling. If a cell asked for item 3 and now stands for item 20,
        // the answer for 3 no longer matches and is dropped.
        if (held && held->indexPath == requested && content) {
            if (content->image) held->stopVideo(*content->image);
            else if (content->playerItem) held->showVideo(*content->playerItem);
            return;
        }
        // Also reached when the paths match but no preview came, so equal numbers in the log point
        // to missing content. -1 stands for a cell that is gone or has no item.
        const int shown = held && held->indexPath && held->indexPath->size() > 1 ? held->indexPath->at(1) : -1;
        WLog("GalleryViewController willDisplay BAILED: " + QString::number(requested.value(1, -1)) + " did not match cell.indexPath=" +
             QString::number(shown));
    });
}

void GalleryViewController::didSelectItem(CollectionView* view, const IndexPath& indexPath) {
    view->deselectItem(indexPath, false);
    auto* cell = qobject_cast<ImageCellWithAVPlayer*>(view->cellForItem(indexPath));
    if (!cell) return;
    // Blocks a second tap while the producer is being made. Only the completion turns input on
    // again, so a data source must call it on failure as well.
    view->setUserInteractionEnabled(false);
    platform::NotificationCenter::defaultCenter().post(ImageCellWithAVPlayer::stopAllPlayers, nullptr);
    QPointer<QWidget> spinner = addSpinnerView(cell, false, QColor(0, 0, 0, 102));
    QPointer<GalleryViewController> self(this);
    QPointer<CollectionView> grid(view);
    dataSource->mediaProducer(indexPath, [self, spinner, grid](std::shared_ptr<GuestMediaProducer> producer) {
        if (spinner) spinner->deleteLater();
        // Done before the early return, so a missing producer leaves the grid usable.
        if (grid) grid->setUserInteractionEnabled(true);
        if (!self || !producer) return;
        ActionsVCInput input;
        input.reviewOnlyShown = false;
        input.canShowActions = true;
        input.loadBackground = true;
        input.exitGestureAlreadyLoaded = true;
        input.openedInGuestContext = self->dataSource->openedInGuestContext();
        self->present(new GuestExperienceActionsViewController(WeakActionsRoot(self.data(), self.data()), producer, input), true);
    });
}

void GalleryViewController::actionsScreenDone(bool) {
    // The check matters: the close button uses this same call to close the gallery itself.
    if (presentedViewController()) dismiss(true);
    platform::NotificationCenter::defaultCenter().post(ImageCellWithAVPlayer::resumeAllPlayers, nullptr);
}

}  // namespace tolva
