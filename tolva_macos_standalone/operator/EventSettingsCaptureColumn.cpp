/*
 * Stacks widgets vertically and can report a height that stops short of the last one, which lets a
 * page collapse its tail without removing it. Size queries and placement all go through frames(),
 * so the reported height and the real positions agree for a given width. The layout owns its
 * items, while the widgets belong to their parent until clear() deletes them.
 */
#include "operator/EventSettingsCaptureColumn.h"

#include <QWidget>
#include <algorithm>

namespace tolva {

EventSettingsCaptureColumn::EventSettingsCaptureColumn(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

EventSettingsCaptureColumn::~EventSettingsCaptureColumn() {
    for (const Element& e : elements_) delete e.item;
}

void EventSettingsCaptureColumn::addElement(QWidget* element, int offset, int inset) {
    addChildWidget(element);
    elements_.push_back({new QWidgetItem(element), offset, inset});
    invalidate();
}

void EventSettingsCaptureColumn::addItem(QLayoutItem* item) { elements_.push_back({item, 0, 0}); }

QLayoutItem* EventSettingsCaptureColumn::itemAt(int index) const {
    return index >= 0 && index < count() ? elements_[size_t(index)].item : nullptr;
}

QLayoutItem* EventSettingsCaptureColumn::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = elements_[size_t(index)].item;
    elements_.erase(elements_.begin() + index);
    invalidate();
    return item;
}

void EventSettingsCaptureColumn::setEnd(QWidget* element) {
    end_ = element;
    invalidate();
}

void EventSettingsCaptureColumn::clear() {
    end_ = nullptr;
    while (QLayoutItem* item = takeAt(0)) {
        // The item is already out of the list here, so the widget's removal from its parent finds
        // no entry left to drop.
        delete item->widget();
        delete item;
    }
}

std::vector<QRect> EventSettingsCaptureColumn::frames(int width) const {
    std::vector<QRect> out;
    int bottom = 0;
    for (const Element& e : elements_) {
        const int w = std::max(0, width - 2 * e.inset);
        const int h = e.item->hasHeightForWidth() ? e.item->heightForWidth(w) : e.item->sizeHint().height();
        // With width 400, inset 20, offset -8 and a previous bottom of 100, an element 40 high
        // gets x 20, y 92, width 360 and moves the bottom to 132.
        const QRect frame(e.inset, bottom + e.offset, w, std::max(0, h));
        out.push_back(frame);
        // QRect::bottom() is top + height - 1, so the next free line is one further.
        bottom = frame.bottom() + 1;
    }
    return out;
}

int EventSettingsCaptureColumn::presentWidth() const {
    const int w = geometry().width();
    // Before the first layout pass the width is 0; 400 stands in so that wrapped text gets a
    // usable height.
    return w > 0 ? w : 400;
}

int EventSettingsCaptureColumn::heightForWidth(int width) const {
    const std::vector<QRect> f = frames(width);
    if (f.empty()) return 0;
    for (size_t i = 0; i < elements_.size(); ++i)
        if (end_ && elements_[i].item->widget() == end_) return f[i].bottom() + 1;
    return f.back().bottom() + 1;
}

int EventSettingsCaptureColumn::topOf(const QWidget* element) const {
    const std::vector<QRect> f = frames(presentWidth());
    for (size_t i = 0; i < elements_.size(); ++i)
        if (elements_[i].item->widget() == element) return f[i].top();
    return -1;
}

QSize EventSettingsCaptureColumn::sizeHint() const {
    const int w = presentWidth();
    return {w, heightForWidth(w)};
}

QSize EventSettingsCaptureColumn::minimumSize() const { return {0, heightForWidth(presentWidth())}; }

void EventSettingsCaptureColumn::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<QRect> f = frames(rect.width());
    for (size_t i = 0; i < elements_.size(); ++i) elements_[i].item->setGeometry(f[i].translated(rect.topLeft()));
}

}  // namespace tolva
