/*
 * Pairs a timer-driven spinner with a footer that holds it in a resizable container and allows for
 * the margins both in its size hint and on each resize.
 */
#pragma once
// The footer of paged lists: a grey activity indicator, animating, centred
// with 20 points above and below it.

#include "widgets/ResizableContainerView.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tolva {

class ActivityIndicatorView : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicatorView(const QColor& color, QWidget* parent = nullptr);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isActive(); }
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    QTimer timer_;
    int step_ = 0;
};

class LoadMoreView : public QWidget {
    Q_OBJECT
public:
    explicit LoadMoreView(QWidget* parent = nullptr);
    QPointer<ActivityIndicatorView> progress;
    ResizableContainerBase* container() const { return container_; }
    QSize sizeHint() const override;

protected:
    // Called from the constructor, where the call reaches this version and not a subclass's
    // override. It sets container_, which sizeHint and resizeEvent use without a null test.
    virtual void setUp();
    void resizeEvent(QResizeEvent*) override;

private:
    ResizableContainerBase* container_ = nullptr;
};

}  // namespace tolva
