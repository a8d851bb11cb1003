#pragma once
// A circular icon button face: a white disc (or one of the primary colour when
// inverse) with a shadow and a tinted icon a third of its size; with a caption
// the disc becomes a pill of the given height holding icon and caption. The
// layout is built once, at creation.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace tolva {

class RoundIconView : public QWidget {
    Q_OBJECT
public:
    RoundIconView(const QImage& icon, std::optional<QString> text, QColor primaryColor, int lines, bool inverse,
                  double diameter, QWidget* parent = nullptr);

    const double diameter;  // the size (QWidget::size() is the view's)
    const QImage icon;
    const std::optional<QString> originalText;
    QWidget* const roundedView;
    QLabel* const iconView;
    QPointer<QLabel> label;
    QColor primaryColor;
    const int lines;
    const bool inverse;

    QSize sizeHint() const override;
    // The icon as drawn: 20 x 20 points, tinted.
    QImage drawnIcon() const { return drawnIcon_; }
    // The icon resized to fill `box` and tinted with `color`.
    static QImage tinted(const QImage& icon, QSize box, const QColor& color);

protected:
    virtual void buildLayout();
    void resizeEvent(QResizeEvent*) override;

private:
    QImage drawnIcon_;
};

}  // namespace tolva
