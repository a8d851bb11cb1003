/*
 * Shows rows of closures as columns of lists and runs a row's closure when it is chosen. Loading
 * the view copies the titles out of components into the PickerView; a user's choice comes back as
 * a row and column index, which is looked up in components again. So components must be filled
 * before the view loads and keep its shape afterwards. Selecting from code is silent in the
 * PickerView, so the paths that do it, on appearing and on reset, run the closures themselves.
 */
#include "widgets/PickerScreen.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolva {

PickerView::PickerView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
}

// Deletes the old lists at once, so it must not be called from within didSelectRow, which runs
// inside a signal of one of them.
void PickerView::setColumns(const QList<QStringList>& titles) {
    qDeleteAll(columns_);
    columns_.clear();
    for (int c = 0; c < titles.size(); ++c) {
        auto* list = new QListWidget(this);
        for (const auto& t : titles[c]) {
            auto* item = new QListWidgetItem(t, list);
            item->setSizeHint(QSize(0, rowHeight));
            item->setTextAlignment(Qt::AlignCenter);
        }
        // The column index is captured by value, so each list reports its own column. The row is
        // -1 when a list has no current item, and that is not passed on as a choice.
        connect(list, &QListWidget::currentRowChanged, this, [this, c](int row) {
            if (row >= 0 && didSelectRow) didSelectRow(row, c);
        });
        layout()->addWidget(list);
        columns_ << list;
    }
}

void PickerView::selectRow(int row, int component, bool) {
    if (auto* list = column(component)) {
        // Without the blocker setCurrentRow() would emit currentRowChanged and run didSelectRow as
        // if the user had picked the row. Only the list's own signals are held back, so the
        // highlight still moves.
        const QSignalBlocker quiet(list);
        list->setCurrentRow(row);
        list->scrollToItem(list->item(row), QAbstractItemView::PositionAtCenter);
    }
}

// -1 means either that there is no such column or that nothing is selected in it.
int PickerView::selectedRow(int component) const {
    auto* list = column(component);
    return list ? list->currentRow() : -1;
}

UIPickerBlockyViewController::UIPickerBlockyViewController(QObject* parent) : ViewController(parent) {
    // A popup on the pad, over the current screen elsewhere.
    modalPresentationStyle = platform::ui::ScreenMetrics::isPad() ? platform::ui::PresentationStyle::pageSheet
                                                                  : platform::ui::PresentationStyle::overCurrentContext;
}

void UIPickerBlockyViewController::loadView() {
    // One reset row in any column is enough to show the reset button. This is asked once, as the
    // view loads; later changes in the rows' answers do not alter the button.
    bool hasReset = false;
    for (const auto& column : components) {
        for (const auto& row : column)
            if (row.isPickerResetValue && row.isPickerResetValue()) {
                hasReset = true;
                break;
            }
        if (hasReset) break;
    }
    const bool pad = platform::ui::ScreenMetrics::isPad();

    auto* root = new QWidget;
    root->setObjectName("pickerDimming");
    root->setAttribute(Qt::WA_StyledBackground, true);
    root->setStyleSheet(QStringLiteral("#pickerDimming { background-color: rgba(0, 0, 0, 51); }"));
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Takes up all spare height, which pushes the toolbar and picker to the bottom and leaves the
    // dimmed space that eventFilter() listens to.
    column->addStretch(1);

    toolbar_ = new QWidget(root);
    toolbar_->setObjectName("pickerToolbar");
    toolbar_->setAttribute(Qt::WA_StyledBackground, true);
    toolbar_->setStyleSheet(
        QStringLiteral("#pickerToolbar { background-color: %1; }").arg(surfaceColors().grey248.name()));
    // "Done" shows on every idiom: a picker is never left without a way out.
    toolbar_->setFixedHeight(44);
    auto* bar = new QHBoxLayout(toolbar_);
    const int inset = pad ? 30 : 15;
    bar->setContentsMargins(inset, 0, inset, 0);
    const auto makeButton = [this](const QString& title) {
        auto* b = new QPushButton(title, toolbar_);
        b->setFlat(true);
        QFont f = b->font();
        f.setPointSizeF(15);
        f.setWeight(QFont::Medium);
        b->setFont(f);
        b->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(systemBlue().name()));
        return b;
    };
    reset_ = makeButton(resetButtonTitle.value_or(localizedString("Reset")));
    reset_->setObjectName("reset");
    done_ = makeButton(localizedString("Done"));
    done_->setObjectName("done");
    connect(reset_, &QPushButton::clicked, this, [this] { resetPressed(); });
    connect(done_, &QPushButton::clicked, this, [this] { donePressed(); });
    bar->addWidget(reset_);
    bar->addStretch(1);
    bar->addWidget(done_);
    platform::ui::setAlpha(done_, 1);
    platform::ui::setAlpha(reset_, hasReset ? 1 : 0);
    column->addWidget(toolbar_);

    separator_ = new QWidget(root);
    separator_->setObjectName("pickerSeparator");
    separator_->setAttribute(Qt::WA_StyledBackground, true);
    separator_->setStyleSheet(QStringLiteral("#pickerSeparator { background-color: %1; }")
                                  .arg(surfaceColors().grey216.name()));
    // setFixedHeight(44) above also set the toolbar's maximum height, so this comes to 1. With
    // another toolbar height the separator would collapse to 0.
    separator_->setFixedHeight(toolbar_->maximumHeight() == 44 ? 1 : 0);
    column->addWidget(separator_);

    picker = new PickerView(root);
    picker->setAutoFillBackground(true);
    QPalette palette = picker->palette();
    palette.setColor(QPalette::Window, Qt::white);
    picker->setPalette(palette);
    // 216 from sizeHint(), which at 32 a row shows a little under seven rows at a time.
    picker->setFixedHeight(picker->sizeHint().height());
    QList<QStringList> titles;
    for (const auto& c : components) {
        QStringList t;
        for (const auto& row : c) t << row.title;
        titles << t;
    }
    picker->setColumns(titles);
    picker->didSelectRow = [this](int row, int component) { didSelectRow(row, component); };
    column->addWidget(picker);
    // A press on the dimmed space above the picker closes it, as beside it.
    root->installEventFilter(this);
    setView(root);
}

