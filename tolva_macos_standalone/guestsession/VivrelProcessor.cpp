/*
 * Sends a photo to the backend as a job, watches the job's document and puts the finished picture
 * into the guest session. start() uploads, listenToDocId() waits for the finished status, and
 * handleSnapshot(), download() and downloaded() bring the result to the session. The state goes
 * from virginal through uploading, uploaded, listening and downloading to done, or to failed.
 * stop() and allMediaIsFinal() may cut in: they set stopped_ under stateLock, and the later steps
 * look at it before going on. Callbacks hold the processor weakly until the result is handed over,
 * so work for a processor that is gone ends without its completion.
 */
#include "guestsession/VivrelProcessor.h"

#include "backend/APITolvaEvents.h"
#include "backend/VivrelRequests.h"
#include "guestsession/GuestSession.h"
#include "guestsession/GuestSessionActions.h"
#include "guestsession/GuestSessionSeams.h"
#include "model/MediaLayer.h"
#include "services/AppContext.h"
#include "services/ServiceNetworkAccessManager.h"
#include "support/WLog.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/cloud/CollectionReference.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/foundation/Clock.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageWriter>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPainter>
#include <cmath>

namespace tolva {

namespace {

using Kind = VivrelProcessor::State::Kind;

qint64 clockMs() { return platform::Clock::shared().currentDate().toMSecsSinceEpoch(); }

QString secondsSince(qint64 ms) {
    // A negative start gives 0. Otherwise the distance is absolute, so a clock set back does not
    // log a negative time; 1500 ms gives 1.5.
    if (ms < 0) return QStringLiteral("0");
    return QString::number(std::abs(double(clockMs() - ms)) / 1000.0);
}

// Gives VivrelImageResponse, which decodes from an object, the document-based decode() and
// typeName() that fetchDecoded() is used with. A reply that is no object, or that does not decode,
// becomes an error.
struct ImageReply {
    QString docId;
    static QString typeName() { return QStringLiteral("VivrelImageResponse"); }
    static std::optional<ImageReply> decode(const QJsonDocument& doc, QString* error) {
        const auto r = doc.isObject() ? VivrelImageResponse::decode(doc.object()) : std::nullopt;
        if (!r) {
            if (error) *error = QStringLiteral("no docId");
            return std::nullopt;
        }
        return ImageReply{r->docId};
    }
};

// Sends a request whose reply is not read, from the main queue.
void sendIgnoringReply(APITolvaEvents::EndpointCase kind, QJsonObject body) {
    platform::DispatchQueue::main()->async([kind, body] {
        auto& client = APITolvaEvents::shared();
        client.fetch(APITolvaEvents::Endpoint::withRecord(kind, QJsonValue(body)), [&client](const API::Preparation& prep) {
            client.fetchWithoutContent(prep, std::nullopt, [](const std::optional<API::FetcherError>&) {});
        });
    });
}

QString describe(const std::optional<QString>& value) { return value ? *value : QStringLiteral("nil"); }

}  // namespace

// Points two hooks of the session code at this class, so that code can end a processor's work and
// ask whether the server took over. Until this has run, the hooks do not lead here.
void VivrelProcessor::installSeams() {
    GuestSessionSeams::shared().vivrelAllMediaIsFinal = [](const std::shared_ptr<VivrelProcessor>& processor) {
        if (processor) processor->allMediaIsFinal();
    };
    GuestSessionActions::vivrelServerProcessInitiated() = [](const VivrelProcessor& processor) {
        return processor.serverProcessInitiated.load();
    };
}

VivrelProcessor::VivrelProcessor(const std::shared_ptr<GuestSession>& session)
    : queue(platform::DispatchQueue::serial(QStringLiteral("VivrelProcessor"))),
      guestSession(session),
      state_(State::of(Kind::virginal)),
      downloadQueue_(platform::DispatchQueue::serial(QStringLiteral("VivrelProcessor.download"))) {}

VivrelProcessor::~VivrelProcessor() {
    WLog(QStringLiteral("VivrelProcessor DEINIT"));
    removeListener();
}

VivrelProcessor::State VivrelProcessor::currentState() const {
    std::lock_guard held(stateLock);
    return state_;
}

// Takes stateLock itself. Code that must change the state and read stopped_ or docId_ in one step
// locks by hand and writes state_ directly.
void VivrelProcessor::setState(State state) {
    std::lock_guard held(stateLock);
    state_ = std::move(state);
}

void VivrelProcessor::removeListener() {
    std::shared_ptr<platform::cloud::ListenerRegistration> old;
    {
        std::lock_guard lock(listenerMutex_);
        // Moving the listener out leaves the member empty, so repeated calls do nothing. remove()
        // then runs without the lock, and a callback it might set off cannot block on
        // listenerMutex_.
        old = std::move(listener_);
    }
    if (old) old->remove();
}

// Places the photo so that it fills the square, cutting what sticks out, but never enlarges it.
// Were the side 1000, a 3000x2000 photo would have rx 0.33 and ry 0.5, become 1500x1000 and start
// at x -250, losing 250 on both sides. A 2000x3000 photo would become 1000x1500 at x 0 and lose
// its bottom 500.
QRectF VivrelProcessor::drawRect(const QSizeF& photo) {
    const double T = canvasSide;
    const double w = photo.width(), h = photo.height();
    QSizeF size = photo;
    if (w > 0 && h > 0 && !(T > w && T > h)) {
        const double rx = T / w, ry = T / h;
        const QSizeF candidate = rx <= ry ? QSizeF(w * ry, T) : QSizeF(T, h * rx);
        // A candidate larger than the photo is dropped and the photo keeps its own size. That
        // happens when just one side reaches the canvas: with a side of 1000, 1200x800 would have
        // to grow to 1500x1000.
        if (candidate.width() <= w && candidate.height() <= h) size = candidate;
    }
    // Only a landscape photo is centred across; a portrait or square one starts at the left edge.
    // The top edge is 0 in either case.
    const double x = h < w ? (T - size.width()) / 2 : 0;
    return QRectF(QPointF(x, 0), size);
}

QImage VivrelProcessor::renderCanvas(const QImage& photo) {
    QImage canvas(canvasSide, canvasSide, QImage::Format_RGB32);
    // A new QImage has undefined pixels, and a photo smaller than the canvas leaves part of it
    // uncovered, so the black must be laid down first.
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(drawRect(photo.size()), photo);
    // The painter has to let go of the image before it is returned.
    painter.end();
    return canvas;
}

std::optional<QString> VivrelProcessor::encodedCanvas(const QImage& photo) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    if (!writer.write(renderCanvas(photo))) return std::nullopt;
    return QString::fromLatin1(bytes.toBase64());
}

