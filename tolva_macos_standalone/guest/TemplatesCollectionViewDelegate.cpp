/*
 * Feeds a collection view with template thumbnails and passes a tap on to the owner's home screen.
 * Counting the items rebuilds the list that sizing, display, selection and refresh then look up by
 * index path, so a change to the templates shows only after the next count. Display work is
 * rendered on the global queue and refreshes on the snapshot store's own queue, both through one
 * rendering function; stored previews are read directly instead. Pictures made for display return
 * to the main queue and are set only if the cell still shows the same item.
 */
#include "guest/TemplatesCollectionViewDelegate.h"

#include "capture/AppleCamera.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "imaging/ImageDrawing.h"
#include "imaging/LayerRenderer.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/SpinnerView.h"

#include <QFile>
#include <algorithm>
#include <cmath>

namespace tolva {

namespace {

using Queue = platform::DispatchQueue;

// Whether the cameras show the guest mirrored: the built-in camera's
// preview, overridden by a connected dedicated camera's stored setting.
bool camerasMirror() {
    // Without any camera the answer stays true. The stored setting wins only when a dedicated
    // camera is present and connected and has an entry for its model; an entry without a
    // "mirrored" value leaves the built-in camera's answer in place.
    bool mirror = true;
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) mirror = camera->mirrorVideoPreview();
    TarnwellManager& dslr = TarnwellManager::shared();
    const std::optional<TarnwellCamera> wrapper = dslr.tarnwellCamera();
    const std::optional<DeviceSettings> device = Current::deviceSettings();
    if (wrapper && dslr.cameraIsConnected() && device && device->tarnwellSettings.contains(wrapper->model)) {
        const QVariant stored = device->tarnwellSettings.value(wrapper->model).toMap().value(QStringLiteral("mirrored"));
        if (stored.isValid()) mirror = stored.toBool();
    }
    return mirror;
}

// None for a missing or remote address, an unreadable file or undecodable data. The format is
// found from the bytes, so the file's suffix does not matter.
std::optional<QImage> readPicture(const std::optional<QUrl>& url) {
    if (!url || !url->isLocalFile()) return std::nullopt;
    QFile file(url->toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QImage image;
    if (!image.loadFromData(file.readAll()) || image.isNull()) return std::nullopt;
    return image;
}

// Keeps a grid object as long as its collection view.
class GridHolder : public QObject {
public:
    GridHolder(std::shared_ptr<TemplatesCollectionViewDelegate> grid, QObject* parent)
        : QObject(parent), grid_(std::move(grid)) {}

private:
    // After makeStoredPreviewGrid returns this is the only shared owner: the view is handed just
    // grid.get(), and weak_from_this() in the grid needs a living owner as well.
    std::shared_ptr<TemplatesCollectionViewDelegate> grid_;
};

struct PreviewGenerationSlot {
    std::function<void(const Template&)> generate;
};

// The thumbnail at `size` points; see renderTemplateThumbnail.
std::optional<QImage> renderThumbnail(const std::vector<ImageProcessor::CIProcessOutput>& snapshots,
                                      const TemplatesCollectionViewDelegate::Item& item, const QSizeF& itemSize,
                                      bool mirror, bool cropFromTop) {
    const Template& t = item.templ;
    // A 1200x1800 template in a 200x200 item fits as 133.3x200 and is floored to 133x200 points;
    // at scale 2 it is rendered 266x400 pixels.
    const QSizeF fit = TemplatesCollectionViewDelegate::fitted(t.sizePixels, itemSize);
    const QSizeF size(std::floor(fit.width()), std::floor(fit.height()));
    const double scale = LayerRenderer::mainScreenScale()();
    std::vector<ImageProcessor::CIProcessOutput> media = snapshots;
    // With no snapshot yet, one transparent picture stands in, so the template's own layers can
    // still be drawn. The lower bound of 1 keeps the bitmap from being null when a floored side is
    // 0.
    if (media.empty()) {
        QImage blank(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))),
                     QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        media.push_back({platform::Image(blank), std::nullopt});
    }
    // Snapshots are oldest first, so erasing from the front keeps the newest: five snapshots for
    // three slots leave the last three. A template with no slots drops them all, and a negative
    // count is treated as zero.
    const size_t n = size_t(std::max(0, t.mediaSlotCount()));
    if (media.size() > n) media.erase(media.begin(), media.end() - std::ptrdiff_t(n));
    // Missing pictures are made up by repeating the oldest one in front. Snapshots A, B for four
    // slots become A, A, A, B, and after the reversal below B, A, A, A, so the newest still comes
    // first.
    if (!media.empty() && media.size() < n) {
        std::vector<ImageProcessor::CIProcessOutput> padded(n - media.size(), media.front());
        padded.insert(padded.end(), media.begin(), media.end());
        media = std::move(padded);
    }

