#pragma once
// Holds one child view: each pinned edge touches the container's, an edge
// that is not pinned keeps the child inside; with neither edge of an axis
// pinned the child is centred on it. A child that is not stretched takes its
// size hint (at most the container's size). The container's own size hint is
// the child's.

#include <QWidget>

namespace tolva {

class ResizableContainerBase : public QWidget {
public:
    ResizableContainerBase(QWidget* child, bool pinLeading, bool pinTrailing, bool pinTop, bool pinBottom);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    const bool pinLeading, pinTrailing, pinTop, pinBottom;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    void place();
    QWidget* child_;
};

template <class View>
class ResizableContainerView : public ResizableContainerBase {
public:
    ResizableContainerView(View* view, bool pinLeading, bool pinTrailing, bool pinTop, bool pinBottom)
        : ResizableContainerBase(view, pinLeading, pinTrailing, pinTop, pinBottom), view(view) {}
    View* const view;
};

}  // namespace tolva
