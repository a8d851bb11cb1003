/*
 * Vets a medium chosen from the cloud gallery and turns it into print data, a preview, share items
 * or a queued send. make() checks the identifiers before anything is built; printing, previewing
 * and sharing then start from download() and continue in its callback, which carries no URL when
 * there is no file. A single picture needs one more step, a read of the session's database
 * document, before it can be scaled for print. Sending fetches no file and passes identifiers on.
 * The callbacks hold copies, a shared pointer or a guarded view pointer, because the object or
 * widget that started them may be gone when they run.
 */
#include "guest/RemoteSession.h"

#include "assets/RemoteMediaDownloadManager.h"
#include "guest/PickerSession.h"
#include "guest/PreviewLoader.h"
#include "guestsession/DataItemSource.h"
#include "model/DecodingError.h"
#include "model/Session.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/foundation/DispatchQueue.h"
#include "services/GoogleEnvSwitcher.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>

namespace tolva {

namespace {

// An id that is one path segment of a document path.
bool isOneSegment(const QString& id) {
    // No slash can pass, so an id can't add segments to the document path built in printSingle().
    // The empty string fails too, since at least one character is required.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return form.match(id).hasMatch();
}

}  // namespace

std::shared_ptr<RemoteSession> RemoteSession::make(const Event& event, const MediaFromJSON& media,
                                                   const std::optional<QByteArray>& data) {
    // An absent content type and one that matches no known type both end up as no value, and both
    // are refused below.
    const std::optional<MimeType> type =
        media.contentType ? fromRawValue(platform::RawTag<MimeType>{}, *media.contentType) : std::nullopt;
    if (!type || !media.sessionId || !isOneSegment(*media.sessionId)) return nullptr;
    if (!event.tenantId || !event.galleryId) return nullptr;
    // Only an id that is present and different is refused. A medium that names no tenant or
    // gallery still gets through here, but printSingle() later needs both and completes without
    // print data if one is absent.
    if ((media.tenantId && *media.tenantId != *event.tenantId) || (media.galleryId && *media.galleryId != *event.galleryId)) {
        WLog("RemoteSession: refusing a medium of another gallery");
        return nullptr;
    }
    auto session = std::make_shared<RemoteSession>(event, media, *type);
    // Storing the data is best effort: without a local path, or if the file can't be opened, the
    // session is still returned.
    if (data) {
        if (const auto local = RemoteMediaDownloadManager::shared().useGallery(media, *event.galleryId, false)) {
            QFile file(local->toLocalFile());
            if (file.open(QIODevice::WriteOnly)) file.write(*data);
        }
    }
    return session;
}

namespace {

// The guest's page in the web gallery: ".../of/<tenant>/<gallery>/s/<session>".
std::optional<QString> sessionPage(const Event& event, const std::optional<QString>& sessionId) {
    // Each id is percent-encoded on its own, so a character such as a slash stays inside its
    // segment: "a/b" becomes "a%2Fb". If one of the three ids is absent there is no page.
    if (!event.tenantId || !event.galleryId || !sessionId) return std::nullopt;
    const auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const QUrl base = webSiteURL(GoogleEnvSwitcher::Site::guestGallery, GoogleEnvSwitcher::shared().env());
    return base.toString() + QStringLiteral("/of/") + encoded(*event.tenantId) + '/' + encoded(*event.galleryId) + QStringLiteral("/s/") +
           encoded(*sessionId);
}

}  // namespace

// The order matters here. The base class is initialised first, while the parameter still holds its
// values; then the parameter is moved into the member. sessionId must therefore read this->media,
// and media must stay declared before sessionId in the class.
RemoteSession::RemoteSession(Event event, MediaFromJSON media, MimeType mimeType)
    : GalleryMediumProducer(event, mimeType, media.isCollage.value_or(false), sessionPage(event, media.sessionId)),
      media(std::move(media)),
      sessionId(this->media.sessionId) {}

// Looks in the template cache and loads nothing, so a template that is not cached yet counts as
// none.
std::optional<Template> RemoteSession::producerTemplate() const {
    if (!media.templateId || !Template::cache().contains(*media.templateId)) return std::nullopt;
    return Template::cache().value(*media.templateId);
}

// Without a gallery id the completion runs at once, before this call returns, so callers must not
// count on it coming later. make() rules this case out, but the public constructor doesn't.
void RemoteSession::download(std::function<void(std::optional<QUrl>)> completion) const {
    if (!event.galleryId) return completion(std::nullopt);
    RemoteMediaDownloadManager::shared().download(media, *event.galleryId, false, std::move(completion));
}

// The object must be owned by a shared pointer, because shared_from_this() keeps it alive until
// the download has called back.
void RemoteSession::generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                                      std::optional<platform::Image> qrCode, PrintDataCompletion completion) {
    auto self = std::static_pointer_cast<RemoteSession>(shared_from_this());
    download([self, insets, printer, qrCode, completion](std::optional<QUrl> file) {
        QImage image;
        if (file) image = QImage(file->toLocalFile());
        // A missing file and one that can't be decoded as a picture end the same way, with no
        // print data. Past this point the width and height are above zero, which the divisions in
        // printSingle() rely on.
        if (image.isNull()) {
            if (completion) completion(std::nullopt, false);
            return;
        }
        // A collage is laid out straight from the file, with its template id and at scale 1.0. A
        // single picture has to look up its recorded size first.
        if (self->isCollage())
            return makeGalleryPrintData(image, true, self->media.templateId, 1.0, insets, printer, qrCode, completion);
        self->printSingle(image, insets, qrCode, completion);
    });
}

