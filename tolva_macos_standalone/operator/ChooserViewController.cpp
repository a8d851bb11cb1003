/*
 * Runs the card on which templates, an attract screen or a sticker set are ticked for one event
 * and then saved. `reload` gathers candidate records into `_dataSnap`, `dataSnap()` narrows them
 * by the current filter, and `reloadTable` spreads the result over a pool of row cells. Scrolling,
 * resizing and table rebuilds lead to `displayVisibleRows`, which reports newly visible rows;
 * reaching the last template row loads another page, and that page comes back through `reload`.
 * Ticks change just `selectedIds` until `saveChanges` writes them to the cached event and persists
 * it, with `saving_` deciding which outcome counts.
 */
#include "operator/ChooserViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "backend/AccountSessionManager.h"
#include "widgets/CardContainerViewController.h"
#include "model/Event.h"
#include "guestsession/EventLaunchProblem.h"
#include "model/FirebaseBackedObject.h"
#include "operator/ChooserTableViewCell.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/LoadMoreView.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureSlider.h"
#include "support/WeakAsync.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace tolva {
namespace {

// How long a save may take before it counts as failed.
constexpr double saveTimeoutSeconds = 15;

// Applied to the paginated template lists but not to the Selected list, so a template without
// media slots that is already ticked can still be seen and unticked there.
bool hasPhotoAreas(const Template& t) { return t.mediaSlotCount() >= 1; }

// Returns a copy, and an empty list when there is no paginator, so callers can loop without a null
// check.
std::vector<Template> loadedElements(const std::shared_ptr<Paginator<Template>>& paginator) {
    return paginator ? paginator->elements : std::vector<Template>{};
}

}  // namespace

// The generic lambda must return the same type for each record kind, so a new kind in the variant
// needs an `id` and `owners` of matching types.
std::optional<QString> ChooserViewController::idOf(const Record& record) {
    return std::visit([](const auto& r) { return r.id; }, record);
}

QStringList ChooserViewController::ownersOf(const Record& record) {
    return std::visit([](const auto& r) { return r.owners; }, record);
}

ChooserViewController::ChooserViewController(QString eventId, CardContainerViewController* cardContainerViewController,
                                             DataSource dataSource)
    : eventId(std::move(eventId)), cardContainerViewController(cardContainerViewController), dataSource(dataSource) {}

// Covers a controller destroyed while still registered, since `viewWillDisappear` may not have
// run. Without a current context the observer lists are left alone.
ChooserViewController::~ChooserViewController() {
    if (ContextSlots::hasCurrent()) removeObservers();
}

// Both types are registered whatever the data source is; `dataDidUpdate` drops the updates that
// don't concern this list. Sticker sets are not observed.
void ChooserViewController::addObservers() {
    Template::observersOfMultipleTypes().addObserver(this);
    AttractScreen::observersOfMultipleTypes().addObserver(this);
}

void ChooserViewController::removeObservers() {
    Template::observersOfMultipleTypes().removeObserver(this);
    AttractScreen::observersOfMultipleTypes().removeObserver(this);
}

