#pragma once
// An event's attract screen as a stack of subviews that fill the view: the
// first colour layer as background (without a live picture), the shared
// live-view preview and a looping video in the slots of their layers, and
// all still layers composited once into an image on top. Slot k - 1 belongs
// to layer k; a placeholder stands in a slot until its view takes it.

#include "model/AttractScreen.h"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QMediaPlayer;

namespace platform::ui {
class ViewController;
}

namespace tolva {

class AVPlayerLayerView;
class ImageView;
class VideoPreviewView;

class AttractScreenView : public QWidget {
    Q_OBJECT
public:
    // None when the record is not valid, has no layers or does not start
    // with a colour layer. `debugName` is the caller's label only.
    static AttractScreenView* make(const AttractScreen& attractScreen, const QString& debugName,
                                   QWidget* parent = nullptr);
    ~AttractScreenView() override;

    const std::optional<int> subviewIndexForLiveview;
    const std::optional<int> subviewIndexForVideo;
    const std::optional<AttractScreen> attractScreen;
    QPointer<ImageView> imageview;
    QMediaPlayer* player() const { return player_; }
    QPointer<AVPlayerLayerView> playerView;
    // While true, layout passes do not set the video up again; the owner
    // clears it and asks for a layout to get a new player.
    bool didCallVideoPlay = false;

    // Sets the view's alpha (through the animation layer); the video plays
    // above 0 and pauses otherwise. Callers fade the view through this.
    void setAlpha(double alpha);
    // Puts the shared live-view preview into its slot and starts live view;
    // false when the attract screen shows no live picture.
    bool addVPV();

    // The subviews bottom to top (placeholders, live view, player, image).
    QList<QWidget*> subviews() const;
    static bool isPlaceholder(const QWidget* view);

    // A layout pass (also run on every resize): the still image once, the
    // video once per reset of didCallVideoPlay.
    void layoutSubviews();
    void setNeedsLayout();
    void layoutIfNeeded();

    // The still layers to composite, photo layers of a gallery-forced
    // attract screen re-placed (centred, at most half the screen).
    std::vector<LayerContainer> renderList() const;
    // The re-placed size of a photo for a screen of `screen` points.
    static QSizeF forcedPhotoSize(QSizeF imageSize, QSizeF screen);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AttractScreenView(const AttractScreen& attractScreen, std::optional<int> liveview, std::optional<int> video,
                      QWidget* parent);
    void didMoveToSuperview();
    void insertSubview(QWidget* view, int index);
    void composeStillImage();
    void setUpVideo();

    QMediaPlayer* player_ = nullptr;
    QPointer<QWidget> lastSuperview_;
    bool needsLayout_ = false;
};

// Lays the shared live-view preview out for the built-in camera's mirror
// setting and the device's orientation.
void setUpVideoPreviewForCamera(VideoPreviewView* preview);

// Makes the attract-screen view of the current event's attract screen (or
// the built-in one), pins it over `screen` at `alpha` and returns it; none
// when the record cannot be shown.
AttractScreenView* addAttractScreenBackground(platform::ui::ViewController* screen, const QString& debugName,
                                              double alpha);

}  // namespace tolva
