/*
 * Switches a tile between a still picture and a looping video by cross-dissolving. showVideo()
 * empties and hides imageview and lays a new player's view over it; stopVideo() drops that view
 * and brings imageview back. Two notifications pause or resume the player of each living tile, and
 * a tile that has had no video yet ignores them.
 */
#include "widgets/ImageCellWithAVPlayer.h"

#include "platform/ui/Animation.h"
#include "widgets/CrossDissolve.h"

namespace tolva {

ImageCellWithAVPlayer::ImageCellWithAVPlayer(const QRect& frame, QWidget* parent) : ImageCell(frame, parent) {
    QPointer<ImageCellWithAVPlayer> self(this);
    auto& center = platform::NotificationCenter::defaultCenter();
    stopToken_ = center.addObserver(stopAllPlayers, nullptr, nullptr, [self](const platform::Notification&) {
        if (self) self->stopPlaying();
    });
    resumeToken_ = center.addObserver(resumeAllPlayers, nullptr, nullptr, [self](const platform::Notification&) {
        if (self) self->resumePlaying();
    });
}

ImageCellWithAVPlayer::~ImageCellWithAVPlayer() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(stopToken_);
    center.removeObserver(resumeToken_);
}

void ImageCellWithAVPlayer::resizeEvent(QResizeEvent* event) {
    // The base class sizes imageviewContainer first, since the video's geometry is read from it.
    ImageCell::resizeEvent(event);
    // The video fills the picture's container.
    if (playerLayerView_) playerLayerView_->setGeometry(imageviewContainer ? imageviewContainer->rect() : rect());
}

void ImageCellWithAVPlayer::stopPlaying() {
    if (player_) player_->pause();
}

void ImageCellWithAVPlayer::resumePlaying() {
    if (player_) player_->play();
}

void ImageCellWithAVPlayer::stopVideo(const QImage& image) {
    if (playerLayerView_ && player_) player_->pause();
    // Destruction waits for the event loop, so the pointer is cleared at once and
    // playerLayerView() reports none straight away.
    if (playerLayerView_) playerLayerView_->deleteLater();
    playerLayerView_ = nullptr;
    crossDissolve(this, transitionSeconds, [this, image] {
        imageview->setImage(image);
        platform::ui::setAlpha(imageview, 1);
    });
}

void ImageCellWithAVPlayer::showVideo(const QUrl& playerItem) {
    // The old view outlives this call, so its sink still exists when the old player is destroyed
    // by the assignment to player_ below.
    if (playerLayerView_) playerLayerView_->deleteLater();
    imageview->setImage(std::nullopt);
    platform::ui::setAlpha(imageview, 0);
    // No audio output: the tile's video has no sound.
    player_ = std::make_unique<QMediaPlayer>();
    player_->setLoops(QMediaPlayer::Infinite);
    player_->setSource(playerItem);
    auto* view = new AVPlayerLayerView(rect(), imageviewContainer ? imageviewContainer.data() : this);
    view->videoGravity = AVPlayerLayerView::VideoGravity::resizeAspectFill;
    player_->setVideoSink(view->playerLayer());
    platform::ui::setAlpha(view, 0);
    view->setGeometry(imageviewContainer ? imageviewContainer->rect() : rect());
    view->show();
    playerLayerView_ = view;
    player_->play();
    // The view starts at alpha 0 and fades in over 0.4 s; the guarded pointer covers a view
    // deleted before this block runs.
    crossDissolve(this, transitionSeconds, [view = QPointer<AVPlayerLayerView>(view)] {
        if (view) platform::ui::setAlpha(view, 1);
    });
}

}  // namespace tolva