void ChooserViewController::viewDidLoad() {
    QWidget* root = view();
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Qt::white);
    root->setPalette(pal);
    root->setAutoFillBackground(true);

    // Without the event there is nothing to choose for, so the card closes before any widget is
    // built. `tableview` and `rows_` then stay unset, which is why `reload`, `reloadTable` and
    // `displayVisibleRows` test for them.
    const auto event = Event::cache().constFind(eventId);
    if (event == Event::cache().constEnd()) {
        if (cardContainerViewController) cardContainerViewController->popCard();
        return;
    }

    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 40, 0, 0);
    column->setSpacing(0);

    QString title;
    switch (dataSource) {
    case DataSource::templates:
        title = formatLocalized(localizedString(QStringLiteral("Choose up to %d templates for %@")), {QString::number(maxTemplates), event->name});
        break;
    case DataSource::attracts: title = formatLocalized(localizedString(QStringLiteral("Choose an attract screen for %@")), {event->name}); break;
    case DataSource::stickers: title = formatLocalized(localizedString(QStringLiteral("Choose a sticker set for %@")), {event->name}); break;
    }
    titleLabel = new QLabel(title, root);
    titleLabel->setFont(idiomFont(16, QFont::Bold));
    titleLabel->setWordWrap(true);
    titleLabel->setContentsMargins(40, 0, 40, 0);
    QPalette titlePal = titleLabel->palette();
    titlePal.setColor(QPalette::WindowText, greyAndAlertColors().black);
    titleLabel->setPalette(titlePal);
    column->addWidget(titleLabel);
    column->addSpacing(20);

    auto* filterBar = new QWidget(root);
    auto* filterLayout = new QHBoxLayout(filterBar);
    filterLayout->setContentsMargins(40, 0, 40, 0);
    // The order of these segments is a contract with `filterChanged`, which maps indexes 1, 2 and
    // 3 to mine, public and selected.
    filterControl = new UIClosureSegment({localizedString(QStringLiteral("All")), localizedString(QStringLiteral("Mine")),
                                          localizedString(QStringLiteral("Public")), localizedString(QStringLiteral("Selected"))},
                                         0, filterBar);
    filterControl->setAppearance(QColor(0xF2, 0xF2, 0xF2), tintOverWhite(brandColor3(), 0.5), 12);
    QPointer<ChooserViewController> weak(this);
    filterControl->onValueChanged = [weak](UIClosureSegment* control) {
        if (weak) weak->filterChanged(control);
    };
    filterLayout->addWidget(filterControl);
    column->addWidget(filterBar);
    column->addSpacing(20);

    tableview = new QScrollArea(root);
    tableview->setObjectName(QStringLiteral("chooserTable"));
    tableview->setFrameShape(QFrame::NoFrame);
    tableview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableview->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 20);
    contentLayout->setSpacing(0);
    // Rows get a layout of their own inside the content layout, so cells appended later by
    // `reloadTable` still land above the footer.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    contentLayout->addLayout(rows_);
    footer = new LoadMoreView(content);
    if (footer->progress) footer->progress->startAnimating();
    contentLayout->addWidget(footer);
    contentLayout->addStretch(1);
    tableview->setWidget(content);
    // The viewport may have no height when the table is first filled, and `displayVisibleRows`
    // then does nothing. Its resize event makes up for that, and also reports rows uncovered when
    // the view grows.
    tableview->viewport()->installEventFilter(this);
    connect(tableview->verticalScrollBar(), &QScrollBar::valueChanged, this, [weak] {
        if (weak) weak->displayVisibleRows();
    });
    column->addWidget(tableview, 1);

    auto* bottomBar = new QWidget(root);
    bottomBar->setFixedHeight(100);
    auto* buttons = new QHBoxLayout(bottomBar);
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->setSpacing(20);
    buttons->addStretch(1);
    const double inset = platform::ui::ScreenMetrics::isPad() ? 20 : 10;
    auto* cancel = new RoundedButton(surfaceColors().grey178, std::nullopt, std::nullopt, std::nullopt, inset, 18, 12, false);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setText(localizedString(QStringLiteral("Cancel")));
    cancel->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak && weak->cardContainerViewController) weak->cardContainerViewController->popCard();
    };
    auto* save = new RoundedButton(brandColor1(), std::nullopt, std::nullopt, std::nullopt, inset, 18, 12, false);
    save->setObjectName(QStringLiteral("save"));
    save->setText(localizedString(QStringLiteral("Save Changes")));
    save->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->saveChanges();
    };
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    buttons->addStretch(1);
    column->addWidget(bottomBar);
}

void ChooserViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Passing false takes the selection from the event again, so unsaved ticks are dropped each
    // time the card appears, while the filter stays as it was.
    reload(false, filter, true);
    addObservers();
}

void ChooserViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    removeObservers();
}