    const bool transparent = t.transparentScene.value_or(false);
    std::vector<LayerRenderer::MediaDataContainer> containers;
    containers.reserve(media.size());
    for (const auto& snapshot : media) {
        LayerRenderer::MediaDataContainer c;
        // A transparent scene wants the masked picture; a snapshot that has none falls back to its
        // plain image rather than leaving the slot out.
        c.image = transparent && snapshot.maskImage ? *snapshot.maskImage : snapshot.image;
        c.mirror = mirror;
        containers.push_back(std::move(c));
    }
    // The most recent picture fills the first slot.
    std::reverse(containers.begin(), containers.end());
    const std::optional<platform::Image> rendered =
        LayerRenderer::shared().renderToCIImage(t.layers(), containers, LayerRenderer::ResizeMethod::ciImageAffineTransform,
                                                std::nullopt, std::nullopt, size, scale, cropFromTop);
    if (!rendered) return std::nullopt;
    const std::optional<QImage> bitmap = rendered->render();
    if (!bitmap || bitmap->isNull()) {
        WLog(QStringLiteral("LayerRenderer: ERROR in createCGImage"));
        return std::nullopt;
    }
    return withBorderAndShadow(*bitmap, 0, 1);
}

}  // namespace

// The one way to create a grid, because the constructor is private and weak_from_this() works only
// on a shared object. With noMirror true the cameras are not asked at all; false and none both
// take their answer. It is read once, so a later change of the camera setting needs a new grid.
std::shared_ptr<TemplatesCollectionViewDelegate> TemplatesCollectionViewDelegate::make(Mode mode,
                                                                                       std::optional<bool> noMirror) {
    const bool mirror = noMirror.value_or(false) ? false : camerasMirror();
    return std::shared_ptr<TemplatesCollectionViewDelegate>(new TemplatesCollectionViewDelegate(mode, mirror));
}

TemplatesCollectionViewDelegate::TemplatesCollectionViewDelegate(Mode m, bool mirror) : mode(m), mirrorLiveview(mirror) {}

TemplatesCollectionViewDelegate::~TemplatesCollectionViewDelegate() {
    WLog(QStringLiteral("TemplatesCollectionViewDelegate DEINIT"));
}

// Returns a reference to the stored function, so the same call serves to install the generator and
// to read it.
std::function<void(const Template&)>& TemplatesCollectionViewDelegate::generatePreview() {
    return contextSlot<PreviewGenerationSlot>().generate;
}

// The templates and constraints must be in place before reloadData(), which starts the counting
// and sizing. itemSize stays none, which is fine here because stored previews are read from file
// and not rendered. A 1200x1800 template gets a cell 100 points wide and 150 high.
CollectionView* TemplatesCollectionViewDelegate::makeStoredPreviewGrid(const std::vector<Template>& templates) {
    const auto grid = make(Mode::imageStorageUrl, std::nullopt);
    grid->templates = templates;
    grid->fixedCellConstraints = FixedConstraints{{FixedConstraint::height, 150}};
    FlowLayout layout;
    layout.scrollDirection = FlowLayout::ScrollDirection::vertical;
    layout.automaticItemSize = true;
    layout.itemSize = QSizeF(150, 150);
    const double spacing = platform::ui::ScreenMetrics::isPad() ? 30 : 20;
    layout.minimumInteritemSpacing = layout.minimumLineSpacing = spacing;
    auto* view = new CollectionView(layout);
    view->setObjectName(QStringLiteral("templateGrid"));
    view->allowsSelection = false;
    view->registerCell(cellIdentifier, [](QWidget* parent) { return new ImageCell(QRect(0, 0, 150, 150), parent); });
    view->dataSource = grid.get();
    view->delegate = grid.get();
    // Not a leak: the holder is a child of the view, and Qt deletes it together with the view.
    new GridHolder(grid, view);
    view->reloadData();
    return view;
}

