#pragma once
// The busy spinner: 18 frames ("Load-Black-Artboard 1" ... 18, or White),
// 0.05 s each, on a rounded white (black frames) or black (white frames)
// plate; and a cover with a centred spinner that waits can put over a view.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

namespace tolva {

class SpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerView(bool black, std::optional<QSize> size = std::nullopt, QWidget* parent = nullptr);
    // The frames under their asset names, in order.
    static std::vector<QImage> animationImages(bool black);
    static constexpr double frameDuration = 0.05;
    QLabel* imageView() const { return imageView_; }
    int frameCount() const { return int(frames_.size()); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QLabel* imageView_;
    std::vector<QImage> frames_;
    QTimer timer_;
    int frame_ = 0;
    QSize imageSize_;
};

// Adds a cover of `backgroundColor` over the whole of `view` with a centred
// spinner of default size and gives it back; the caller removes it.
QWidget* addSpinnerView(QWidget* view, bool black, const QColor& backgroundColor);

}  // namespace tolva