// Returns width and height in pixels, not a reduced ratio. The first media layer decides, its size
// being a fraction of the template: 0.5 by 0.25 of 1200x1800 gives 600 and 450. With no media
// layer, or one without a size, the template's own size is used.
QList<qint64> VivrelProcessor::aspectRatio(const Template& t) {
    QSizeF size = t.sizePixels;
    for (const LayerContainer& layer : t.layers()) {
        if (const auto* media = layer.as<MediaLayer>()) {
            if (media->size) size = QSizeF(media->size->width() * t.sizePixels.width(), media->size->height() * t.sizePixels.height());
            break;
        }
    }
    return {qint64(std::round(size.width())), qint64(std::round(size.height()))};
}

// Decides whether a result may be loaded from an address. https passes for any host; plain http
// passes only for a loopback host that matches a configured backend.
bool VivrelProcessor::isAllowedResultAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    // http only from the configured service on loopback.
    const QHostAddress host(url.host());
    if (!host.isLoopback()) return false;
    auto& client = APITolvaEvents::shared();
    for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging}) {
        const QUrl base(client.baseAddresses(env).backendApi);
        // Scheme, host and port must all match. An http address without a port counts as port 80,
        // so it equals one that spells 80 out.
        if (base.scheme() == url.scheme() && base.host() == url.host() && base.port(80) == url.port(80)) return true;
    }
    return false;
}

void VivrelProcessor::sendCancel(const QString& docId) {
    sendIgnoringReply(APITolvaEvents::EndpointCase::vivrelCancel, VivrelCancelRequest{docId}.encode());
}

