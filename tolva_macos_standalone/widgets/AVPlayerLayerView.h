#pragma once
// Shows a video player's picture: the player draws into this view's sink and
// the view paints the newest frame, fitted into its bounds.

#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

namespace tolva {

class AVPlayerLayerView : public QWidget {
    Q_OBJECT
public:
    explicit AVPlayerLayerView(const QRect& frame, QWidget* parent = nullptr);
    // Give it to the player (QMediaPlayer::setVideoSink). Made on the first
    // call: the first sink of the process sets up the media back end.
    QVideoSink* playerLayer();
    // Fit inside the bounds, or fill them (cropping).
    enum class VideoGravity { resizeAspect, resizeAspectFill };
    VideoGravity videoGravity = VideoGravity::resizeAspect;
    QImage currentImage() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QVideoSink> sink_;
    QImage image_;
};

}  // namespace tolva
