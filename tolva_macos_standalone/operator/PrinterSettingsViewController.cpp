/*
 * Builds a form over one shared printer record and writes edits straight into it, so the record,
 * not the widgets, holds the state. A table selection reaches didSelectRow or didDeselectRow,
 * which add or erase the template's entry in templatePrintOptions and then go through rowChanged
 * to changed(). Number fields go through fieldEdited, while a row's switch writes its own entry
 * and queues a rebuild of that row. While code sets the selection, reloading_ mutes the table's
 * selection signal. Row numbers are indexes into the sorted templates_, and the settings are
 * persisted in viewWillDisappear.
 */
#include "operator/PrinterSettingsViewController.h"

#include "operator/GlobalButton.h"

#include "services/HSBeaconManager.h"
#include "support/ImageHelpers.h"
#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "imaging/ImageDrawing.h"
#include "imaging/LocalAssetSeam.h"
#include "model/FirebaseBackedObject.h"
#include "widgets/ViewFactory.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "printing/AirprintPrinters.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "widgets/KeyboardHelpers.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/UIClosureSlider.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tolva {

namespace {

bool pad() { return platform::ui::ScreenMetrics::idiom() == platform::ui::Idiom::pad; }

QString L(const char* text) { return localizedString(QString::fromUtf8(text)); }

// A decimal signed 64-bit integer and nothing else.
std::optional<qint64> parseInteger(const QString& text) {
    // Checks the whole text, so "12px", "1.5" and an empty field fail here before any conversion.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Digits alone can still overflow: 9223372036854775808 is one above the largest qint64 and
    // gives nullopt.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The bleed as a whole number: truncated; 0 where it has none.
qint64 wholeBleed(double bleed) {
    // Converting a double outside the qint64 range is undefined, and 9.2e18 lies just under that
    // range's end. 12.7 becomes 12; NaN and infinity become 0.
    if (!std::isfinite(bleed) || std::abs(bleed) >= 9.2e18) return 0;
    return qint64(bleed);
}

}  // namespace

PrinterSettingsViewController::PrinterSettingsViewController(std::vector<Template> templates,
                                                             std::shared_ptr<AirprintPrinter> printer)
    : templates_(std::move(templates)), printer_(std::move(printer)) {
    // Fixes the row order for the life of the screen. Normalizing makes an accented letter compare
    // equal whether it is stored as one code point or as letter plus accent.
    std::stable_sort(templates_.begin(), templates_.end(), [](const Template& a, const Template& b) {
        return a.name.toLower().normalized(QString::NormalizationForm_C) <
               b.name.toLower().normalized(QString::NormalizationForm_C);
    });
    modalPresentationStyle = platform::ui::PresentationStyle::fullScreen;
    modalInPresentation = true;
}

// Null before loadView has made the table and for a row without a cell, so callers test the
// result.
TemplateCell* PrinterSettingsViewController::cell(int row) const {
    return tableview_ ? qobject_cast<TemplateCell*>(tableview_->cellWidget(row, 0)) : nullptr;
}

std::optional<qint64> PrinterSettingsViewController::valueLimit() const {
    std::optional<qint64> limit;
    for (const Template& t : templates_) {
        // Halves are cut to whole pixels. Templates of 1200x1800 and 601x1800 give 600 and 300, so
        // the limit is 300.
        const qint64 half = qint64(std::min(t.sizePixels.width(), t.sizePixels.height()) / 2);
        if (!limit || half < *limit) limit = half;
    }
    return limit;
}

void PrinterSettingsViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    root->setStyleSheet(QStringLiteral("background: white;"));
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, pad() ? 20 : 4, 0, 0);
    column->setSpacing(0);

    // Header: icon, name, help and close.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 0, 20, 0);
    header->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(assetImage(QStringLiteral("icon-print"))));
    auto* title = ViewFactory::makeLabel(printer_->name, Qt::black, idiomFont(28, QFont::DemiBold));
    title->setWordWrap(false);
    title->setObjectName(QStringLiteral("title"));
    auto* help = new GlobalButton(GlobalButton::Global::help);
    help->setObjectName(QStringLiteral("help"));
    help->onTouchUpInside = [this](UIClosureButton*) {
        // The article opens from the completion handler, after this screen has been dismissed.
        dismiss(true, [] { HSBeaconManager::openArticle(QStringLiteral("100-printer-settings")); });
    };
    auto* close = RoundShadowCloseButton::makeCloseButton(false, pad() ? 60 : 40);
    close->setObjectName(QStringLiteral("close"));
    close->button()->onTouchUpInside = [this](UIClosureButton*) { dismiss(true); };
    header->addWidget(icon);
    header->addWidget(title, 1);
    header->addWidget(help);
    header->addSpacing(8);
    header->addWidget(close);
    column->addLayout(header);
    column->addSpacing(23);

    // The five number rows.
    const ViewFactory factory{20, 8};
    // The order is a contract with fieldEdited: 0 is the bleed, 1 to 4 are top, right, bottom and
    // left. A row moved here must move in its insets array too.
    const struct {
        const char* title;
        qint64 value;
    } rows[] = {{"Center cut bleed (pixels)", wholeBleed(printer_->centerBleed)},
                {"Top inset (pixels)", printer_->insetTop},
                {"Right inset (pixels)", printer_->insetRight},
                {"Bottom inset (pixels)", printer_->insetBottom},
                {"Left inset (pixels)", printer_->insetLeft}};
    fields_.clear();
    for (const auto& row : rows) {
        auto* field = new InsetTextField(QMargins(8, 0, 8, 0));
        field->setFixedWidth(60);
        field->setText(QString::number(row.value));
        // This is a hint to input methods and blocks no typed text; fieldEdited does the checking.
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        // Taken before push_back, so it equals the position the field is about to get in fields_.
        const int index = int(fields_.size());
        QObject::connect(field, &QLineEdit::editingFinished, this, [this, index] { fieldEdited(index); });
        fields_.push_back(field);
        column->addWidget(factory.makeTextFieldRow(std::nullopt, L(row.title), false, field));
    }
    auto* hint = ViewFactory::makeLabel(
        L("Got a Canon Selphy? Try these inset values to start: top 52, right 37, bottom 55, left 32."),
        QColor(0x91, 0x91, 0x91), idiomFont(14));
    hint->setContentsMargins(20, 4, 20, 0);
    column->addWidget(hint);
    column->addSpacing(40);

    // Selection bar.
    auto* bar = new QBoxLayout(pad() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    bar->setContentsMargins(20, 0, 20, 0);
    bar->setSpacing(8);
    bar->addWidget(ViewFactory::makeLabel(L("Pick which templates can print on this printer."), Qt::black,
                                          idiomFont(18, QFont::DemiBold)),
                   1);
    for (const auto& [text, action] : {std::pair<const char*, void (PrinterSettingsViewController::*)()>{
                                           "Select All", &PrinterSettingsViewController::selectAll},
                                       {"Deselect All", &PrinterSettingsViewController::deselectAll}}) {
        auto* button = new RoundedButton(accountBrandColor1());
        button->applyStyle(accountBrandColor1(), std::nullopt, std::nullopt, false, 36, 20, 16);
        button->setText(L(text));
        button->setObjectName(QString::fromUtf8(text));
        // The member pointer is copied into the closure, which outlives the list this loop runs
        // over.
        button->onTouchUpInside = [this, action = action](UIClosureButton*) { (this->*action)(); };
        bar->addWidget(button);
    }
    column->addLayout(bar);
    column->addSpacing(20);

    // Template table.
    auto* table = new QTableWidget(int(templates_.size()), 1);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // A click toggles its own row and leaves the others alone, so the selection can mirror the set
    // of assigned templates.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContentsMargins(0, 0, 0, 40);
    tableview_ = table;
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this](const QItemSelection& selected, const QItemSelection& deselected) {
                         // Selection set by code must not come back as an edit. Without this test
                         // the clearSelection in reloadTable would erase the assignments it is
                         // about to show.
                         if (reloading_) return;
                         for (const QModelIndex& i : deselected.indexes()) didDeselectRow(i.row());
                         for (const QModelIndex& i : selected.indexes()) didSelectRow(i.row());
                     });
    column->addWidget(table, 1);
    setView(root);
    // Runs last because it fills the table through tableview_, and the selection handler above
    // must already be connected and muted.
    reloadTable();
}