// A press that the toolbar or another child ignores travels up to the root view too, so checking
// the receiver is not enough. childAt() is null only where no child lies under the point, which is
// the dimmed space.
bool UIPickerBlockyViewController::eventFilter(QObject* watched, QEvent* event) {
    if (isViewLoaded() && watched == view() && event->type() == QEvent::MouseButtonPress &&
        !view()->childAt(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        donePressed();
        return true;
    }
    return ViewController::eventFilter(watched, event);
}

// The bounds check covers indexes that do not match components. The closure runs before the
// dismissal, and since r refers into components, a closure must not replace or shrink that list
// while it runs.
void UIPickerBlockyViewController::didSelectRow(int row, int component) {
    if (component < 0 || component >= components.size() || row < 0 || row >= components[component].size()) return;
    const auto& r = components[component][row];
    if (r.closure) r.closure(r.title, r.context);
    if (closeOnSelect) dismiss(true);
}

void UIPickerBlockyViewController::donePressed() { dismiss(true); }

// The first selected row of each column wins: if rows 1 and 2 both say they are selected, only row
// 1 is shown and run. The closure is called directly and not through didSelectRow(), because
// closeOnSelect would otherwise close the screen while it is opening. With initialExecute on, this
// happens at each appearance.
void UIPickerBlockyViewController::viewWillAppear(bool animated) {
    for (int c = 0; c < components.size(); ++c) {
        const auto& column = components[c];
        for (int r = 0; r < column.size(); ++r) {
            if (!column[r].isSelected || !column[r].isSelected()) continue;
            if (picker) picker->selectRow(r, c, animated);
            if (initialExecute && column[r].closure) column[r].closure(column[r].title, column[r].context);
            break;
        }
    }
}

// Goes through the columns in order and stops at the first one that is empty or has no reset row.
// With three columns and no reset row in the second, column 0 is reset while 1 and 2 keep their
// rows.
void UIPickerBlockyViewController::selectResetRows() {
    for (int c = 0; c < components.size(); ++c) {
        const auto& column = components[c];
        if (column.isEmpty()) return;
        int found = -1;
        for (int r = 0; r < column.size() && found < 0; ++r)
            if (column[r].isPickerResetValue && column[r].isPickerResetValue()) found = r;
        if (found < 0) return;
        if (picker) {
            // selectRow() only moves the highlight, so the row's closure has to be run by the call
            // after it.
            picker->selectRow(found, c, true);
            didSelectRow(found, c);
        }
    }
}

void UIPickerBlockyViewController::viewDidDisappear(bool) {
    // Taken out of the member before the call, so it runs at most once and may itself set a new
    // closure. A moved-from std::function has no defined content, hence the explicit null.
    auto closure = std::move(viewDidDisappearClosure);
    viewDidDisappearClosure = nullptr;
    if (closure) closure();
}

}  // namespace tolva