void RemoteSession::printSingle(const QImage& image, std::optional<Insets> insets, std::optional<platform::Image> qrCode,
                                PrintDataCompletion completion) {
    const auto db = Session::database();
    // make() checks the form of the session id only, so the tenant and gallery ids are checked
    // here before they become part of a path.
    if (!media.tenantId || !media.galleryId || !sessionId || !db || !isOneSegment(*media.tenantId) ||
        !isOneSegment(*media.galleryId)) {
        if (completion) completion(std::nullopt, false);
        return;
    }
    const QString path = QStringLiteral("tenants-v1/") + *media.tenantId + QStringLiteral("/galleries/") + *media.galleryId +
                         QStringLiteral("/sessions/") + *sessionId;
    const std::optional<QString> templateId = media.templateId;
    // The lambda captures copies instead of this, so the answer can be handled even if the session
    // object is gone by then.
    db->document(path).getDocument([image, templateId, insets, qrCode, completion](const auto& snapshot, const auto&) {
        platform::DispatchQueue::main()->async([=] {
            std::optional<Session> session;
            if (snapshot && snapshot->exists()) {
                // A document that can't be decoded is treated like a missing one: session stays
                // empty, nothing is kept below, and the completion gets no print data.
                try {
                    session = Session::decode(snapshot->data());
                } catch (const DecodingError&) {
                }
            }
            std::vector<SessionMediaObject> kept;
            if (session && session->mediaObjects)
                for (const SessionMediaObject& object : *session->mediaObjects)
                    if (object.templateId == templateId && object.isCollage) kept.push_back(object);
            if (kept.empty()) {
                if (completion) completion(std::nullopt, false);
                return;
            }
            // The smaller ratio wins, so the scaled picture exceeds the recorded size in neither
            // direction. For example, a 2000 by 3000 picture recorded as 1000 by 1200 gives
            // min(0.5, 0.4) = 0.4. Without a recorded width and height the scale stays 1.0.
            double scale = 1.0;
            if (kept.front().width && kept.front().height)
                scale = std::min(double(*kept.front().width) / image.width(), double(*kept.front().height) / image.height());
            makeGalleryPrintData(image, false, std::nullopt, scale, insets, nullptr, qrCode, completion);
        });
    });
}

void RemoteSession::loadPreview(QWidget* into, bool, std::function<void(QWidget* content)> done) {
    // The view may be destroyed while the download runs; the guarded pointer then reads as null
    // and done gets no content.
    QPointer<QWidget> view(into);
    const MimeType type = mimeType;
    download([view, type, done = std::move(done)](std::optional<QUrl> file) {
        if (!view || !file) {
            if (done) done(nullptr);
            return;
        }
        std::optional<QImage> image;
        // A movie is not decoded as a picture; it reaches the preview through its URL alone.
        if (type != MimeType::mp4) image = QImage(file->toLocalFile());
        PreviewLoader::loadPreview(view, type, image, file, true,
                                   [done](QWidget* content, PreviewLoader::Player player, PreviewLoader::Looper looper) {
                                       // The player and looper are handed over as shared pointers.
                                       // Without an owner tied to the view they could be released
                                       // when this lambda returns, and the movie would stop.
                                       PreviewLoader::keepWithView(content, std::move(player), std::move(looper));
                                       if (done) done(content);
                                   });
    });
}

void RemoteSession::sendToGuest(QStringList emails, std::optional<QString> phoneNumber,
                                std::function<void(SMSFailureReason, QString)> showAlertBlock) {
    queueGallerySend("RemoteSession", event, sessionId, remoteSessionUuid, std::move(emails), std::move(phoneNumber),
                     std::move(showAlertBlock));
}

void RemoteSession::makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) {
    const MimeType type = mimeType;
    download([type, completion = std::move(completion)](std::optional<QUrl> file) {
        // A failed download still completes, with an empty list, so the caller always hears back.
        std::vector<std::shared_ptr<DataItemSource>> items;
        if (file) items.push_back(std::make_shared<DataItemSource>(std::nullopt, file, typeIdentifier(type)));
        if (completion) completion(items);
    });
}

}  // namespace tolva
