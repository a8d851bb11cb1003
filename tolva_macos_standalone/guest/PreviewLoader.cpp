/*
 * Puts an image or a looping movie into a preview view, and chooses what to show of a guest
 * session. The session overload ends in a grid of several media, a collage or photo prepared off
 * the main queue, or the last file; the latter two go on to the URL overload, which builds the
 * content and passes it to install(). install() swaps out the earlier container, found by its tag,
 * and hands over the new one with its player and looper. The receiver must hold those two, as the
 * view only links to the player. Failures answer the completion with three nulls.
 */
#include "guest/PreviewLoader.h"
#include "video/AudioOutputs.h"

#include "guest/PreviewCollectionView.h"
#include "guestsession/GuestSession.h"
#include "widgets/ViewFactory.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/media/MovieInfo.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/WLog.h"
#include "widgets/AVPlayerLayerView.h"

#include <QAudioOutput>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {

namespace {

// Links a player view to its player without owning it.
class PlayerLink : public QObject {
public:
    // As a child of the view it can be found by playerOfView() and goes away with the view; the
    // pointer reads null once the player is deleted.
    PlayerLink(QWidget* view, QMediaPlayer* player) : QObject(view), player(player) {}
    QPointer<QMediaPlayer> player;
};

// The largest rectangle of the medium's aspect ratio that fits in the
// preview view, centred; the whole view when the medium has no height.
class AspectFitContainer : public QWidget {
public:
    AspectFitContainer(QWidget* previewView, QSize mediumSize) : QWidget(previewView), size_(mediumSize) {
        previewView->installEventFilter(this);
        place();
    }
    void place() {
        const QWidget* view = parentWidget();
        if (!view) return;
        const QRect bounds = view->rect();
        // A movie without a video track comes with the size 0 x 0 and takes this branch.
        if (size_.height() <= 0 || size_.width() < 0) {
            setGeometry(bounds);
            return;
        }
        // Example: 1600 x 900 in a view of 800 x 800 becomes 800 x 450, placed 175 below the top.
        const QSize fitted = QSizeF(size_).scaled(QSizeF(bounds.size()), Qt::KeepAspectRatio).toSize();
        setGeometry(QRect(QPoint(bounds.x() + (bounds.width() - fitted.width()) / 2,
                                 bounds.y() + (bounds.height() - fitted.height()) / 2),
                          fitted));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // install() detaches an old container before its deferred deletion. Until then the old
        // view's resizes still arrive here, but the parent is null by that time and the comparison
        // drops them. Returning false lets the view handle its own event.
        if (watched == parentWidget() && event->type() == QEvent::Resize) place();
        return false;
    }

private:
    QSize size_;
};

// Keeps a view on its parent's edges.
class EdgePin : public QObject {
public:
    // Needs a view that has a parent, which pinToEdges() checks. The pin is a child of the view,
    // so the view deletes it.
    explicit EdgePin(QWidget* view) : QObject(view), view_(view) {
        view->parentWidget()->installEventFilter(this);
        view->setGeometry(view->parentWidget()->rect());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (view_ && watched == view_->parentWidget() && event->type() == QEvent::Resize)
            view_->setGeometry(view_->parentWidget()->rect());
        return false;
    }

private:
    QPointer<QWidget> view_;
};

void pinToEdges(QWidget* view, QWidget* parent) {
    if (view && parent && view->parentWidget() == parent) new EdgePin(view);
}

// The view and everything inside it.
QWidget* findTagged(QWidget* view, int tag) { return viewWithTag(view, tag); }

// A result that is set holds a bitmap with pixels: a file that cannot be opened, a failed decode
// and a null bitmap all give none.
std::optional<QImage> decodeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto decoded = platform::decodeImage(file.readAll());
    if (!decoded || decoded->bitmap.isNull()) return std::nullopt;
    return decoded->bitmap;
}

// Owns what a view keeps alive.
class KeptPlayer : public QObject {
public:
    KeptPlayer(QWidget* view, PreviewLoader::Player player, PreviewLoader::Looper looper)
        : QObject(view), player(std::move(player)), looper(std::move(looper)) {}
    // Members are destroyed in reverse order, so the looper is released first and can still reset
    // the loop count of a living player.
    PreviewLoader::Player player;
    PreviewLoader::Looper looper;
};

}  // namespace

void PreviewLoader::keepWithView(QWidget* view, Player player, Looper looper) {
    if (view && (player || looper)) new KeptPlayer(view, std::move(player), std::move(looper));
}

// Looping is a setting of the player itself and lasts as long as the looper: the destructor sets
// it back to one play, so a receiver that drops the looper ends the loop.
PlayerLooper::PlayerLooper(QMediaPlayer* player, QUrl item) : templateItem(std::move(item)), player_(player) {
    if (player_) player_->setLoops(QMediaPlayer::Infinite);
}