// Reloads with the selection kept, so a record changing elsewhere refreshes the rows without
// losing ticks that are not saved yet.
void ChooserViewController::dataDidUpdate(const QVariantMap&, std::type_index type, const QVariantMap&, const QVariantMap&) {
    if ((dataSource == DataSource::templates && type == std::type_index(typeid(Template))) ||
        (dataSource == DataSource::attracts && type == std::type_index(typeid(AttractScreen))))
        reload(true, filter, true);
}

void ChooserViewController::filterChanged(UIClosureSegment* sender) {
    // Index 0 and any unexpected index fall through to the unfiltered list. The last argument to
    // `reload` is false because otherwise the new filter would be ignored.
    const int i = sender->selectedSegmentIndex();
    const DataSnapFilter f = i == 1   ? DataSnapFilter::mine()
                             : i == 2 ? DataSnapFilter::publicFilter()
                             : i == 3 ? DataSnapFilter::selected()
                                      : DataSnapFilter::all();
    reload(true, f, false);
}

// Rebuilds candidates, selection and table in one go. With `keepSelection` false the ticks come
// from the event, or are empty if the event has left the cache. With `keepFilter` true the
// argument `f` is ignored and the current filter stays.
void ChooserViewController::reload(bool keepSelection, DataSnapFilter f, bool keepFilter) {
    if (!tableview) return;
    const auto eventIt = Event::cache().constFind(eventId);
    const std::optional<Event> event = eventIt == Event::cache().constEnd() ? std::nullopt : std::optional<Event>(*eventIt);
    QStringList selection = selectedIds;
    std::vector<Record> candidates;
    switch (dataSource) {
    case DataSource::templates: {
        if (!keepSelection) selection = event ? event->templateIds : QStringList{};
        // The member `filter` is assigned only at the end, yet the choice of template source
        // depends on the filter about to apply, so it is worked out here first.
        const DataSnapFilter g = keepFilter ? filter : f;
        if (g == DataSnapFilter::selected()) {
            std::vector<Template> all;
            // The Selected list can't rely on loaded pages alone, because a ticked template may
            // sit on a page not fetched yet. It merges the cache with the loaded pages; a template
            // found in both is taken once, by id, in its cached form. `dataSnap()` later cuts this
            // down to the ticked ones.
            QSet<QString> seen;
            for (const Template& t : Template::cache()) {
                all.push_back(t);
                if (t.id) seen.insert(*t.id);
            }
            for (const Template& t : loadedElements(Template::templatesPaginator()))
                if (!t.id || !seen.contains(*t.id)) all.push_back(t);
            // A template without a name sorts as "zzz", which puts it after ordinary lowercase
            // names. The stable sort keeps templates with equal keys in their gathered order.
            auto key = [](const Template& t) { return t.nameInsensitive.value_or(QStringLiteral("zzz")); };
            std::stable_sort(all.begin(), all.end(), [&key](const Template& a, const Template& b) { return key(a) < key(b); });
            for (Template& t : all) candidates.emplace_back(std::move(t));
        } else {
            const auto paginator = g == DataSnapFilter::mine() ? Template::myTemplatesPaginator() : Template::templatesPaginator();
            for (const Template& t : loadedElements(paginator))
                if (hasPhotoAreas(t)) candidates.emplace_back(t);
        }
        break;
    }
    case DataSource::attracts: {
        if (!keepSelection) {
            selection.clear();
            if (event)
                if (const std::optional<QString> id = attractScreenId(*event)) selection << *id;
        }
        for (const AttractScreen& a : AttractScreen::sortedByName()) candidates.emplace_back(a);
        break;
    }
    case DataSource::stickers: {
        if (!keepSelection) {
            selection.clear();
            if (event && event->stickerSetId) selection << *event->stickerSetId;
        }
        std::vector<StickerSet> sets(StickerSet::cache().cbegin(), StickerSet::cache().cend());
        // Oldest first; sets without a date last.
        std::stable_sort(sets.begin(), sets.end(), [](const StickerSet& a, const StickerSet& b) {
            // When a date is missing, a dated set comes before an undated one, and two undated
            // sets compare as equal. This keeps the ordering consistent, as the sort requires, and
            // avoids reading an empty optional.
            if (!a.createdDate || !b.createdDate) return a.createdDate.has_value() && !b.createdDate.has_value();
            return *a.createdDate < *b.createdDate;
        });
        for (StickerSet& s : sets) candidates.emplace_back(std::move(s));
        break;
    }
    }
    // Records, selection and filter must all be in place before `reloadTable`, because its row
    // count comes from `dataSnap()`, which reads all three.
    _dataSnap = std::move(candidates);
    selectedIds = selection;
    if (!keepFilter) filter = f;
    reloadTable();
}