// The owner interface is no QObject and cannot be watched itself, so `lifetime` has to be an
// object that dies with the owner. Once it is gone, or if it is null, hasTemplateSelection()
// answers null.
void TemplatesCollectionViewDelegate::setHasTemplateSelection(HasTemplateSelection* owner, QObject* lifetime) {
    owner_ = owner;
    ownerLifetime_ = lifetime;
}

QSizeF TemplatesCollectionViewDelegate::fitted(const QSizeF& size, const QSizeF& box) {
    const double tw = size.width(), th = size.height(), bw = box.width(), bh = box.height();
    if (bw <= 0 || bh <= 0 || tw <= 0 || th <= 0) return box;
    // The side with the larger ratio limits the fit. For 1200x1800 in 300x150 the ratios are 4 and
    // 12, so the height is used in full and the width becomes 1200 * 150 / 1800 = 100.
    if (tw / bw > th / bh) return QSizeF(bw, th * bw / tw);
    return QSizeF(tw * bh / th, bh);
}

// Each rule sets both sides, so with several rules the last one decides; -1 survives only when the
// list is empty. The free side is capped at twice the fixed one by the box given to fitted(): at
// height 150 a 3000x1000 template gets width 300, not 450.
QSizeF TemplatesCollectionViewDelegate::fixedCellSize(const QSizeF& templateSize, const FixedConstraints& constraints) {
    QSizeF cell(-1, -1);
    for (const auto& [kind, d] : constraints) {
        if (kind == FixedConstraint::width) {
            cell.setWidth(d);
            cell.setHeight(std::floor(fitted(templateSize, QSizeF(d, 2 * d)).height()));
        } else {
            cell.setHeight(d);
            cell.setWidth(std::floor(fitted(templateSize, QSizeF(2 * d, d)).width()));
        }
    }
    return cell;
}

// Outside the AI mode each template gives one item without a look. In the AI mode a template gives
// one item per look it has, and none when it has no looks, so the item index is not an index into
// `templates`.
std::vector<TemplatesCollectionViewDelegate::Item> TemplatesCollectionViewDelegate::allItems() const {
    std::vector<Item> out;
    if (mode != Mode::aiFilters) {
        for (const Template& t : templates) out.push_back({t, std::nullopt});
        return out;
    }
    // Only looks whose sample picture is on this machine: what is counted
    // is what is shown and what a tap chooses.
    for (const Template& t : templates) {
        if (!t.aiFilters) continue;
        for (const VivrelFilter& look : *t.aiFilters)
            if (LocalAssetSeam::localUrl(look.imageStoragePath)) out.push_back({t, look});
    }
    return out;
}

// Expects a path of section and item; the section is not looked at. Before the first count the
// list is empty and each path gives none.
std::optional<TemplatesCollectionViewDelegate::Item> TemplatesCollectionViewDelegate::item(const IndexPath& indexPath) const {
    if (indexPath.size() != 2) return std::nullopt;
    const int i = indexPath[1];
    if (i < 0 || size_t(i) >= items_.size()) return std::nullopt;
    return items_[size_t(i)];
}

// The only place where items_ is replaced. Rebuilding it here keeps the number reported and the
// later lookups on the same list, even if `templates` or the local sample pictures change in
// between.
int TemplatesCollectionViewDelegate::numberOfItems(CollectionView*, int) {
    items_ = allItems();
    return int(items_.size());
}

// Only prepares an empty cell; its picture is started in willDisplay(). A cell of another class is
// passed through untouched, and a blank widget replaces a null one so that the view is not handed
// null.
QWidget* TemplatesCollectionViewDelegate::cellForItem(CollectionView* view, const IndexPath& indexPath) {
    QWidget* dequeued = view->dequeueReusableCell(cellIdentifier, indexPath);
    auto* cell = qobject_cast<ImageCell*>(dequeued);
    if (!cell) return dequeued ? dequeued : new QWidget(view->viewport());
    cell->prepareForReuse();
    cell->setObjectName(QStringLiteral("Template") + QString::number(indexPath.value(1)));
    return cell;
}