PlayerLooper::~PlayerLooper() {
    if (player_) player_->setLoops(1);
}

QMediaPlayer* PreviewLoader::playerOfView(QWidget* playerView) {
    if (!playerView) return nullptr;
    for (QObject* child : playerView->children())
        if (const auto* link = dynamic_cast<PlayerLink*>(child)) return link->player.data();
    return nullptr;
}

void PreviewLoader::loadPreview(QWidget* previewView, MimeType mimeType, std::optional<QImage> image,
                                std::optional<QUrl> url, bool loop, Completion completion) {
    WLog(QStringLiteral("PreviewLoader loadPreview(), previewView exists=") +
         (previewView ? QStringLiteral("true") : QStringLiteral("false")));
    if (!previewView) return completion(nullptr, nullptr, nullptr);
    if (mimeType == MimeType::mp4) {
        if (!url) return completion(nullptr, nullptr, nullptr);
        auto* playerView = new AVPlayerLayerView(previewView->rect());
        setViewTag(playerView, playerViewTag);
        const auto info = platform::MovieInfo::probe(url->toLocalFile());
        const QSize size = info && info->hasVideo ? info->displaySize() : QSize(0, 0);
        // A looping movie gets a looper holding the same item as template.
        Player player(new QMediaPlayer, [](QMediaPlayer* p) { p->deleteLater(); });
        player->setSource(*url);
        Looper looper = loop ? std::make_shared<PlayerLooper>(player.get(), *url) : nullptr;
        player->setVideoSink(playerView->playerLayer());
        // Without an audio output the movie plays silently. Otherwise sound starts unmuted, and a
        // receiver that wants silence turns the volume down in its completion, as
        // PreviewCollectionView does.
        if (QAudioOutput* audio = makeAudioOutputIfAny(player.get())) {
            audio->setMuted(false);
            player->setAudioOutput(audio);
        }
        // The link takes no share in the player. When the last Player reference goes, its deleter
        // calls deleteLater(), and the link then reads null.
        new PlayerLink(playerView, player.get());
        WLog(QStringLiteral("PreviewLoader loadPreview(): calling player.play()"));
        player->play();
        return install(previewView, playerView, std::move(player), std::move(looper), size, std::move(completion));
    }
    // A given image wins over the URL, which is read only when there is none.
    if (!image) {
        if (!url) return completion(nullptr, nullptr, nullptr);
        image = decodeFile(url->toLocalFile());
        if (!image) return completion(nullptr, nullptr, nullptr);
    }
    auto* imageView = new QLabel;
    // The label stretches the pixmap to its own size; the picture keeps its shape because the
    // container around it has the image's aspect ratio.
    imageView->setScaledContents(true);
    imageView->setPixmap(QPixmap::fromImage(*image));
    install(previewView, imageView, nullptr, nullptr, image->size(), std::move(completion));
}

void PreviewLoader::install(QWidget* previewView, QWidget* content, Player player, Looper looper, QSize size,
                            Completion completion) {
    // Must run before the container is removed, since the player view sits inside it. The old
    // player may still be held by its receiver and would otherwise play on unseen.
    if (QWidget* previous = findTagged(previewView, playerViewTag))
        if (QMediaPlayer* previousPlayer = playerOfView(previous)) previousPlayer->pause();
    if (QWidget* previous = findTagged(previewView, containerTag)) {
        // deleteLater() acts only later, so the old container is hidden and detached now; that way
        // a search by tag finds the new one alone.
        previous->hide();
        previous->setParent(nullptr);
        previous->deleteLater();
    }
    auto* container = new AspectFitContainer(previewView, size);
    setViewTag(container, containerTag);
    // Starts transparent so that the receiver decides when and how it appears; a receiver that
    // leaves the alpha alone shows nothing.
    platform::ui::setAlpha(container, 0);
    auto* fill = new QVBoxLayout(container);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(content);
    container->show();
    completion(container, std::move(player), std::move(looper));
}