// Returns a fresh filtered copy on each call, so row numbers follow the current filter and ticks,
// not positions in `_dataSnap`.
std::vector<ChooserViewController::Record> ChooserViewController::dataSnap() const {
    if (filter == DataSnapFilter::all()) return _dataSnap;
    std::vector<Record> out;
    const std::optional<UserAccount> account = AccountSessionManager::userAccount();
    for (const Record& record : _dataSnap) {
        // Under Selected only the ticks matter and ownership is skipped. A record without an id
        // can't be ticked, so it never shows here.
        if (filter.contains(DataSnapFilter::selected())) {
            const std::optional<QString> id = idOf(record);
            if (id && selectedIds.contains(*id)) out.push_back(record);
            continue;
        }
        const QStringList owners = ownersOf(record);
        const bool isPublic = owners.contains(QStringLiteral("public"));
        // Keeps a record only if its being public agrees with the filter. When the filter does not
        // include public, a record whose owners are "public" and the user's own uid is dropped
        // here, before the uid test below.
        if (filter.contains(DataSnapFilter::publicFilter()) != isPublic) continue;
        if (account && filter.contains(DataSnapFilter::mine()) && !owners.contains(account->uid)) continue;
        out.push_back(record);
    }
    return out;
}

int ChooserViewController::numberOfRows() const {
    // Attract screens and sticker sets have the "no record" row at 0, so the record at index i of
    // `dataSnap()` is on row i + 1; for templates the two numbers are equal. Two sticker sets give
    // three rows.
    return int(dataSnap().size()) + (dataSource == DataSource::templates ? 0 : 1);
}

// Gives null for a row out of range and for a pooled cell that is currently hidden. `isHidden`
// looks at the cell's own flag, so the lookup also works while the whole card is off screen.
ChooserTableViewCell* ChooserViewController::cellForRow(int row) const {
    return row >= 0 && row < int(cells_.size()) && !cells_[size_t(row)]->isHidden() ? cells_[size_t(row)] : nullptr;
}

void ChooserViewController::reloadTable() {
    if (!rows_) return;
    const int count = numberOfRows();
    // The pool only grows. After going from 12 rows to 5, cells 5 to 11 stay hidden for later use.
    // Adding a cell to the layout gives it the content widget as parent, which then owns it.
    while (int(cells_.size()) < count) {
        auto* cell = new ChooserTableViewCell;
        cell->setObjectName(QStringLiteral("ChooserTableViewCell"));
        rows_->addWidget(cell);
        cells_.push_back(cell);
    }
    for (int row = 0; row < int(cells_.size()); ++row) {
        ChooserTableViewCell* cell = cells_[size_t(row)];
        // Each cell is reset, including those about to be hidden, so none keeps the state of the
        // record it showed before.
        cell->prepareForReuse();
        cell->setVisible(row < count);
        if (row >= count) continue;
        cell->vc = this;
        cell->configure(row);
    }
    // Forgetting the reported rows lets the last row be reported again. If a new page adds too few
    // visible rows to fill the view, this is what requests the next one.
    displayedRows_.clear();
    listed_ = true;
    displayVisibleRows();
}