std::optional<QSizeF> TemplatesCollectionViewDelegate::sizeForItem(CollectionView* view, const IndexPath& indexPath) {
    if (!fixedCellConstraints) return std::nullopt;
    const std::optional<Item> it = item(indexPath);
    if (!it) return std::nullopt;
    // The two fallbacks below matter only for an empty constraint list, since any rule sets width
    // and height together.
    QSizeF size = fixedCellSize(it->templ.sizePixels, *fixedCellConstraints);
    // A dimension no rule fixes keeps the layout's.
    if (size.width() < 0) size.setWidth(view->flowLayout().itemSize.width());
    if (size.height() < 0) size.setHeight(view->flowLayout().itemSize.height());
    return size;
}

// May be called from any queue. The cell is checked inside the main-queue block, because it can be
// deleted between the rendering and the moment the block runs. A none image leaves the present
// picture alone.
void TemplatesCollectionViewDelegate::showPicture(QPointer<ImageCell> cell, const IndexPath& indexPath,
                                                  std::optional<QImage> image) {
    Queue::main()->async([cell, indexPath, image = std::move(image)] {
        // A cell reused for another item keeps that item's picture.
        if (cell && image && cell->indexPath == indexPath) cell->imageview->setImage(image);
    });
}

void TemplatesCollectionViewDelegate::willDisplay(CollectionView*, QWidget* widget, const IndexPath& indexPath) {
    auto* cell = qobject_cast<ImageCell*>(widget);
    const std::optional<Item> it = item(indexPath);
    if (!cell || !it) return;
    cell->delegate = weak_from_this();
    // Must be set before any rendering is queued: showPicture() compares this path with the one it
    // was started for to recognise a reused cell.
    cell->indexPath = indexPath;
    cell->imageview->contentMode = platform::ui::ContentMode::aspectFit;
    // What the background block needs is copied here on the calling thread, so it does not read
    // the grid's members while they may change. The weak pointer lets the grid go away during
    // rendering; the picture is then dropped.
    const std::weak_ptr<TemplatesCollectionViewDelegate> weak = weak_from_this();
    const QPointer<ImageCell> target(cell);
    const std::optional<QSizeF> size = itemSize;
    const bool mirror = mirrorLiveview;
    switch (mode) {
    case Mode::snapshots: {
        // Without an owner or a store the list stays empty, and the thumbnail is drawn with a
        // transparent picture in its slots.
        HasTemplateSelection* owner = hasTemplateSelection();
        std::vector<Snapshot> snapshots;
        if (owner)
            if (const auto store = owner->templateSnapshots()) snapshots = store->copy();
        Queue::global()->async([weak, target, indexPath, item = *it, size, mirror, snapshots = std::move(snapshots)] {
            std::optional<QImage> image;
            if (size) image = renderThumbnail(snapshots, item, *size, mirror, false);
            if (const auto self = weak.lock()) self->showPicture(target, indexPath, std::move(image));
        });
        return;
    }
    case Mode::imageStorageUrl:
        // Unlike the other two modes, this reads and decodes the file on the calling thread and
        // sets the picture at once.
        loadStoredPreview(cell, it->templ);
        return;
    case Mode::aiFilters:
        Queue::global()->async([weak, target, indexPath, item = *it, size, mirror] {
            if (!item.filter || !size) return;
            const std::optional<QImage> sample = readPicture(LocalAssetSeam::localUrl(item.filter->imageStoragePath));
            if (!sample) return;
            const Template& t = item.templ;
            // Landscape and square templates crop the sample from the top. The single sample is
            // repeated by renderThumbnail() until each slot is filled.
            const bool fromTop = t.sizePixels.width() >= t.sizePixels.height();
            std::optional<QImage> image =
                renderThumbnail({{platform::Image(*sample), std::nullopt}}, item, *size, mirror, fromTop);
            if (const auto self = weak.lock()) self->showPicture(target, indexPath, std::move(image));
        });
        return;
    }
}