// Renders and encodes the photo on the calling thread, then sends the request from the main queue.
// The completion gets true when there is a job id to listen to, or when the work was stopped
// meanwhile. The processor must be owned by a shared_ptr, since the callbacks reach it through
// weak_from_this().
void VivrelProcessor::start(const QImage& image, const Template& sessionTemplate, const std::shared_ptr<GuestSession>& session,
                            const QString& tenantId, const QString& galleryId, const QString& eventId, const QString& filterName,
                            VivrelPersonType personType, const QString& sourceFilename, const QString& sourceShutterDate,
                            std::function<void(bool)> completion) {
    setState(State::of(Kind::uploading));
    const auto encoded = encodedCanvas(image);
    // The clock starts after the encoding, so the logged times cover the upload and the wait but
    // not the rendering.
    startMs_ = clockMs();
    VivrelImageRequest request;
    request.guestSessionUuid = session ? session->guestSessionUuid : QString();
    request.tenantId = tenantId;
    request.galleryId = galleryId;
    request.aspectRatio = aspectRatio(sessionTemplate);
    request.eventId = eventId;
    request.filterName = filterName;
    request.image = encoded.value_or(QString());
    request.personType = personType;
    request.templateId = sessionTemplate.id.value_or(QString());
    request.sourceFilename = sourceFilename + QStringLiteral(".jpg");
    request.sourceShutterDate = sourceShutterDate;
    const QJsonObject body = request.encode();

    std::weak_ptr<VivrelProcessor> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, body, completion] {
        auto& client = APITolvaEvents::shared();
        auto answered = [weak, completion](const std::optional<ImageReply>& reply, const std::optional<API::FetcherError>& error) {
            const auto self = weak.lock();
            if (!self) return;
            if (error && !reply) {
                WLog("VivrelProcessor: ERROR on request - " + description(*error));
                self->setState(State::of(Kind::failed));
                return completion(false);
            }
            // The new state, the look at stopped_ and the storing of the id happen under one lock.
            // So either stop() finds the id and cancels the job, or this code sees stopped_ and
            // cancels it; the job is not left running between the two.
            std::unique_lock held(self->stateLock);
            self->state_ = State::of(Kind::uploaded);
            if (self->stopped_) {
                held.unlock();
                if (reply) sendCancel(reply->docId);
                return completion(true);
            }
            // A reply that is missing without an error leaves no id, and the completion then gets
            // false.
            self->docId_ = reply ? std::optional<QString>(reply->docId) : std::nullopt;
            const bool hasId = self->docId_.has_value();
            held.unlock();
            completion(hasId);
        };
        client.fetch(APITolvaEvents::Endpoint::withRecord(APITolvaEvents::EndpointCase::vivrelImage, QJsonValue(body)),
                     [&client, answered](const API::Preparation& prep) { client.fetchDecoded<ImageReply>(prep, std::nullopt, answered); });
    });
}

// Starts watching the job's document on the processor's queue. It needs a finished upload; the
// completion gets false if the state is another one or if there is no id or database, and true if
// the work was stopped.
void VivrelProcessor::listenToDocId(std::function<void(VivrelWait, VivrelJobStatus)> statusChanged, std::function<void(bool)> completion) {
    std::weak_ptr<VivrelProcessor> weak = weak_from_this();
    queue->async([weak, statusChanged, completion] {
        const auto self = weak.lock();
        if (!self) return;
        // Shared by the snapshots of this one call, so that only the first finished one starts a
        // download. It is used on the serial queue alone and needs no lock.
        auto fetchStarted = std::make_shared<bool>(false);
        self->removeListener();
        std::unique_lock held(self->stateLock);
        if (self->stopped_) {
            held.unlock();
            return completion(true);
        }
        if (self->state_.kind != Kind::uploaded) {
            held.unlock();
            WLog(QStringLiteral("VivrelProcessor: ERROR - cannot call listenToDocId() if state isn't .uploaded"));
            return completion(false);
        }
        // Leaving uploaded under the same lock as the check makes a second call fail instead of
        // watching the same job twice.
        self->state_ = State::listening(std::nullopt);
        const std::optional<QString> docId = self->docId_;
        held.unlock();
        if (!docId) return completion(false);

        const auto database = AppContext::current().database();
        if (!database) return completion(false);
        auto registration = database->collection(QStringLiteral("vivrel"))
                                .document(*docId)
                                .addSnapshotListener([weak, fetchStarted, statusChanged, completion](
                                                         const std::optional<platform::cloud::DocumentSnapshot>& snapshot,
                                                         const std::optional<platform::Error>&) {
                                    const auto self = weak.lock();
                                    if (!self) return;
                                    // Stays empty for an error, a deleted document or one that
                                    // cannot be decoded; handleSnapshot() treats all three as
                                    // failure.
                                    std::optional<VivrelJobDoc> doc;
                                    if (snapshot && snapshot->exists()) doc = VivrelJobDoc::decode(snapshot->data());
                                    // The step to the serial queue makes snapshots run one after
                                    // the other, whatever thread the database calls from.
                                    self->queue->async([weak, doc, fetchStarted, statusChanged, completion] {
                                        if (const auto self = weak.lock()) self->handleSnapshot(doc, fetchStarted, statusChanged, completion);
                                    });
                                });
        std::lock_guard lock(self->listenerMutex_);
        self->listener_ = std::move(registration);
    });
}

