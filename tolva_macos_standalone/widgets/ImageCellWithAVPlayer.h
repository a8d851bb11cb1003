#pragma once
// The gallery's tile: a still image, or a muted video that loops while the
// tile shows it. "imageCellWithAVPlayerStopAllPlayers" pauses every tile's
// video and "imageCellWithAVPlayerResumeAllPlayers" plays them again. Main
// thread only.

#include "widgets/AVPlayerLayerView.h"
#include "widgets/ImageCells.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <memory>

namespace tolva {

class ImageCellWithAVPlayer : public ImageCell {
    Q_OBJECT
public:
    static inline const QString stopAllPlayers = QStringLiteral("imageCellWithAVPlayerStopAllPlayers");
    static inline const QString resumeAllPlayers = QStringLiteral("imageCellWithAVPlayerResumeAllPlayers");
    static constexpr double transitionSeconds = 0.4;

    explicit ImageCellWithAVPlayer(const QRect& frame, QWidget* parent = nullptr);
    ~ImageCellWithAVPlayer() override;

    // Ends any video and shows the image.
    virtual void stopVideo(const QImage& image);
    // Replaces any video with this one (a local file), muted and looping.
    virtual void showVideo(const QUrl& playerItem);

    void stopPlaying();
    void resumePlaying();

    QMediaPlayer* player() const { return player_.get(); }
    AVPlayerLayerView* playerLayerView() const { return playerLayerView_.data(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<QMediaPlayer> player_;
    QPointer<AVPlayerLayerView> playerLayerView_;
    platform::NotificationCenter::Token stopToken_;
    platform::NotificationCenter::Token resumeToken_;
};

}  // namespace tolva
