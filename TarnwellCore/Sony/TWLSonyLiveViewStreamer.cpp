/*
 * Runs an endless HTTP GET and turns its bytes into frames for a delegate. create() posts the
 * start to the stream queue, where each arrival goes through receive() into the packet reader, and
 * a wanted image goes on to a global queue to become a frame. Focus areas come in packets of their
 * own and are kept for the images that follow. The reader, the network objects and failed_ belong
 * to the stream queue; the delegate has a lock and the decoding flag is atomic, because other
 * threads use them.
 */
#include "TarnwellCore/Sony/TWLSonyLiveViewStreamer.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewFrame.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/URLError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace TarnwellCore {

std::shared_ptr<TWLSonyLiveViewStreamer> TWLSonyLiveViewStreamer::create(const QUrl& url, bool decodeImages) {
    // The constructor is private, so make_shared cannot reach it. start() has to come after it,
    // since weak_from_this() is empty until a shared_ptr owns the object.
    std::shared_ptr<TWLSonyLiveViewStreamer> streamer(new TWLSonyLiveViewStreamer(url, decodeImages));
    streamer->start();
    return streamer;
}

TWLSonyLiveViewStreamer::TWLSonyLiveViewStreamer(const QUrl& url, bool decodeImages)
    : url_(url),
      streamQueue_(platform::DispatchQueue::serial(QStringLiteral("com.tarnwell.TarnwellCore.sony.live-view-stream"))),
      decodeImages_(decodeImages) {}

TWLSonyLiveViewStreamer::~TWLSonyLiveViewStreamer() {
    // The network objects belong to the stream queue's thread; released
    // there from one of their own signals, they go later.
    QNetworkAccessManager* session = session_;
    QNetworkReply* task = streamTask_;
    if (!session && !task) return;
    const bool inPlace = streamQueue_->isCurrent();
    streamQueue_->sync([session, task, inPlace] {
        // The reply goes before the manager, which is its parent and would otherwise delete it
        // first.
        if (task) {
            QObject::disconnect(task, nullptr, nullptr, nullptr);
            task->abort();
            if (inPlace)
                task->deleteLater();
            else
                delete task;
        }
        if (session) {
            if (inPlace)
                session->deleteLater();
            else
                delete session;
        }
    });
}

void TWLSonyLiveViewStreamer::setDelegate(std::weak_ptr<TWLSonyLiveViewStreamerDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    delegate_ = std::move(delegate);
}

// The strong pointer keeps the delegate alive during the call made on it. The lock is released
// before that call, so a callback may use setDelegate().
std::shared_ptr<TWLSonyLiveViewStreamerDelegate> TWLSonyLiveViewStreamer::delegate() const {
    std::lock_guard lock(delegateLock_);
    return delegate_.lock();
}

// receive() reads the flag once per image, so a change applies from the next image it passes on.
void TWLSonyLiveViewStreamer::noteUpdatedWantsImageDecoding(bool decode) { decodeImages_ = decode; }

void TWLSonyLiveViewStreamer::start() {
    std::weak_ptr<TWLSonyLiveViewStreamer> weak = weak_from_this();
    // The weak pointer keeps queued work from prolonging the streamer's life. The manager is
    // created inside the block so that it and its reply belong to the stream queue's thread.
    streamQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->session_) return;
        self->session_ = new QNetworkAccessManager();
        QNetworkRequest request(self->url_);
        // A live stream must be neither answered from a cache nor stored in one.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = self->session_->get(request);
        self->streamTask_ = reply;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak, reply] {
            auto self = weak.lock();
            if (!self || reply != self->streamTask_) return;
            self->receive(reply->readAll());
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
            if (auto self = weak.lock()) self->finished(reply);
        });
    });
}

// Returns before the work is done, and a frame already on the global queue can still reach the
// delegate afterwards. No error is reported.
void TWLSonyLiveViewStreamer::stop() {
    std::weak_ptr<TWLSonyLiveViewStreamer> weak = weak_from_this();
    streamQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The pointer is emptied and the signals are cut before abort(), which emits finished(); a
        // deliberate stop must not pass for a stream that ended.
        if (QNetworkReply* task = std::exchange(self->streamTask_, nullptr)) {
            QObject::disconnect(task, nullptr, nullptr, nullptr);
            task->abort();
            task->deleteLater();
        }
        if (QNetworkAccessManager* session = std::exchange(self->session_, nullptr)) session->deleteLater();
        self->reader_.clear();
    });
}

void TWLSonyLiveViewStreamer::receive(const QByteArray& bytes) {
    if (failed_) return;
    reader_.append(bytes);
    if (reader_.bufferedLength() > TWLSonyLiveViewPacketReader::maximumBufferedLength)
        return fail(TWLError::errorWithTWLErrorCode(TWLErrorCode::GenericProtocolFailure,
                                                    QStringLiteral("Live view stream is not being read")));
    // Further packets stay buffered until the next arrival; skipping overtaken images is what
    // keeps that backlog small.
    auto packet = reader_.next();
    if (!packet) return;
    if (packet->type == 2) {
        // A malformed or empty record list clears the kept areas, so old focus frames are not
        // drawn on new images.
        afAreasToDeliver_ = TWLSonyLiveViewPacketReader::afAreasOf(*packet).value_or(QList<TWLSonyLiveViewAFArea>());
        return;
    }
    if (packet->type != 1) return;
    auto owner = delegate();
    // Asked before any decoding, so an unwanted image costs little. Its packet is already consumed
    // and is not offered again.
    if (!owner || !owner->streamShouldProcessFrame(*this)) return;
    std::weak_ptr<TWLSonyLiveViewStreamer> weak = weak_from_this();
    // Payload, areas and flag are copied here, on the stream queue, because the block must not
    // read the members that belong to it.
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInteractive)
        ->async([weak, payload = packet->payload, areas = afAreasToDeliver_, decode = decodeImages_.load()] {
            auto frame = TWLSonyLiveViewFrame::create(payload, decode, areas);
            auto self = weak.lock();
            if (!frame || !self) return;
            if (auto owner = self->delegate()) owner->streamDidReceiveFrame(*self, frame);
        });
}

void TWLSonyLiveViewStreamer::finished(QNetworkReply* reply) {
    if (reply != streamTask_) return;
    const auto networkError = reply->error();
    if (networkError == QNetworkReply::OperationCanceledError) return;
    if (networkError != QNetworkReply::NoError) {
        TWL_LOG_ERROR(QStringLiteral("Session completed with error: %1").arg(reply->errorString()));
        return fail(platform::urlErrorForNetworkReplyError(int(networkError), reply->errorString()));
    }
    // A stream that ends by itself brings no more frames.
    TWL_LOG_ERROR(QStringLiteral("Session completed without error: the live view stream ended"));
    fail(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected, QStringLiteral("The live view stream ended")));
}

// failed_ is set first and not reset, so one stream reports at most one error and receive()
// ignores later bytes. The delegate is told last, on this same queue, when the connection and the
// buffer are already given up.
void TWLSonyLiveViewStreamer::fail(const platform::Error& error) {
    if (failed_) return;
    failed_ = true;
    if (QNetworkReply* task = std::exchange(streamTask_, nullptr)) {
        QObject::disconnect(task, nullptr, nullptr, nullptr);
        task->abort();
        // This can run inside one of the reply's own signals, where deleting it at once would
        // destroy the sender.
        task->deleteLater();
    }
    if (QNetworkAccessManager* session = std::exchange(session_, nullptr)) session->deleteLater();
    reader_.clear();
    if (auto owner = delegate()) owner->streamDidFailWithError(*this, error);
}

}  // namespace TarnwellCore