// Handles one snapshot on the queue. A status other than finished is passed on and the next
// snapshot awaited; finished ends the listening and leads to the download.
void VivrelProcessor::handleSnapshot(const std::optional<VivrelJobDoc>& doc, const std::shared_ptr<bool>& fetchStarted,
                                     const std::function<void(VivrelWait, VivrelJobStatus)>& statusChanged,
                                     const std::function<void(bool)>& completion) {
    // Removing the listener does not recall snapshots already waiting on the queue, so those are
    // dropped here.
    if (*fetchStarted) return;
    if (!doc) {
        setState(State::of(Kind::failed));
        removeListener();
        return completion(false);
    }
    WLog("VivrelProcessor listenToDocId: status=" + rawValue(doc->status) + ", wait=" + rawValue(doc->wait) +
         ", time=" + secondsSince(startMs_) + "s");
    setState(State::listening(doc));
    if (doc->status != VivrelJobStatus::finished) return statusChanged(doc->wait, doc->status);

    statusChanged(VivrelWait::short_, VivrelJobStatus::finished);
    *fetchStarted = true;
    removeListener();
    // Reading stopped_ together with the change of state means a stop that came earlier ends the
    // work here. One that comes later is noticed in downloaded().
    std::unique_lock held(stateLock);
    state_ = State::of(Kind::downloading);
    const bool stopped = stopped_;
    held.unlock();
    if (stopped) return completion(false);

    // Strict parsing turns a malformed address into an invalid QUrl, which
    // isAllowedResultAddress() refuses.
    const QUrl url = doc->imageUrl ? QUrl(*doc->imageUrl, QUrl::StrictMode) : QUrl();
    if (!doc->imageUrl || !isAllowedResultAddress(url)) {
        WLog("VivrelProcessor listenToDocId: ERROR, no imageUrl, or could not make URL obj. imageUrl=" + describe(doc->imageUrl));
        setState(State::of(Kind::failed));
        return completion(false);
    }
    downloadStartMs_ = clockMs();
    download(url, completion);
}

void VivrelProcessor::download(const QUrl& url, std::function<void(bool)> completion) {
    std::weak_ptr<VivrelProcessor> weak = weak_from_this();
    const auto onQueue = downloadQueue_;
    // The manager is created on the download queue because it must be used from the thread it
    // lives in. The lambdas hold the queue, so it outlives the processor until the reply is
    // finished.
    onQueue->async([weak, url, completion, onQueue] {
        auto* manager = new ServiceNetworkAccessManager();
        QNetworkRequest request(url);
        request.setTransferTimeout(downloadTimeoutSeconds * 1000);
        // Redirects are not followed, since the target would not have gone through
        // isAllowedResultAddress(). A redirect reply then fails the check for status 200.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager->get(request);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
            // The total is -1 when the server gives no length, so the bytes received are checked
            // as well. abort() still emits finished, which reports the error and cleans up.
            if (received > maxResultBytes || total > maxResultBytes) reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, manager, [weak, reply, manager, completion, onQueue] {
            std::optional<QByteArray> bytes;
            std::optional<QString> error;
            if (reply->error() == QNetworkReply::NoError && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                bytes = reply->read(maxResultBytes + 1);
            else
                error = reply->errorString();
            if (bytes && bytes->size() > maxResultBytes) bytes.reset(), error = QStringLiteral("more than 20 MB");
            // The reply is a child of the manager and goes with it. Deletion is deferred because
            // this code still runs inside the reply's signal.
            manager->deleteLater();
            if (const auto self = weak.lock()) self->downloaded(bytes, error, completion);
        });
    });
}