// Rebuilds each row from the printer record, which leaves the record untouched. Used after the
// first load and after a bleed change.
void PrinterSettingsViewController::reloadTable() {
    if (!tableview_) return;
    reloading_ = true;
    tableview_->clearSelection();
    for (int row = 0; row < int(templates_.size()); ++row) configureRow(row);
    reloading_ = false;
}

void PrinterSettingsViewController::reloadRow(int row) {
    // The row number may arrive from a queued call, so it is checked again here against the table
    // and the templates.
    if (!tableview_ || row < 0 || row >= int(templates_.size())) return;
    reloading_ = true;
    configureRow(row);
    reloading_ = false;
}

// Both callers set reloading_ first, because the select call below would otherwise store the row
// again through didSelectRow or erase it through didDeselectRow.
void PrinterSettingsViewController::configureRow(int row) {
    if (!tableview_->item(row, 0)) tableview_->setItem(row, 0, new QTableWidgetItem);
    auto* c = new TemplateCell;
    // Index and controller are what the switch's handler in the cell needs; without them it
    // returns before storing anything.
    c->indexPath = row;
    c->vc = this;
    c->configure(templates_[std::size_t(row)], printer_);
    // The table takes ownership of the new cell and deletes the one it replaces, so nobody may
    // keep a plain pointer to a cell across a rebuild.
    tableview_->setCellWidget(row, 0, c);
    tableview_->setRowHeight(row, c->sizeHint().height());
    const std::optional<QString>& id = templates_[std::size_t(row)].id;
    // Selection is derived from the record. A template without an id has no key to be stored under
    // and shows as not assigned.
    const bool assigned = id && printer_->templatePrintOptions.contains(*id);
    tableview_->selectionModel()->select(tableview_->model()->index(row, 0),
                                         assigned ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    // Set by hand, since the muted selection handler does not reach rowChanged, which sets the
    // mark for a user's click.
    c->setSelected(assigned);
}

// Called after the record has been altered: takes the current printer list and writes it back to
// the current settings. Persisting is left to viewWillDisappear.
void PrinterSettingsViewController::changed() { AirprintPrinters::writeToCurrent(AirprintPrinters::current()); }

// Nullopt stands for two cases, a row out of range and a template without an id; the callers leave
// the record alone in both.
std::optional<QString> PrinterSettingsViewController::templateIdAt(int row) const {
    if (row < 0 || row >= int(templates_.size())) return std::nullopt;
    return templates_[std::size_t(row)].id;
}

void PrinterSettingsViewController::rowChanged(int row, bool selected) {
    if (TemplateCell* shown = cell(row)) shown->setSelected(selected);
    changed();
    // Dropping the focus ends the editing of a number field, which makes it emit editingFinished
    // and so run fieldEdited on the text typed so far.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
}

void PrinterSettingsViewController::didSelectRow(int row) {
    const std::optional<QString> id = templateIdAt(row);
    if (!id) return;
    const TemplateCell* c = cell(row);
    // The entry takes its doubled flag from the row's switch, so selecting a row again keeps what
    // the switch shows. Without a cell or switch the flag is false.
    printer_->templatePrintOptions[*id] = TemplatePrintOptions{c && c->doubledSwitch && c->doubledSwitch->isOn()};
    rowChanged(row, true);
}

void PrinterSettingsViewController::didDeselectRow(int row) {
    const std::optional<QString> id = templateIdAt(row);
    if (!id) return;
    // Erasing the entry drops the doubled flag with it. The cell is not rebuilt, so its switch
    // keeps its position, and selecting the row again stores that position.
    printer_->templatePrintOptions.erase(*id);
    rowChanged(row, false);
}

void PrinterSettingsViewController::selectAll() { setAllSelected(true); }
void PrinterSettingsViewController::deselectAll() { setAllSelected(false); }

// Needs the table made by loadView.
void PrinterSettingsViewController::setAllSelected(bool selected) {
    for (int row = 0; row < int(templates_.size()); ++row) {
        reloading_ = true;
        tableview_->selectionModel()->select(tableview_->model()->index(row, 0),
                                             selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
        reloading_ = false;
        // Called directly rather than through the signal, which stays silent for rows whose
        // selection does not change. An already selected row simply gets its entry written again.
        selected ? didSelectRow(row) : didDeselectRow(row);
    }
}

// Checks one field and either stores its number or puts the old one back. Indexes follow fields_;
// anything outside it is ignored.
void PrinterSettingsViewController::fieldEdited(int index) {
    if (index < 0 || index >= int(fields_.size())) return;
    QLineEdit* field = fields_[std::size_t(index)];
    // Slot 0 is null because the bleed is a double and is handled apart; it must not be
    // dereferenced.
    qint64* insets[] = {nullptr, &printer_->insetTop, &printer_->insetRight, &printer_->insetBottom,
                        &printer_->insetLeft};
    const qint64 stored = index == 0 ? wholeBleed(printer_->centerBleed) : *insets[index];
    std::optional<qint64> value = parseInteger(field->text());
    if (!value) {
        // Text that is no number counts as 0 and is stored as such: "abc" shows 0 and goes on as a
        // valid entry.
        field->setText(QStringLiteral("0"));
        value = 0;
    }
    // Insets and bleed outside the sheet would wreck the print: refused.
    const std::optional<qint64> limit = valueLimit();
    // With a limit of 300, 299 passes and 300 is refused with "0 to 299". Raising the limit to at
    // least 1 keeps 0 valid even when a template's shorter side is below 2 pixels.
    if (*value < 0 || (limit && *value >= std::max<qint64>(*limit, 1))) {
        // The field goes back to the stored number before the alert is presented, so screen and
        // record agree while it is up.
        field->setText(QString::number(stored));
        auto* alert = new platform::ui::AlertController(
            L("Error"), limit ? L("Please enter a number from 0 to %1.").arg(std::max<qint64>(*limit, 1) - 1)
                              : L("Please enter a number of 0 or more."));
        alert->addAction({L("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
        present(alert, true);
        return;
    }
    if (index == 0) {
        printer_->centerBleed = double(*value);
        changed();
        // Thumbnails of doubled rows are drawn with the bleed and have to be rendered anew; the
        // insets appear in no row and need no reload.
        reloadTable();
        return;
    }
    *insets[index] = *value;
    changed();
}

void PrinterSettingsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (const std::optional<DeviceSettings> settings = Current::deviceSettings()) persistChanges(*settings, true);
    // Runs after the settings were handed over for persisting. The exchange empties the member
    // first, so a second disappearance does not call it again.
    if (auto callback = std::exchange(onViewWillDisappear, nullptr)) callback();
}

TemplateCell::TemplateCell(QWidget* parent) : QWidget(parent) {}

void TemplateCell::configure(const Template& t, const std::shared_ptr<AirprintPrinter>& printer) {
    // Rebuilt from nothing on every call.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    delete layout();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(23, 18, 23, 12);
    row->setSpacing(pad() ? 32 : 20);

    auto* check = new QLabel;
    check->setFixedWidth(36);
    check->setPixmap(QPixmap::fromImage(assetImage(QStringLiteral("checkmark-circle"))));
    check->setVisible(false);
    selectedView = check;
    row->addWidget(check);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    auto* name = ViewFactory::makeLabel(t.name, Qt::black, idiomFont(20, QFont::DemiBold));
    name->setWordWrap(false);
    stack->addWidget(name);

    // The end iterator serves for both a missing id and a missing entry, and both read as not
    // doubled.
    const auto option = t.id ? printer->templatePrintOptions.find(*t.id) : printer->templatePrintOptions.end();
    const bool doubled = option != printer->templatePrintOptions.end() && option->second.shortestSideDoubled;
    if (t.imageStorageUrl) {
        // The thumbnail is optional: without a local file, or when the file cannot be read or
        // decoded, the row shows just the name and thumbnail stays null.
        if (const std::optional<QUrl> local = LocalAssetSeam::localUrl(*t.imageStorageUrl)) {
            QFile file(local->toLocalFile());
            QImage image;
            if (file.open(QIODevice::ReadOnly)) image = QImage::fromData(file.readAll());
            if (!image.isNull() && doubled) {
                // When the doubled picture cannot be rendered, the single one stays in place.
                if (const std::optional<QImage> twice = addingCenterBleed(platform::Image(image), printer->centerBleed).render())
                    image = *twice;
            }
            if (!image.isNull()) image = withBorderAndShadow(image, 8, 1);
            if (image.width() > 0 && image.height() > 0) {
                const int height = pad() ? 200 : 100;
                auto* view = new QLabel;
                view->setObjectName(QStringLiteral("thumbnail"));
                // The height is fixed and the width follows: a picture of 600x1200 becomes 100x200
                // on a pad and 50x100 elsewhere. The property keeps the size before scaling,
                // border included.
                view->setPixmap(QPixmap::fromImage(image.scaledToHeight(height, Qt::SmoothTransformation)));
                view->setProperty("sourceSize", image.size());
                thumbnail = view;
                stack->addWidget(view, 0, Qt::AlignLeft);
            }
        }
    }
    row->addLayout(stack, 1);

    auto* doubledRow = new QHBoxLayout;
    doubledRow->setSpacing(12);
    // The handler outlives this call, so it holds its own copy of the template and weak references
    // to the printer and the cell.
    std::weak_ptr<AirprintPrinter> weakPrinter = printer;
    QPointer<TemplateCell> self(this);
    const Template copy = t;
    auto* control = new UIClosureSwitch(doubled, [weakPrinter, self, copy](UIClosureSwitch* s) {
        const auto p = weakPrinter.lock();
        if (!p || !self || !self->indexPath || !copy.id || !self->vc) return;
        // Flipping the switch creates the entry if there was none, even when it is turned off, so
        // the template becomes assigned and the rebuilt row shows as selected.
        p->templatePrintOptions[*copy.id] = TemplatePrintOptions{s->isOn()};
        AirprintPrinters::writeToCurrent(AirprintPrinters::current());
        // The row (and this switch) is rebuilt once the change has been handled.
        QPointer<PrinterSettingsViewController> screen = self->vc;
        // Copied out of the cell, which may be gone by the time the queued block runs.
        const int row = *self->indexPath;
        platform::DispatchQueue::main()->async([screen, row] {
            if (screen) screen->reloadRow(row);
        });
    });
    doubledSwitch = control;
    doubledRow->addWidget(control);
    doubledRow->addWidget(
        ViewFactory::makeLabel(localizedString(QStringLiteral("Print doubled on short-side (2x6 -> 2x2x6)")), Qt::black,
                               idiomFont(16)),
        1);
    row->addLayout(doubledRow);
}

void TemplateCell::setSelected(bool selected) {
    if (selectedView) selectedView->setVisible(selected);
}

}  // namespace tolva
