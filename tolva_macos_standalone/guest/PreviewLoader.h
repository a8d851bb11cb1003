#pragma once
// Shows one guest medium in a preview view: a still image, or a movie that
// starts playing with its sound on (looping when asked). The medium is fitted
// into the view with its aspect ratio kept, in an invisible container (tag
// 100) that replaces the one shown before; the player view inside carries
// tag 101, and the previous movie is paused. The container, the player and
// the looper go to the caller through the completion, which runs exactly
// once. Main thread only.
//
// The guest session's preview is chosen here too: its last file, its
// take-more movies and collages as a grid, or for photo captures its collage
// rendered (or its last photo decoded) at the view's pixel size off the main
// thread.

#include "support/MimeType.h"

#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class GuestSession;

// Keeps its player playing its template item from the start, again and
// again, for as long as the looper lives.
class PlayerLooper {
public:
    PlayerLooper(QMediaPlayer* player, QUrl templateItem);
    ~PlayerLooper();
    const QUrl templateItem;
    QMediaPlayer* player() const { return player_; }

private:
    QPointer<QMediaPlayer> player_;
};

class PreviewLoader {
public:
    using Player = std::shared_ptr<QMediaPlayer>;
    using Looper = std::shared_ptr<PlayerLooper>;
    using Completion = std::function<void(QWidget* container, Player player, Looper looper)>;

    static constexpr int containerTag = 100;
    static constexpr int playerViewTag = 101;

    static void loadPreview(QWidget* previewView, MimeType mimeType, std::optional<QImage> image,
                            std::optional<QUrl> url, bool loop, Completion completion);

    // A guest session's preview; withTakeMore and fullsizeCollage as the
    // home and preview screens ask.
    static void loadPreview(const std::shared_ptr<GuestSession>& session, QWidget* previewView, bool withTakeMore,
                            bool loop, bool fullsizeCollage, Completion completion);
    // The session's collage at the pixel size (renderCollage with a
    // template), else its last file's decoded picture; on the calling thread.
    static void generateFullsizeCollage(const std::shared_ptr<GuestSession>& session, bool renderCollage,
                                        QSize pixelSize, std::function<void(std::optional<QImage>)> completion);

    // Keeps the player and looper alive as long as the view lives.
    static void keepWithView(QWidget* view, Player player, Looper looper);
    // The player a player view (tag 101) shows, while it lives.
    static QMediaPlayer* playerOfView(QWidget* playerView);

private:
    static void install(QWidget* previewView, QWidget* content, Player player, Looper looper, QSize size,
                        Completion completion);
};

}  // namespace tolva