// Turns the loaded bytes into a JPEG and hands it to the session on the main queue. The completion
// gets false when the work was stopped, the bytes are no image or the session no longer takes the
// result.
void VivrelProcessor::downloaded(std::optional<QByteArray> bytes, std::optional<QString> error, std::function<void(bool)> completion) {
    std::unique_lock held(stateLock);
    const bool stopped = stopped_;
    held.unlock();
    if (stopped) return completion(false);

    QImage image;
    QByteArray jpeg;
    if (bytes) image = QImage::fromData(*bytes);
    if (!image.isNull()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(80);
        if (!writer.write(image)) jpeg.clear();
        // The picture is read back from the new JPEG, so the size passed on belongs to the very
        // bytes the session gets, and a JPEG that cannot be read counts as a failure.
        image = QImage::fromData(jpeg, "JPEG");
    }
    if (jpeg.isEmpty() || image.isNull()) {
        WLog("VivrelProcessor ERROR: could not download, or could not make image from data. Data.count=" +
             (bytes ? QString::number(bytes->size()) : QStringLiteral("nil")) + ". Error = " + describe(error));
        setState(State::of(Kind::failed));
        return completion(false);
    }

    const std::shared_ptr<GuestSession> session = guestSession.lock();
    const auto self = shared_from_this();
    // The session may have ended or been given another processor during the download; a late
    // result must not land in it.
    if (!session || session->vivrelProcessor != self) return completion(false);
    const auto sessionState = session->state.load();
    // Media is accepted only in these two session states; in another one the result is dropped.
    if (sessionState != GuestSession::State::virginal && sessionState != GuestSession::State::readyForMedia) return completion(false);

    const QSizeF size = image.size();
    // From here the processor and the session are held strongly, so both last until the session
    // has reported the file and the state is done.
    platform::DispatchQueue::main()->async([self, session, jpeg, size, completion] {
        session->mediaProduced(GuestSession::MediaData{jpeg, MimeType::jpg}, std::nullopt, size, std::nullopt, MimeType::jpg, false,
                               std::nullopt, [self, completion](GuestSessionFile::Ptr file, std::optional<QImage>) {
                                   WLog("VivrelProcessor listenToDocId: .done, timeDownload=" + secondsSince(self->downloadStartMs_) +
                                        "s, timeTotal=" + secondsSince(self->startMs_) + "s");
                                   if (file) {
                                       // Both flags are set before the completion, so code that
                                       // goes on from there finds them on the file.
                                       file->uploadCreated = true;
                                       file->doNotSaveToCameraRoll = true;
                                   }
                                   self->setState(State::of(Kind::done));
                                   completion(true);
                               });
    });
}

// Ends the work and cancels the job. If the upload is still unanswered there is no id yet; the
// answer in start() then sees stopped_ and sends the cancel.
void VivrelProcessor::stop() {
    removeListener();
    std::unique_lock held(stateLock);
    stopped_ = true;
    const std::optional<QString> docId = docId_;
    held.unlock();
    if (docId) sendCancel(*docId);
    setState(State::of(Kind::done));
}

// Ends the local work as stop() does, but leaves a job that is listening or downloading to the
// server, with the guest's send target, instead of cancelling it.
void VivrelProcessor::allMediaIsFinal() {
    removeListener();
    std::unique_lock held(stateLock);
    stopped_ = true;
    const Kind kind = state_.kind;
    const std::optional<QString> docId = docId_;
    held.unlock();
    // In the other states nothing is handed over. An upload still under way is cancelled by
    // start() when its answer comes, because stopped_ is set.
    if (kind != Kind::listening && kind != Kind::downloading) return;
    WLog(QStringLiteral("VivrelProcessor allMediaIsFinal(): SERVER PROCESS CASE"));
    VivrelProcessRequest request;
    if (const auto target = GuestSessionUploads::currentSendTarget()) {
        // A target with an @ goes out as email, another one as phone number; without a target both
        // fields stay unset.
        if (target->contains('@')) request.email = target;
        else request.phoneNumber = target;
    }
    if (!docId) return;
    request.docId = *docId;
    // Set before the request goes out and reached only with an id, so the hook from installSeams()
    // reports true just when a request is being sent.
    serverProcessInitiated = true;
    sendIgnoringReply(APITolvaEvents::EndpointCase::vivrelProcess, request.encode());
}

}  // namespace tolva
