/*
 * Shows a busy spinner whose frames are drawn in code, and a cover that keeps one centred over
 * another view. The first call of animationImages() draws both colour sets through drawFrame() and
 * keeps them; each SpinnerView holds the set it needs and steps through it with a timer.
 * SpinnerCover follows the size of its parent through an event filter.
 */
#include "widgets/SpinnerView.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace tolva {
namespace {
constexpr int frameTotal = 18;

QImage drawFrame(bool black, int index) {
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = black ? Qt::black : Qt::white;
    for (int i = 0; i < 12; ++i) {
        QColor c = ink;
        // Spreads 12 bar positions over 18 frames by integer division, so some neighbouring frames
        // are alike. At index 3 the offset is 2: bar 2 has age 0 and alpha 0.15, bar 1 has age 11
        // and alpha 1. Adding 12 keeps the left side of % from going negative.
        const int age = (i - index * 12 / frameTotal + 12) % 12;
        c.setAlphaF(float(0.15 + 0.85 * (age / 11.0)));
        // Save and restore keep the rotations from adding up from bar to bar.
        p.save();
        p.translate(100, 100);
        p.rotate(i * 30.0);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(-7, -80, 14, 40), 7, 7);
        p.restore();
    }
    return image;
}
}  // namespace

std::vector<QImage> SpinnerView::animationImages(bool black) {
    static const std::vector<QImage> blackFrames = [] {
        std::vector<QImage> v;
        for (int i = 1; i <= frameTotal; ++i) v.push_back(drawFrame(true, i - 1));
        return v;
    }();
    static const std::vector<QImage> whiteFrames = [] {
        std::vector<QImage> v;
        for (int i = 1; i <= frameTotal; ++i) v.push_back(drawFrame(false, i - 1));
        return v;
    }();
    // QImage shares its pixels, so returning the vector by value copies handles and not the
    // drawings.
    return black ? blackFrames : whiteFrames;
}

SpinnerView::SpinnerView(bool black, std::optional<QSize> size, QWidget* parent)
    : QWidget(parent), imageView_(new QLabel(this)), frames_(animationImages(black)) {
    // Without a given size the image is 100 x 100 on a 180 x 120 plate; a given size applies to
    // both, so the image then fills the plate.
    imageSize_ = size.value_or(QSize(100, 100));
    resize(size.value_or(QSize(180, 120)));
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName("spinner");
    // The selector by object name keeps the plate's background and rounding off the child label.
    setStyleSheet(QString("#spinner { background-color: %1; border-radius: 20px; }").arg(black ? "white" : "black"));
    imageView_->setStyleSheet("background: transparent;");
    imageView_->setScaledContents(true);
    timer_.setInterval(int(frameDuration * 1000));
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % frameTotal;
        imageView_->setPixmap(QPixmap::fromImage(frames_[size_t(frame_)]));
    });
    imageView_->setPixmap(QPixmap::fromImage(frames_.front()));
    timer_.start();
}

void SpinnerView::resizeEvent(QResizeEvent*) {
    imageView_->setGeometry((width() - imageSize_.width()) / 2, (height() - imageSize_.height()) / 2,
                            imageSize_.width(), imageSize_.height());
}

namespace {
class SpinnerCover : public QWidget {
public:
    SpinnerCover(QWidget* parent, bool black, const QColor& color) : QWidget(parent), spinner_(new SpinnerView(black, std::nullopt, this)) {
        setAttribute(Qt::WA_StyledBackground, true);
        setObjectName("spinnerCover");
        setStyleSheet(QString("#spinnerCover { background-color: rgba(%1,%2,%3,%4); }")
                          .arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha()));
        // The parent must not be null: it is used here and in fit().
        parent->installEventFilter(this);
        // The filter reports only later resizes, so the first placement is done by hand.
        fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) fit();
        // False lets the parent still handle its own event.
        return false;
    }

private:
    void fit() {
        setGeometry(parentWidget()->rect());
        spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    }
    SpinnerView* spinner_;
};
}  // namespace

QWidget* addSpinnerView(QWidget* view, bool black, const QColor& backgroundColor) {
    auto* cover = new SpinnerCover(view, black, backgroundColor);
    // A child added to a parent that is already visible stays hidden until it is shown.
    cover->show();
    cover->raise();
    return cover;
}

}  // namespace tolva
