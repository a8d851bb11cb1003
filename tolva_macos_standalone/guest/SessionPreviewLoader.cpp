/*
 * Puts a session's picture into a preview widget. The session's state is copied out under its
 * semaphore, then either the latest preview or a newly generated collage is passed to show() on
 * the main queue. There the old picture is swapped for a new one and the callback runs. The target
 * is held weakly all the way, because the widget may be destroyed while a collage is being made.
 */
#include "guest/SessionPreviewLoader.h"

#include "guestsession/GuestSession.h"
#include "operator/ViewFactory.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Geometry.h"
#include "support/WLog.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace tolva {

namespace {

constexpr int mediaViewTag = 100;

// A picture drawn aspect-fit into its own bounds.
class PreviewPicture : public QWidget {
public:
    PreviewPicture(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Read from image_, since the parameter has already been moved from.
        setProperty("contentSize", image_.size());
        // A child widget does not follow its parent's size by itself, so the parent's resize
        // events are watched. The parent must not be null.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(platform::ui::placeContent(QSizeF(image_.size()), QRectF(rect()), platform::ui::ContentMode::aspectFit),
                    image_);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // The event is only observed; the parent still handles its own resize.
        return false;
    }

private:
    QImage image_;
};

// Without a usable image the callback gets null and a picture shown earlier stays in place. A
// missing image is logged, a null one is not.
void show(QPointer<QWidget> into, const std::optional<QImage>& image, const std::function<void(QWidget*)>& done) {
    if (!into || !image || image->isNull()) {
        if (!image) WLog(QStringLiteral("GuestSession loadPreview: nothing to show"));
        if (done) done(nullptr);
        return;
    }
    if (QWidget* old = viewWithTag(into, mediaViewTag)) {
        // deleteLater waits for the event loop, so the old picture is hidden at once to keep it
        // from showing around the new one.
        old->hide();
        old->deleteLater();
    }
    auto* picture = new PreviewPicture(*image, into);
    setViewTag(picture, mediaViewTag);
    picture->show();
    if (done) done(picture);
}

}  // namespace

void loadSessionPreview(const std::shared_ptr<GuestSession>& session, QWidget* into, bool fullsizeCollage,
                        std::function<void(QWidget* content)> done) {
    QPointer<QWidget> target(into);
    // Only a warning: loading goes on, and the picture follows a later resize of the view.
    if (into && into->rect().isEmpty())
        WLog(QStringLiteral("GuestSession loadPreview: WARNING, previewView.bounds is ZERO, preview loading will fail"));
    std::optional<QImage> latest;
    std::optional<Template> collageTemplate;
    if (session) {
        // The semaphore is held only while copying, not while the collage is made.
        session->semaphore.wait();
        if (!session->previews.isEmpty()) latest = session->previews.last().first;
        if (session->captureType == EventSettings::CaptureType::photo && !session->filesToUpload.empty())
            collageTemplate = session->sessionTemplate;
        session->semaphore.signal();
    }
    if (!collageTemplate || !fullsizeCollage) {
        // Queued even though the picture is at hand, so the callback arrives through the main
        // queue on both paths.
        platform::DispatchQueue::main()->async([target, latest, done] { show(target, latest, done); });
        return;
    }
    session->generateCollageAsync(*collageTemplate, {}, false, [target, latest, done](std::optional<QImage> collage) {
        // Widgets may be touched only on the main thread. When no collage comes back, the latest
        // preview takes its place.
        platform::DispatchQueue::main()->async([target, image = collage ? collage : latest, done] { show(target, image, done); });
    });
}

}  // namespace tolva
