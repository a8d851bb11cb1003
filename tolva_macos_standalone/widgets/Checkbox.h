#pragma once
// A self-drawn checkbox: an outline (rounded square, square or circle) that
// shows one of four marks while checked. A completed press toggles it, sends
// valueChanged and runs onValueChanged; presses up to increasedTouchRadius
// outside its bounds count too. Setting isChecked in code only redraws.
// Linux has no haptics: the feedback switch is kept and does nothing.

#include <QColor>
#include <QPainter>
#include <QWidget>
#include <functional>

namespace tolva {

class Checkbox : public QWidget {
    Q_OBJECT
public:
    enum class Style { square, circle, cross, tick };
    struct BorderStyle {
        enum class Kind { roundedSquare, square, rounded };
        Kind kind = Kind::roundedSquare;
        double cornerRadius = 8;
        static BorderStyle roundedSquare(double radius) { return {Kind::roundedSquare, radius}; }
        static BorderStyle square() { return {Kind::square, 0}; }
        static BorderStyle rounded() { return {Kind::rounded, 0}; }
    };

    explicit Checkbox(QWidget* parent = nullptr);
    ~Checkbox() override;

    std::function<void(Checkbox*)> onValueChanged;
    Style style = Style::tick;
    BorderStyle borderStyle;
    double borderWidth = 1.75;
    QColor checkedBorderColor = defaultCheckedColor();
    QColor checkmarkColor = defaultCheckedColor();
    QColor checkboxBackgroundColor = Qt::white;
    QColor tintColor;
    double increasedTouchRadius = 5;
    bool useHapticFeedback = false;

    bool isChecked() const { return checked_; }
    void setChecked(bool checked);
    // A haptic tap is prepared between press and release.
    bool hasPreparedFeedback() const { return feedbackPrepared_; }

    static QColor defaultCheckedColor() { return QColor::fromRgbF(0, 0.3285208941f, 0.5748849511f); }
    // Inside the bounds grown by increasedTouchRadius.
    bool pointInside(const QPointF& point) const;
    void draw(QPainter& painter, const QRectF& rect) const;

signals:
    void valueChanged();

protected:
    virtual void drawTick(QPainter& painter, const QRectF& box) const;
    virtual void drawCircle(QPainter& painter, const QRectF& box) const;
    virtual void drawCross(QPainter& painter, const QRectF& box) const;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void touchBegan();
    void touchEnded();
    bool checked_ = false;
    bool feedbackPrepared_ = false;
    bool tracking_ = false;
    QWidget* filteredParent_ = nullptr;
};

}  // namespace tolva
