/*
 * Each frame the sink reports replaces one stored image and asks for a repaint, so frames that
 * come faster than the widget paints are dropped, not queued.
 */
#include "widgets/AVPlayerLayerView.h"

#include "platform/media/VideoFrameImage.h"

#include <QPainter>

namespace tolva {

AVPlayerLayerView::AVPlayerLayerView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(frame);
}

QVideoSink* AVPlayerLayerView::playerLayer() {
    if (sink_) return sink_;
    sink_ = new QVideoSink(this);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        image_ = platform::videoFrameImage(frame);
        update();
    });
    return sink_;
}

void AVPlayerLayerView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    if (videoGravity == VideoGravity::resizeAspectFill) p.setClipRect(rect());
    // A 1920x1080 frame in a 400x400 view is drawn 400x225 at y 87.5 when fitted, or about 711x400
    // at x -155.6 when filling, with the overhang clipped.
    QSizeF fitted = QSizeF(image_.size()).scaled(
        size(), videoGravity == VideoGravity::resizeAspectFill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), image_);
}

}  // namespace tolva
