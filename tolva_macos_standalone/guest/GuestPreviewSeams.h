#pragma once
// What the preview screens call beside them that other parts of the program
// fill in: the loader of one medium into a view, the session's preview
// loading, the guest root's state changes and the step screens of the
// preview (data-collection form, scene, look and sticker cards). Until filled
// in, each logs; a request nobody answers gets its completion with nothing.
// One set per context.

#include "model/DataCollection.h"
#include "model/DataCollectionResponse.h"
#include "support/MimeType.h"

#include <QImage>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class QObject;
class QMediaPlayer;

namespace platform::ui {
class ViewController;
}

namespace tolva {

class GuestSession;
class CardContainerViewController;
class GuestExperiencePreviewViewController;
struct Sticker;

// The content view put into a preview view, and a movie's player and looper.
using PreviewCompletion = std::function<void(QWidget* content, QMediaPlayer* player, QObject* looper)>;

// A state the preview screens ask the guest root for.
struct GuestRootRequest {
    enum class Kind { startCardClosed, startReshoot, preview, vivrel, actions };
    Kind kind = Kind::startCardClosed;
    // The actions screen's input.
    bool reviewOnlyShown = false;
    bool canShowActions = true;
    bool loadBackground = false;
    bool exitGestureAlreadyLoaded = false;
    bool openedInGuestContext = true;
    bool force = false;
    bool operator==(const GuestRootRequest&) const = default;
};

struct GuestPreviewSeams {
    static GuestPreviewSeams& shared();
    GuestPreviewSeams();

    // Shows one medium (a movie for mp4, else the image or the file's image)
    // in the view; the completion runs on the main queue.
    std::function<void(QWidget* previewView, MimeType mimeType, std::optional<QImage> image, std::optional<QUrl> url,
                       bool loop, PreviewCompletion completion)>
        loadPreview;
    // The session's preview in the view (with take-more rounds, looping,
    // the full-size collage); the completion runs on the main queue.
    std::function<void(const std::shared_ptr<GuestSession>& session, QWidget* previewView, bool withTakeMore, bool loop,
                       bool fullsizeCollage, PreviewCompletion completion)>
        loadSessionPreview;
    // The guest root's setState.
    std::function<void(platform::ui::ViewController* root, const GuestRootRequest& request)> setRootState;
    // The data-collection form: reports a cancel or the guest's answers.
    std::function<platform::ui::ViewController*(const DataCollection& form, std::function<void()> cancelled,
                                                std::function<void(DataCollectionResponse)> completed)>
        makeDataCollectionScreen;
    // The kiosk state reported to the Bluetooth devices (never forced by
    // the guest screens).
    std::function<void(const QString& state, bool force)> setAppState;
    // Prepares the dedicated camera for a capture type ("photo", ...).
    std::function<void(const QString& captureType)> prepForCaptureType;
    // The cards of the preview's steps; each ends its step with the preview
    // screen's showNextInteraction(after:).
    std::function<platform::ui::ViewController*(const std::vector<Sticker>& stickers, CardContainerViewController* container,
                                                GuestExperiencePreviewViewController* previewVC)>
        makeStickerCard;
    std::function<platform::ui::ViewController*(CardContainerViewController* container,
                                                GuestExperiencePreviewViewController* previewVC)>
        makeSceneCard;
    std::function<platform::ui::ViewController*(const QImage& image, CardContainerViewController* container,
                                                GuestExperiencePreviewViewController* previewVC)>
        makeFilterCard;
};

}  // namespace tolva