// Reports each visible row once per table fill. `listed_` holds it back until the first fill, so
// an early resize can't mistake an unfilled table for an empty list.
void ChooserViewController::displayVisibleRows() {
    if (!tableview || !listed_) return;
    const int top = tableview->verticalScrollBar()->value();
    const int height = tableview->viewport()->height();
    if (height <= 0) return;
    const int count = numberOfRows();
    const int first = std::max(0, top / ChooserTableViewCell::rowHeight);
    // Subtracting 1 leaves out a row that starts exactly at the bottom edge. With 100-pixel rows,
    // a scroll offset of 200 and a height of 600, the last row is 799 / 100 = 7, not 8.
    const int last = std::min(count - 1, (top + height - 1) / ChooserTableViewCell::rowHeight);
    for (int row = first; row <= last; ++row) {
        if (displayedRows_.contains(row)) continue;
        displayedRows_.insert(row);
        willDisplayRow(row);
    }
    // The list may be shorter than the view: its end shows at once.
    if (count == 0 && !displayedRows_.contains(-1)) {
        // Row -1 stands for the end of an empty list: `willDisplayRow` compares it with a size of
        // 0 minus 1, finds a match and loads a page.
        displayedRows_.insert(-1);
        willDisplayRow(-1);
    }
}

bool ChooserViewController::eventFilter(QObject* watched, QEvent* event) {
    if (tableview && watched == tableview->viewport() && event->type() == QEvent::Resize) displayVisibleRows();
    return ViewController::eventFilter(watched, event);
}

void ChooserViewController::hideFooterProgress() {
    if (!footer || !footer->progress) return;
    footer->progress->stopAnimating();
    platform::ui::setAlpha(footer->progress, 0);
}

void ChooserViewController::willDisplayRow(int row) {
    // Attract screens, sticker sets and the Selected list are filled from what is already loaded,
    // so there is no further page to wait for.
    if (dataSource != DataSource::templates || filter == DataSnapFilter::selected()) return hideFooterProgress();
    // Paging starts only at the last row. No row offset is needed, since just templates get this
    // far.
    if (row != int(dataSnap().size()) - 1) return;
    const auto paginator = filter == DataSnapFilter::mine() ? Template::myTemplatesPaginator() : Template::templatesPaginator();
    if (!paginator) return hideFooterProgress();
    if (paginator->loading) {
        WLog(QStringLiteral("ChooserVC: Paginator<") + paginator->logName + QStringLiteral(">.loadMore() debounced (loading=true)"));
        return;
    }
    // The card may be gone when the page arrives, hence the weak pointer. An empty page means the
    // end of the list; otherwise the reload uses the filter current at that moment, which may
    // differ from the one that asked.
    QPointer<ChooserViewController> weak(this);
    paginator->loadMore([weak](const std::vector<Template>& page) {
        if (!weak) return;
        if (page.empty()) return weak->hideFooterProgress();
        weak->reload(true, weak->filter, true);
    });
}