// A picture that is local and readable is shown. Otherwise generation is requested only for a
// template without a storage path; one that has a path but no readable picture here stays blank.
void TemplatesCollectionViewDelegate::loadStoredPreview(ImageCell* cell, const Template& templ) {
    if (templ.imageStorageUrl) {
        if (const std::optional<QImage> picture = readPicture(LocalAssetSeam::localUrl(*templ.imageStorageUrl))) {
            cell->imageview->setImage(withBorderAndShadow(*picture, 8, 1));
            return;
        }
    }
    if (!templ.imageStoragePath)
        if (const auto& generate = generatePreview()) generate(templ);
}

// A repeated tap on the same item is ignored, so one choice is not handed over twice. Nothing here
// clears lastSelectedIndexPath; it has to be reset from outside before the same item can be chosen
// again.
void TemplatesCollectionViewDelegate::didSelectItem(CollectionView* view, const IndexPath& indexPath) {
    if (lastSelectedIndexPath == indexPath) return;
    if (!qobject_cast<ImageCell*>(view->cellForItem(indexPath))) return;
    lastSelectedIndexPath = indexPath;
    const std::optional<Item> it = item(indexPath);
    if (!it) return;
    HasTemplateSelection* owner = hasTemplateSelection();
    if (!owner) return;
    if (QWidget* ownerView = owner->templateSelectionView()) addSpinnerView(ownerView, false, QColor(0, 0, 0, 102));
    if (GuestExperienceHomeViewController* home = owner->templateSelectionHome())
        home->templateChosen(it->templ, it->filter, false);
}

// Requests are gathered so that a fast stream of snapshots does not pile up renderings. Three
// calls for one item before the queued block runs leave one entry, and only the third completion
// can be called. With no snapshots, nothing is queued and the cell keeps its picture.
void TemplatesCollectionViewDelegate::provideImage(const IndexPath& indexPath, Completion completion) {
    HasTemplateSelection* owner = hasTemplateSelection();
    if (!owner || !itemSize) return;
    const std::shared_ptr<TemplateSnapshots> store = owner->templateSnapshots();
    if (!store || store->isEmpty()) return;
    const std::optional<Item> it = item(indexPath);
    if (!it) return;
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(refreshMutex_);
        pendingRefreshes_[indexPath] = {*it, std::move(completion)};
        // Only the call that finds the flag unset queues a block; later calls just add to the map
        // that block will take.
        schedule = !refreshScheduled_;
        refreshScheduled_ = true;
    }
    if (!schedule) return;
    const std::weak_ptr<TemplatesCollectionViewDelegate> weak = weak_from_this();
    store->queue()->async([weak, store, size = *itemSize] {
        const auto self = weak.lock();
        if (!self) return;
        std::map<IndexPath, std::pair<Item, Completion>> work;
        {
            // Taking the map and clearing the flag under one lock loses no request: one that came
            // earlier is in `work`, one that comes later finds the flag unset and queues a new
            // block.
            std::lock_guard<std::mutex> lock(self->refreshMutex_);
            work.swap(self->pendingRefreshes_);
            self->refreshScheduled_ = false;
        }
        // Copied once, when the block runs and not when it was requested, so the items of this
        // round show the same and the latest frames.
        const std::vector<Snapshot> snapshots = store->copy();
        for (auto& [path, entry] : work) {
            const std::optional<QImage> image = renderThumbnail(snapshots, entry.first, size, self->mirrorLiveview, false);
            // A failed rendering does not call the completion, so the cell keeps what it shows.
            // The completion runs on the store's queue, and a receiver that touches widgets must
            // switch to the main thread.
            if (image) entry.second(image);
        }
    });
}

// Renders before it returns and calls the completion exactly once, with none when there is no item
// size or the rendering fails. provideImage() differs here, as it stays silent on failure.
void TemplatesCollectionViewDelegate::renderTemplateThumbnail(const std::vector<Snapshot>& snapshots, const Item& item,
                                                              const Completion& completion) const {
    if (!itemSize) {
        completion(std::nullopt);
        return;
    }
    const bool fromTop = mode == Mode::aiFilters && item.templ.sizePixels.width() >= item.templ.sizePixels.height();
    completion(renderThumbnail(snapshots, item, *itemSize, mirrorLiveview, fromTop));
}

}  // namespace tolva
