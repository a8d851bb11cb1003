#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLWorkerThread.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <atomic>
#include <deque>
#include <mutex>

namespace TarnwellCore {

namespace {

struct Job {
    QNetworkRequest request;
    TWLSerialHTTPFileStreamer::PreflightBlock preflight;
    platform::DispatchQueuePtr preflightQueue;
    TWLSerialHTTPFileStreamer::HeadersBlock headers;
    platform::DispatchQueuePtr headersQueue;
    TWLSerialHTTPFileStreamer::ChunkBlock chunk;
    platform::DispatchQueuePtr deliveryQueue;
    TWLSerialHTTPFileStreamer::CompleteBlock complete;
    platform::DispatchQueuePtr completeQueue;
};

// The state of the download that runs; touched only on the worker thread.
struct Running {
    Job job;
    QVariant context;
    std::optional<QVariantMap> responseHeaders;
    std::optional<platform::Error> downloadError;
    QByteArray buffer;
    QPointer<QNetworkReply> reply;
    bool responseSeen = false;
    bool finishing = false;
    // Set on the delivery queue once a chunk block answered Cancel: chunks
    // already queued behind it are not handed over.
    std::atomic<bool> cancelled{false};
};

}  // namespace

// Lives on the "http-streaming" thread; runs the FIFO of downloads.
class TWLSerialHTTPFileStreamer::Worker : public QObject {
public:
    Worker() = default;
    ~Worker() override {
        {
            // Chunk blocks still queued elsewhere no longer reach this worker.
            std::lock_guard guard(life_->mutex);
            life_->gone = true;
        }
        thread_.end([this] {
            if (running_ && running_->reply) running_->reply->abort();
            delete manager_;
            manager_ = nullptr;
        });
    }

    // Look-up and append are one step: downloads run in the order of the calls.
    void enqueue(Job job) {
        {
            std::lock_guard guard(lock_);
            pending_.push_back(std::move(job));
        }
        QMetaObject::invokeMethod(this, [this] { startNextIfIdle(); });
    }

    std::atomic<qint64> pieceSize{0};

private:
    void startNextIfIdle() {
        if (running_) return;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) return;
            running_ = std::make_shared<Running>();
            running_->job = std::move(pending_.front());
            pending_.pop_front();
        }
        const auto run = running_;
        const QUrl url = run->job.request.url();
        run->job.preflightQueue->async([this, run, url] {
            bool stop = false;
            QVariant context = run->job.preflight(url, &stop);
            QMetaObject::invokeMethod(this, [this, run, context, stop] {
                run->context = context;
                if (stop) return cancel(run);
                send(run);
            });
        });
    }

    void send(const std::shared_ptr<Running>& run) {
        if (!manager_) manager_ = new QNetworkAccessManager(this);
        QNetworkRequest request = run->job.request;
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setTransferTimeout(requestTimeoutMs);
        QNetworkReply* reply = manager_->get(request);
        run->reply = reply;
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, run] { response(run); });
        connect(reply, &QNetworkReply::readyRead, this, [this, run] { receive(run, false); });
        connect(reply, &QNetworkReply::finished, this, [this, run] { loaded(run); });
    }

    void response(const std::shared_ptr<Running>& run) {
        QNetworkReply* reply = run->reply;
        if (run->responseSeen || !reply) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        run->responseSeen = true;
        QVariantMap headers;
        for (const auto& [name, value] : reply->rawHeaderPairs()) headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        run->responseHeaders = headers;
        const int code = status.toInt();
        if (code >= 300) {
            run->downloadError = TWLError::errorWithCameraResponseCode(uint32_t(code), TWLErrorCameraDomain::HTTP);
            return cancel(run);
        }
        if (!headers.isEmpty() && run->job.headers) {
            const auto queue = run->job.headersQueue ? run->job.headersQueue : platform::DispatchQueue::main();
            const QUrl url = run->job.request.url();
            queue->async([run, url, headers] { run->job.headers(url, headers); });
        }
    }

    void receive(const std::shared_ptr<Running>& run, bool atEnd) {
        QNetworkReply* reply = run->reply;
        if (!reply || run->finishing) return;
        response(run);
        if (run->finishing) return;
        const qint64 piece = pieceSize.load();
        while (reply->bytesAvailable() > 0 && (piece <= 0 || atEnd || reply->bytesAvailable() >= piece)) {
            run->buffer += reply->read(piece > 0 ? piece : reply->bytesAvailable());
            if (run->buffer.size() >= chunkSize) deliver(run, std::exchange(run->buffer, QByteArray()), false);
        }
    }

    void deliver(const std::shared_ptr<Running>& run, const QByteArray& chunk, bool last) {
        const QUrl url = run->job.request.url();
        run->job.deliveryQueue->async([this, life = life_, run, url, chunk, last] {
            if (run->cancelled) return;
            const auto instruction = run->job.chunk(url, chunk, run->context);
            if (instruction == TWLFileStreamInstruction::Cancel) run->cancelled = true;
            std::lock_guard guard(life->mutex);
            if (life->gone) return;
            if (instruction == TWLFileStreamInstruction::Cancel || last)
                QMetaObject::invokeMethod(this, [this, run, instruction] {
                    if (instruction == TWLFileStreamInstruction::Cancel) return cancel(run);
                    finish(run);
                });
        });
    }

    void loaded(const std::shared_ptr<Running>& run) {
        QNetworkReply* reply = run->reply;
        if (!reply || run->finishing) return;
        if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::OperationCanceledError &&
            !run->downloadError) {
            // An HTTP status of 300 or more was met in response().
            response(run);
            if (run->finishing) return;
            const platform::Error error(QStringLiteral("QNetworkReply"), int(reply->error()), reply->errorString());
            TWL_LOG_ERROR(QStringLiteral("Session completed with error: %1").arg(reply->errorString()));
            run->downloadError = error;
            return finish(run);
        }
        receive(run, true);
        if (run->finishing) return;
        if (!run->buffer.isEmpty()) {
            reply->disconnect(this);
            return deliver(run, std::exchange(run->buffer, QByteArray()), true);
        }
        finish(run);
    }

    void cancel(const std::shared_ptr<Running>& run) {
        if (run->finishing) return;
        if (!run->downloadError) run->downloadError = TWLError::errorWithTWLErrorCode(TWLErrorCode::CancelledByUser);
        finish(run);
    }

    void finish(const std::shared_ptr<Running>& run) {
        if (run->finishing || running_ != run) return;
        run->finishing = true;
        if (QNetworkReply* reply = run->reply) {
            reply->disconnect(this);
            if (!reply->isFinished()) reply->abort();
            reply->deleteLater();
            run->reply = nullptr;
        }
        run->buffer.clear();
        const QUrl url = run->job.request.url();
        // The completion follows the chunks queued before it; a chunk block
        // that answered Cancel there ends the download as cancelled even when
        // its last bytes were in. The next download starts after it.
        run->job.deliveryQueue->async([this, life = life_, run, url] {
            run->job.completeQueue->async([run, url] {
                std::optional<platform::Error> error = run->downloadError;
                if (!error && run->cancelled) error = TWLError::errorWithTWLErrorCode(TWLErrorCode::CancelledByUser);
                run->job.complete(url, run->responseHeaders, error, run->context);
            });
            std::lock_guard guard(life->mutex);
            if (life->gone) return;
            QMetaObject::invokeMethod(this, [this, run] {
                if (running_ == run) running_.reset();
                startNextIfIdle();
            });
        });
    }

    struct Life {
        std::mutex mutex;
        bool gone = false;
    };
    const std::shared_ptr<Life> life_ = std::make_shared<Life>();
    TWLWorkerThread thread_{this, QStringLiteral("com.tarnwell.TarnwellCore.http-streaming")};
    QNetworkAccessManager* manager_ = nullptr;
    std::mutex lock_;
    std::deque<Job> pending_;
    std::shared_ptr<Running> running_;
};

