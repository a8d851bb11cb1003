/*
 * Fits one child into the container by its pinned edges. The fit is worked out anew on
 * construction, on a resize and when a layout request arrives.
 */
#include "widgets/ResizableContainerView.h"

#include <QEvent>
#include <algorithm>

namespace tolva {

ResizableContainerBase::ResizableContainerBase(QWidget* child, bool leading, bool trailing, bool top, bool bottom)
    : pinLeading(leading), pinTrailing(trailing), pinTop(top), pinBottom(bottom), child_(child) {
    setAttribute(Qt::WA_TranslucentBackground);
    child->setParent(this);
    child->show();
    place();
}

QSize ResizableContainerBase::sizeHint() const { return child_->sizeHint().expandedTo(child_->minimumSize()); }

void ResizableContainerBase::resizeEvent(QResizeEvent*) { place(); }

bool ResizableContainerBase::event(QEvent* e) {
    if (e->type() == QEvent::LayoutRequest) {
        // The outer layout must learn that the size hint may have changed; place() then refits the
        // child within the present size.
        updateGeometry();
        place();
    }
    return QWidget::event(e);
}

void ResizableContainerBase::place() {
    const QSize hint = sizeHint();
    // With outer 100 and wanted 40, start and length are 0 and 40 pinned at the start, 60 and 40
    // at the end, 30 and 40 with neither.
    auto span = [](int outer, int wanted, bool pinStart, bool pinEnd) -> std::pair<int, int> {
        if (pinStart && pinEnd) return {0, outer};
        const int length = std::min(wanted, outer);
        if (pinStart) return {0, length};
        if (pinEnd) return {outer - length, length};
        return {(outer - length) / 2, length};
    };
    const auto [x, w] = span(width(), hint.width(), pinLeading, pinTrailing);
    const auto [y, h] = span(height(), hint.height(), pinTop, pinBottom);
    child_->setGeometry(x, y, w, h);
}

}  // namespace tolva
