#pragma once
// The live picture on screen. Frames arrive on their source's queue; the look
// is applied there and the finished picture is handed to the main thread
// with a synchronous hop (so sources get back-pressure). Each frame's size is
// reported first; a changed size or a marked update makes one layout pass on
// the main queue. The pass (fit or fill, the template around the picture,
// the static cut-out image or the dark mask with its hole) computes
// rectangles; painting draws them. CameraLiveViewHelper says which view the
// camera feeds.

#include "capture/VideoFrameworkDeviceListener.h"
#include "imaging/ImageFilter.h"
#include "model/Template.h"
#include "platform/foundation/DispatchQueue.h"

#include <QImage>
#include <QPointer>
#include <QTransform>
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace tolva {

class VideoPreviewView;

// What a live-view source reports besides frames.
class LiveViewDelegate {
public:
    virtual ~LiveViewDelegate() = default;
    virtual void didFetchDebugCount() {}
    virtual void didAddPhotoPreview() {}
    virtual QWidget* viewForPhotoPreviews() { return nullptr; }
    virtual void liveviewSize(QSizeF size) = 0;
};

class VideoPreviewView : public QWidget {
    Q_OBJECT
public:
    enum class DisplayMethod { none, usingImages };
    enum class ContentMode { scaleToFill, scaleAspectFit, scaleAspectFill };
    struct DisplayConfig {
        struct Standard {};
        std::variant<Standard, Template, std::shared_ptr<const QImage>> value;
        static DisplayConfig standard() { return {Standard{}}; }
        static DisplayConfig showingTemplate(Template t) { return {std::move(t)}; }
        static DisplayConfig staticCutoutImage(std::shared_ptr<const QImage> image) { return {std::move(image)}; }
        bool isStandard() const { return value.index() == 0; }
        const Template* templateValue() const { return std::get_if<Template>(&value); }
        const QImage* staticImage() const;
        bool operator==(const DisplayConfig& o) const;
        QString description() const;
    };

    // The frame side of a view: used from the sources' queues, it outlives
    // the widget and reaches it only on the main thread.
    class Feed : public LiveViewDelegate, public std::enable_shared_from_this<Feed> {
    public:
        void liveviewSize(QSizeF size) override;
        void showLiveviewPixelBuffer(const QImage& frame);
        void showLiveviewImage(const QImage& image, std::function<std::optional<bool>()> mirrorQuery);
        std::optional<ImageFilter::FilterType> filterType() const;
        void setNeedsUpdate();
        const platform::DispatchQueuePtr& privateQueue() const { return privateQueue_; }

    private:
        friend class VideoPreviewView;
        // Set and cleared on the main thread, read only there.
        VideoPreviewView* view_ = nullptr;
        mutable std::mutex filterSema_;
        std::optional<ImageFilter::FilterType> filterType_;
        platform::DispatchQueuePtr privateQueue_ = platform::DispatchQueue::serial(QStringLiteral("events.tolva.vpv"));
        bool needsUpdate_ = true;                 // on privateQueue
        std::optional<QSizeF> lastLiveviewSize_;  // on privateQueue
    };

    // What the last layout pass placed, in the view's coordinates.
    struct Layout {
        enum class Arrangement { none, standard, templated } arrangement = Arrangement::none;
        QRectF imageRect;           // the picture (standard) or the media view's frame before rotation (template)
        bool fit = false;           // standard: aspect fit (else fill)
        std::optional<QRectF> hole; // standard: the mask's hole, when the mask has a colour
        bool maskShown = false;
        bool staticCutoutShown = false;
        QRectF container;           // template: the template's letterboxed area
        double mediaRotationDegrees = 0;
        bool hasUnderView = false;
        bool hasOverView = false;
    };

    explicit VideoPreviewView(std::optional<QString> debugName = std::nullopt, QWidget* parent = nullptr);
    ~VideoPreviewView() override;

    const std::shared_ptr<Feed>& feed() const { return feed_; }
    std::optional<QString> debugName() const { return debugName_; }

    std::optional<ImageFilter::FilterType> filterType() const { return feed_->filterType(); }
    void setFilterType(std::optional<ImageFilter::FilterType> type);
    std::optional<bool> videoPreviewAspectFitForced() const { return _videoPreviewAspectFitForced; }
    void setVideoPreviewAspectFitForced(std::optional<bool> forced);
    std::optional<bool> videoPreviewAspectFit;
    DisplayMethod displayMethod() const { return displayMethod_; }
    void setDisplayMethod(DisplayMethod method);
    const DisplayConfig& displayConfig() const { return displayConfig_; }
    void setDisplayConfig(DisplayConfig config);
    void setNeedsUpdate() { feed_->setNeedsUpdate(); }

    void setup(bool mirror, UIDeviceOrientationWithoutFaceUpDown orientation);
    // Frame entries; called on the sources' queues, never on the main one.
    void showLiveviewPixelBuffer(const QImage& frame) { feed_->showLiveviewPixelBuffer(frame); }
    void showLiveviewImage(const QImage& image, std::function<std::optional<bool>()> mirrorQuery) {
        feed_->showLiveviewImage(image, std::move(mirrorQuery));
    }
    void updateImage(const QImage& image, const std::function<std::optional<bool>()>& mirrorQuery);
    void usingImages(std::optional<bool> mirror);
    void lock(std::optional<QImage> image, bool keepTransform);
    void unlock();
    bool isLocked() const { return locked_; }

    // Layout (main thread).
    void updateLayout(QSizeF size);
    void showTemplate(const Template& t, int mediaIndex);
    void resetCutout();
    void updateCutoutConstraints();
    void setCutoutAspect(QSizeF area);
    void updateCutoutViewCutout();

    // What is shown, for the program's screens and tests.
    QImage image() const { return image_; }
    double imageAlpha() const { return imageAlpha_; }
    bool isMirrored() const { return mirrored_; }
    ContentMode contentMode() const { return contentMode_; }
    std::optional<UIDeviceOrientationWithoutFaceUpDown> lastOrientationOnSetup() const { return lastOrientationOnSetup_; }
    std::optional<QSizeF> lastMediaArea() const { return lastMediaArea_; }
    const Layout& layout() const { return layout_; }
    int layoutPassCount() const { return layoutPasses_; }
    QImage templateUnderImage() const { return under_; }
    QImage templateOverImage() const { return over_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void computeGeometry();
    QString nameForLog() const;
    void renderTemplateLayers(std::vector<LayerContainer> layers, QSizeF size, bool under, quint64 pass);

    std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
    std::optional<QString> debugName_;
    std::optional<UIDeviceOrientationWithoutFaceUpDown> lastOrientationOnSetup_;
    std::optional<bool> _videoPreviewAspectFitForced;
    DisplayMethod displayMethod_ = DisplayMethod::none;
    DisplayConfig displayConfig_ = DisplayConfig::standard();
    bool locked_ = false;
    std::optional<ContentMode> _contentModeBeforeLock;
    std::optional<bool> _transformBeforeLock;
    // The image view.
    QImage image_;
    double imageAlpha_ = 0;
    bool mirrored_ = false;
    ContentMode contentMode_ = ContentMode::scaleToFill;
    // The mask and its hole.
    std::optional<QSizeF> lastMediaArea_;
    bool maskColored_ = false;
    double maskAlpha_ = 1;
    std::shared_ptr<const QImage> staticCutoutImage_;
    // The arrangement of the last pass.
    Layout layout_;
    QSizeF liveSize_;
    std::optional<Template> shownTemplate_;
    int mediaLayerIndex_ = -1;
    QImage under_;
    QImage over_;
    quint64 pass_ = 0;
    int layoutPasses_ = 0;
};

// Which view the built-in camera feeds and who hears the frame sizes.
class CameraLiveViewHelper {
public:
    static CameraLiveViewHelper& shared();
    // The most recently initialised view's feed (any thread).
    std::shared_ptr<LiveViewDelegate> liveViewDelegate() const;
    void setLiveViewDelegate(std::weak_ptr<LiveViewDelegate> delegate);
    // The fed view (main thread) and its feed (any thread).
    VideoPreviewView* videoPreviewView() const;
    std::shared_ptr<VideoPreviewView::Feed> videoPreviewFeed() const;
    // Forgets the fed view (and deletes it when no screen holds it).
    void clearVideoPreviewView();
    // "VPV-" + count; the view has no parent until a screen places it.
    VideoPreviewView* createVideoPreviewView();
    quint64 vpvCount() const;

private:
    CameraLiveViewHelper() = default;
    mutable std::mutex m_;
    std::weak_ptr<LiveViewDelegate> liveViewDelegate_;
    QPointer<VideoPreviewView> view_;
    std::shared_ptr<VideoPreviewView::Feed> feed_;
    // A view this helper made and no screen took is deleted when replaced.
    QPointer<VideoPreviewView> owned_;
    quint64 vpvCount_ = 0;
};

QString rawValue(VideoPreviewView::DisplayMethod method);

}  // namespace tolva
