#pragma once
// A small coloured badge of the operator lists: 30 points high, corner radius
// 4, its label 10 points in from each side. Outlined: a 1-point border of the
// colour blended 20 % onto white, a 10 % tint and text of the colour, 14 pt.
// Filled: the colour, white 12-point semibold text, no border.

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace tolva {

class BadgeLabel : public QWidget {
    Q_OBJECT
public:
    explicit BadgeLabel(QWidget* parent = nullptr);
    QPointer<QLabel> label;
    void setUp(const std::optional<QString>& text);
    void applyColors(const QColor& color, bool filled);

    int borderWidth() const { return borderWidth_; }
    QColor borderColor() const { return borderColor_; }
    QColor backgroundColor() const { return background_; }
    static QColor blendedOntoWhite(const QColor& color, double amount);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeLabel();
    int borderWidth_ = 0;
    QColor borderColor_;
    QColor background_ = Qt::transparent;
};

}  // namespace tolva
