#pragma once
// A horizontal strip that keeps content smaller than itself centred (content
// insets of half the spare room) and pages wider content by steps: forward
// at once, backward with a 0.5 s bounds animation. Content larger than the
// view uses `horizontalInset` and `verticalInset`.

#include <QMarginsF>
#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace tolva {

class ContentCenteringScrollView : public QWidget {
    Q_OBJECT
public:
    explicit ContentCenteringScrollView(QWidget* parent = nullptr);

    double verticalInset = 0;
    double horizontalInset = 0;

    // The content widget (owned); its size is the content size.
    void setContentView(QWidget* content);
    QWidget* contentView() const { return content_; }
    QSizeF contentSize() const;

    bool scrollForward(double distance);
    bool scrollBackward(double distance);
    void updateContentInsets();

    QMarginsF contentInset() const { return inset_; }
    // The bounds' origin (the model value; backward steps animate to it).
    QPointF boundsOrigin() const { return origin_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double hiddenWidth() const;
    void placeContent(bool animated);
    QPointer<QWidget> content_;
    QMarginsF inset_;
    QPointF origin_;
};

}  // namespace tolva
