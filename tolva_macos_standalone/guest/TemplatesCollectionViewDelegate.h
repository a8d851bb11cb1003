#pragma once
// The data source and delegate of a template grid: one cell per template, or
// one per AI look of the templates, each with a thumbnail of the template as
// it would look. Three kinds of thumbnail: the template rendered with the
// owner's live-view snapshots (the guest's template card), rendered with
// each look's sample picture (AI looks), or the template's stored preview
// picture (the pre-launch check, which offers no choice). A tap hands the
// item to the owner's home screen. Collection-view calls run on the main
// thread; thumbnails are rendered off it.

#include "guest/TemplateSnapshots.h"
#include "model/Template.h"
#include "model/VivrelFilter.h"
#include "widgets/CollectionView.h"
#include "widgets/ImageCells.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tolva {

class GuestExperienceHomeViewController;

// The owner of a template grid: its view (covered by a spinner after a
// choice), its home screen and its snapshots.
class HasTemplateSelection {
public:
    virtual ~HasTemplateSelection() = default;
    virtual QWidget* templateSelectionView() = 0;
    virtual GuestExperienceHomeViewController* templateSelectionHome() = 0;
    virtual std::shared_ptr<TemplateSnapshots> templateSnapshots() = 0;
};

class TemplatesCollectionViewDelegate : public CollectionViewDataSource,
                                        public CollectionViewDelegate,
                                        public ProvidesImageCellUpdates,
                                        public std::enable_shared_from_this<TemplatesCollectionViewDelegate> {
public:
    enum class Mode { snapshots, imageStorageUrl, aiFilters };
    enum class FixedConstraint { height, width };
    using FixedConstraints = std::vector<std::pair<FixedConstraint, double>>;
    using Snapshot = ImageProcessor::CIProcessOutput;
    using Completion = std::function<void(std::optional<QImage>)>;

    struct Item {
        Template templ;
        std::optional<VivrelFilter> filter;
    };

    static inline const QString cellIdentifier = QStringLiteral("ImageCell");

    // mirrorLiveview from the cameras, forced off by noMirror.
    static std::shared_ptr<TemplatesCollectionViewDelegate> make(Mode mode, std::optional<bool> noMirror);
    ~TemplatesCollectionViewDelegate() override;

    const Mode mode;
    std::vector<Template> templates;
    std::optional<IndexPath> lastSelectedIndexPath;
    // No thumbnail is rendered while it is none.
    std::optional<QSizeF> itemSize;
    std::optional<FixedConstraints> fixedCellConstraints;
    const bool mirrorLiveview;

    // The owner, held weakly through its QObject.
    void setHasTemplateSelection(HasTemplateSelection* owner, QObject* lifetime);
    HasTemplateSelection* hasTemplateSelection() const { return ownerLifetime_ ? owner_ : nullptr; }

    // The item shown at an index path, from the list counted last.
    std::optional<Item> item(const IndexPath& indexPath) const;

    // CollectionViewDataSource / CollectionViewDelegate.
    int numberOfItems(CollectionView* view, int section) override;
    QWidget* cellForItem(CollectionView* view, const IndexPath& indexPath) override;
    void willDisplay(CollectionView* view, QWidget* cell, const IndexPath& indexPath) override;
    void didSelectItem(CollectionView* view, const IndexPath& indexPath) override;
    std::optional<QSizeF> sizeForItem(CollectionView* view, const IndexPath& indexPath) override;
    // ProvidesImageCellUpdates: a visible cell asks again after a new
    // snapshot; rendered on the owner's queue, the newest request per item.
    void provideImage(const IndexPath& indexPath, Completion completion) override;

    // One thumbnail at the fitted item size; the completion runs on the
    // calling thread.
    void renderTemplateThumbnail(const std::vector<Snapshot>& snapshots, const Item& item,
                                 const Completion& completion) const;

    // (tw, th) fitted inside (bw, bh); the box itself when a side is not
    // positive.
    static QSizeF fitted(const QSizeF& size, const QSizeF& box);
    // The cell of a template under fixed dimensions.
    static QSizeF fixedCellSize(const QSizeF& templateSize, const FixedConstraints& constraints);

    // The pre-launch check's grid of the templates' stored previews: cells
    // 150 points high, as wide as each template's shape allows; the grid
    // object lives with the view.
    static CollectionView* makeStoredPreviewGrid(const std::vector<Template>& templates);

    // Starts the server-side generation of a template's preview picture;
    // empty: none (the cell stays blank).
    static std::function<void(const Template&)>& generatePreview();

private:
    TemplatesCollectionViewDelegate(Mode mode, bool mirror);
    std::vector<Item> allItems() const;
    void showPicture(QPointer<ImageCell> cell, const IndexPath& indexPath, std::optional<QImage> image);
    void loadStoredPreview(ImageCell* cell, const Template& templ);

    HasTemplateSelection* owner_ = nullptr;
    QPointer<QObject> ownerLifetime_;
    // The items counted last: count, display and selection all use it.
    std::vector<Item> items_;
    std::mutex refreshMutex_;
    std::map<IndexPath, std::pair<Item, Completion>> pendingRefreshes_;
    bool refreshScheduled_ = false;
};

}  // namespace tolva