TWLSerialHTTPFileStreamer::TWLSerialHTTPFileStreamer() : worker_(std::make_unique<Worker>()) {}

TWLSerialHTTPFileStreamer::~TWLSerialHTTPFileStreamer() = default;

void TWLSerialHTTPFileStreamer::setReceivePieceSize(qint64 size) {
    worker_->pieceSize = size;
}

void TWLSerialHTTPFileStreamer::streamFileAtURLRequest(const QNetworkRequest& request, PreflightBlock preflight,
                                                       platform::DispatchQueuePtr preflightQueue, HeadersBlock headers,
                                                       platform::DispatchQueuePtr headersQueue, ChunkBlock chunk,
                                                       platform::DispatchQueuePtr deliveryQueue, CompleteBlock complete,
                                                       platform::DispatchQueuePtr completeQueue) {
    worker_->enqueue(Job{request, std::move(preflight), std::move(preflightQueue), std::move(headers),
                         std::move(headersQueue), std::move(chunk), std::move(deliveryQueue), std::move(complete),
                         std::move(completeQueue)});
}

void TWLSerialHTTPFileStreamer::streamFileAtURL(const QUrl& url, PreflightBlock preflight,
                                                platform::DispatchQueuePtr preflightQueue, HeadersBlock headers,
                                                platform::DispatchQueuePtr headersQueue, ChunkBlock chunk,
                                                platform::DispatchQueuePtr deliveryQueue, CompleteBlock complete,
                                                platform::DispatchQueuePtr completeQueue) {
    streamFileAtURLRequest(QNetworkRequest(url), std::move(preflight), std::move(preflightQueue), std::move(headers),
                           std::move(headersQueue), std::move(chunk), std::move(deliveryQueue), std::move(complete),
                           std::move(completeQueue));
}

void TWLSerialHTTPFileStreamer::streamFileAtURL(const QUrl& url, PreflightBlock preflight, HeadersBlock headers,
                                                ChunkBlock chunk, CompleteBlock complete) {
    const auto main = platform::DispatchQueue::main();
    streamFileAtURL(url, std::move(preflight), main, std::move(headers), main, std::move(chunk), main,
                    std::move(complete), main);
}

}  // namespace TarnwellCore
