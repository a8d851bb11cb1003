/*
 * Keeps contentSize_, which also serves as size hint and minimum, equal to the total length of
 * both headers. Header resizes and the model's structural signals lead to contentSizeChanged,
 * which measures again, resizes and tells the delegate.
 */
#include "widgets/ContentFittingTableView.h"

#include <QHeaderView>

namespace tolva {

ContentFittingTableView::ContentFittingTableView(QWidget* parent) : QTableView(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setFrameShape(QFrame::NoFrame);
    connect(verticalHeader(), &QHeaderView::sectionResized, this, [this] { contentSizeChanged(); });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] { contentSizeChanged(); });
}

void ContentFittingTableView::setModel(QAbstractItemModel* m) {
    // Must come before the base call, after which model() is already the new one and the old
    // model's connections would stay.
    if (model()) disconnect(model(), nullptr, this, nullptr);
    QTableView::setModel(m);
    if (m) {
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                            &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
            connect(m, signal, this, [this] { contentSizeChanged(); });
        connect(m, &QAbstractItemModel::modelReset, this, [this] { contentSizeChanged(); });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { contentSizeChanged(); });
    }
    contentSizeChanged();
}

QSize ContentFittingTableView::measure() const {
    return {horizontalHeader()->length(), verticalHeader()->length()};
}

void ContentFittingTableView::contentSizeChanged() {
    const QSize old = contentSize_;
    contentSize_ = measure();
    updateGeometry();
    // A parent's layout picks up the new size hint after updateGeometry; without such a layout the
    // table has to resize itself.
    if (!parentWidget() || !parentWidget()->layout()) resize(contentSize_);
    // Told last, so the delegate finds the new size in place, and not told when a signal left the
    // size as it was.
    if (contentSize_ != old && fittingDelegate) fittingDelegate->contentFittingTableViewDidChangeContentSize(this);
}

}  // namespace tolva