void PreviewLoader::loadPreview(const std::shared_ptr<GuestSession>& session, QWidget* previewView, bool withTakeMore,
                                bool loop, bool fullsizeCollage, Completion completion) {
    if (!previewView || !session) return completion(nullptr, nullptr, nullptr);
    std::vector<GuestSessionFile::Ptr> files;
    std::vector<GuestSessionFile::Ptr> earlier;
    bool hasTakeMore = false;
    // The file lists are copied while the session is held and the hold is released before any
    // loading, so the slow work does not keep others waiting.
    auto held = session->hold();
    files = session->filesToUpload;
    if (session->takeMoreData) {
        hasTakeMore = true;
        earlier = session->takeMoreData->filesToUpload;
    }
    held.unlock();
    if (files.empty() || !files.back()) return completion(nullptr, nullptr, nullptr);
    const GuestSessionFile::Ptr last = files.back();

    if (withTakeMore && hasTakeMore) {
        std::vector<GuestSessionFile::Ptr> kept;
        earlier.insert(earlier.end(), files.begin(), files.end());
        // Earlier files come first, then the current ones, and plain photos are left out. One
        // earlier collage and one current collage make 2 and so a grid; a single kept medium goes
        // on to the ordinary preview of the last file.
        for (const auto& file : earlier)
            if (file && (file->mimeType == MimeType::mp4 || file->isCollage)) kept.push_back(file);
        if (kept.size() >= 2) {
            if (QWidget* previous = findTagged(previewView, containerTag)) {
                previous->hide();
                previous->setParent(nullptr);
                previous->deleteLater();
            }
            auto* grid = new PreviewCollectionView(kept, QSizeF(previewView->size()), previewView);
            setViewTag(grid, containerTag);
            pinToEdges(grid, previewView);
            grid->show();
            // The grid keeps the players and loopers of its cells itself, so there are none to
            // hand over.
            return completion(grid, nullptr, nullptr);
        }
    }

    using CaptureType = EventSettings::CaptureType;
    if (session->captureType == CaptureType::photo || session->captureType == CaptureType::aiPhoto) {
        const bool renderCollage = !last->isCollage && fullsizeCollage;
        const double scale = platform::ui::ScreenMetrics::scale();
        // Collages are rendered in device pixels: a view of 600 x 400 at scale 2 asks for 1200 x
        // 800. The size is read here because widgets may only be used on the GUI thread, which the
        // work below leaves.
        const QSize pixels(int(std::lround(previewView->width() * scale)), int(std::lround(previewView->height() * scale)));
        if (pixels.width() == 0 && pixels.height() == 0)
            WLog(QStringLiteral("GuestSession loadPreview: WARNING, previewView.bounds is ZERO, preview loading will fail"));
        QPointer<QWidget> view(previewView);
        const MimeType type = last->mimeType;
        const QUrl url = last->url;
        platform::DispatchQueue::global()->async([session, renderCollage, pixels, view, type, url, loop, completion] {
            generateFullsizeCollage(session, renderCollage, pixels, [view, type, url, loop, completion](std::optional<QImage> image) {
                // Back to the main queue before the weak view pointer is tested and widgets and
                // pixmaps are made.
                platform::DispatchQueue::main()->async([view, type, url, loop, completion, image = std::move(image)] {
                    if (!image) {
                        WLog(QStringLiteral("GuestSession loadPreview: ERROR - generateFullsizeCollage failed"));
                        return completion(nullptr, nullptr, nullptr);
                    }
                    // The screen may have gone meanwhile: nothing to show in.
                    if (!view) return completion(nullptr, nullptr, nullptr);
                    loadPreview(view, type, image, url, loop, completion);
                });
            });
        });
        return;
    }
    loadPreview(previewView, last->mimeType, std::nullopt, last->url, loop, std::move(completion));
}

void PreviewLoader::generateFullsizeCollage(const std::shared_ptr<GuestSession>& session, bool renderCollage,
                                            QSize pixelSize, std::function<void(std::optional<QImage>)> completion) {
    if (!session) return completion(std::nullopt);
    if (renderCollage && session->sessionTemplate) {
        const Template& t = *session->sessionTemplate;
        // The template-size collage, when it is made already (the capture
        // screen starts it while it holds the last photo), reduced to the
        // preview's size; else the collage rendered at that size.
        if (const auto full = session->collage.madeAhead(t, false); full && !full->isNull()) {
            const QSize size = GuestSessionCollage::collageRenderSize(t.sizePixels, QSizeF(pixelSize), false).toSize();
            // An empty target would scale to a null image, so the full collage is returned as it
            // is, just as when the sizes already match.
            if (size == full->size() || size.isEmpty()) return completion(full);
            return completion(full->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        return completion(session->collage.generateCollage(t, QSizeF(pixelSize), false, {}, false, true));
    }
    // Reached when no collage is wanted or the session has no template: the last file is decoded
    // instead, after the hold is released. A movie as last file gives no image, which the caller
    // reports as a failure.
    auto held = session->hold();
    const GuestSessionFile::Ptr last = session->filesToUpload.empty() ? nullptr : session->filesToUpload.back();
    held.unlock();
    if (!last || !imageMimeTypes.contains(last->mimeType)) return completion(std::nullopt);
    completion(decodeFile(last->url.toLocalFile()));
}

}  // namespace tolva