// Returns whether the tapped cell should change its own checkmark. False means either that the
// change was refused or that the table has already been rebuilt to show it.
bool ChooserViewController::select(bool tick, const std::optional<QString>& id) {
    if (dataSource == DataSource::templates) {
        if (tick) {
            if (selectedIds.size() >= maxTemplates) return false;
            if (id && !selectedIds.contains(*id)) selectedIds << *id;
            return true;
        }
        // The last ticked template can't be removed: with one id left, unticking is refused, with
        // two it leaves one.
        if (selectedIds.size() < 2) return false;
        if (!id) return true;
        selectedIds.removeAll(*id);
        // Under Selected the unticked row vanishes and its cell may now show another template, so
        // the caller must not touch the checkmark.
        if (filter == DataSnapFilter::selected()) {
            reloadTable();
            return false;
        }
        return true;
    }
    // In the single-choice lists a tick can't be taken off directly; it moves when another row, or
    // the "no record" row, is ticked.
    if (!tick) return false;
    // The old row has to be found before `selectedIds` is overwritten. An empty selection means
    // row 0, and a match at index 2 means row 3. If the filter hides the old record, this stays
    // empty and there is no checkmark to clear.
    std::optional<int> previousRow;
    if (selectedIds.isEmpty()) {
        previousRow = 0;
    } else {
        const std::vector<Record> snap = dataSnap();
        for (size_t i = 0; i < snap.size(); ++i)
            if (idOf(snap[i]) == selectedIds.first()) {
                previousRow = int(i) + 1;
                break;
            }
    }
    // The "no record" row comes without an id and so empties the selection, which `saveChanges`
    // later writes as no attract screen or sticker set.
    selectedIds = id ? QStringList{*id} : QStringList{};
    if (filter == DataSnapFilter::selected()) {
        reloadTable();
        return false;
    }
    if (previousRow)
        if (ChooserTableViewCell* cell = cellForRow(*previousRow)) {
            cell->_selected = false;
            cell->setCheckmarkShown(false);
        }
    return true;
}

void ChooserViewController::saveChanges() {
    saveOverlay_ = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    saving_ = true;
    // An empty template selection is not written: the card closes and the event keeps the
    // templates it had.
    if (dataSource == DataSource::templates && selectedIds.isEmpty()) {
        saving_ = false;
        delete saveOverlay_.data();
        if (cardContainerViewController) cardContainerViewController->popCard();
        return;
    }
    // The edit is made on a copy of the cache and published with `setCache` after the checks, so
    // the early failures below leave the cached event unchanged. The iterator belongs to that copy
    // and must not be used once it has been moved.
    Event::Cache cache = Event::cache();
    const auto it = cache.find(eventId);
    if (it == cache.end()) return saveFailed();
    switch (dataSource) {
    case DataSource::templates: it->templateIds = selectedIds; break;
    case DataSource::stickers:
        it->stickerSetId = selectedIds.isEmpty() ? std::nullopt : std::optional<QString>(selectedIds.first());
        break;
    case DataSource::attracts:
        if (selectedIds.isEmpty()) it->_attractScreenId = std::nullopt;
        else if (AttractScreen::cache().contains(selectedIds.first())) it->_attractScreenId = selectedIds.first();
        else return saveFailed();  // the chosen screen is gone: nothing to write
        break;
    }
    Event::setCache(std::move(cache));
    const Event event = Event::cache().value(eventId);

    QPointer<ChooserViewController> weak(this);
    persistChanges(
        event, false,
        [weak](const std::optional<QString>& issued) {
            if (weak && !issued) weak->saveFailed();
        },
        [weak](const std::optional<platform::Error>& error) {
            // A reply that comes after the save has been settled is ignored. If the 15-second
            // timer has already reported failure, a success at 20 seconds does not close the card.
            if (!weak || !weak->saving_) return;
            if (error) return weak->saveFailed();
            weak->saving_ = false;
            delete weak->saveOverlay_.data();
            if (weak->cardContainerViewController) weak->cardContainerViewController->popCard();
        });
    // Ends the wait when no reply comes, so the spinner overlay can't block the card for good.
    asyncAfterIfAlive(platform::DispatchQueue::main(), saveTimeoutSeconds, weak, [weak] {
        if (weak && weak->saving_) weak->saveFailed();
    });
}

// Several paths can end here for one save, and clearing `saving_` first means just one alert is
// shown. The card stays open with `selectedIds` untouched, so Save can be pressed again.
void ChooserViewController::saveFailed() {
    if (!saving_) return;
    saving_ = false;
    delete saveOverlay_.data();
    WLog(QStringLiteral("ChooserVC: saving event ") + eventId + QStringLiteral(" failed"));
    auto* alert = new platform::ui::AlertController(localizedString(QStringLiteral("Could not save")),
                                                    localizedString(QStringLiteral("Your choice was not saved. Please check your internet connection and try again.")));
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    present(alert, true);
}

}  // namespace tolva
