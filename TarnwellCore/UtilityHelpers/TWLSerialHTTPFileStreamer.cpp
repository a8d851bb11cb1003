/*
 * Downloads files over plain HTTP one after another and hands each body to the caller in chunks of
 * a set size. Calls append a Job to a FIFO, and the worker thread takes the next one only when no
 * download is running. Each download goes through the preflight block, a PlainGet that reads the
 * socket, the headers block, the chunk blocks and finally the complete block, with the callers'
 * blocks run on the queues they named. A shared Running carries the state between these steps, and
 * finish is the one way out for success, error and cancellation. Chunk blocks and the completion
 * pass through the delivery queue, which must be serial for their order to hold.
 */
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLWorkerThread.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TarnwellCore {

namespace {

// One GET over a plain socket on the worker thread, driven by socket
// notifiers: the body is read straight into the chunk being filled. Ends
// with done() or failed(); both come once, after the object has stopped.
class PlainGet : public QObject {
public:
    // The handlers are called directly from PlainGet's own methods, so they run on its thread and
    // may call close() on it, but must not delete it at once.
    struct Handlers {
        // Status line and header fields in; false stops the download (no failure reported).
        std::function<bool(int status, const QList<std::pair<QByteArray, QByteArray>>& headers)> response;
        // The body's bytes so far are in `buffer`; called after each read.
        std::function<bool()> body;
        std::function<void()> done;
        std::function<void(QNetworkReply::NetworkError code, const QString& text)> failed;
    };

    // The buffer is held by reference and must outlive this object. room tells how many bytes
    // still fit into the current chunk and must be above 0 whenever more body is expected, because
    // the reads and copies are sized by it.
    PlainGet(const QNetworkRequest& request, QByteArray& buffer, std::function<qsizetype()> room, Handlers handlers,
             QObject* parent)
        : QObject(parent), request_(request), buffer_(buffer), room_(std::move(room)), handlers_(std::move(handlers)) {
        timer_.setSingleShot(true);
        // This limits silence, not the whole download: it covers connecting and sending, starts
        // anew once the request is out, and again whenever data arrives.
        timer_.setInterval(TWLSerialHTTPFileStreamer::requestTimeoutMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            fail(QNetworkReply::TimeoutError, QStringLiteral("No data for %1 ms").arg(timer_.interval()));
        });
    }
    ~PlainGet() override { close(); }

    // May report a failure before it returns, so the owner must have stored its pointer to this
    // object beforehand.
    void start() {
        const QUrl url = request_.url();
        if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
            return fail(QNetworkReply::ProtocolUnknownError, QStringLiteral("Only http URLs are streamed: %1").arg(url.scheme()));
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        const QByteArray port = QByteArray::number(url.port(80));
        // The look-up blocks the worker thread and isn't covered by the timer, which starts only
        // at the end of this method. Only the first address found is tried.
        if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0 || !found)
            return fail(QNetworkReply::HostNotFoundError, QStringLiteral("Host %1 not found").arg(url.host()));
        fd_ = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
        const int rc = fd_ < 0 ? -1 : ::connect(fd_, found->ai_addr, found->ai_addrlen);
        // Saved before freeaddrinfo, which may change errno. If the socket couldn't be made, this
        // is the error of socket() rather than of connect().
        const int error = errno;
        ::freeaddrinfo(found);
        // A non-blocking connect normally answers EINPROGRESS, which means it is still under way.
        // The write notifier fires once it has succeeded or failed.
        if (fd_ < 0 || (rc != 0 && error != EINPROGRESS))
            return fail(QNetworkReply::ConnectionRefusedError, QString::fromLocal8Bit(std::strerror(error)));
        requestBytes_ = requestBytes();
        writer_ = std::make_unique<QSocketNotifier>(qintptr(fd_), QSocketNotifier::Write);
        connect(writer_.get(), &QSocketNotifier::activated, this, [this] { writable(); });
        timer_.start();
    }

    // Stops reading; no handler is called after it.
    void close() {
        // The notifiers go before the descriptor is closed, since its number may be reused at once
        // for something else. Setting fd_ to -1 makes a second call harmless and ends the loop in
        // readable().
        timer_.stop();
        reader_.reset();
        writer_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    QByteArray requestBytes() const {
        const QUrl url = request_.url();
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        // QUrl gives an IPv6 host without brackets, but the Host field needs them to separate the
        // address from the port: ::1 becomes [::1].
        if (host.contains(':')) host = '[' + host + ']';
        if (url.port() >= 0) host += ':' + QByteArray::number(url.port());
        // With Connection: close the server ends the connection after the response, so a body
        // without a declared length has a recognisable end.
        QByteArray out = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
        for (const QByteArray& name : request_.rawHeaderList()) {
            const QByteArray lower = name.toLower();
            // Both fields are already written above; copying them from the request would send them
            // twice.
            if (lower == "host" || lower == "connection") continue;
            out += name + ": " + request_.rawHeader(name) + "\r\n";
        }
        return out + "\r\n";
    }

    void writable() {
        // The first wake-up tells only that the connect attempt is over; SO_ERROR tells how it
        // went.
        if (!connected_) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
                return fail(QNetworkReply::ConnectionRefusedError, QString::fromLocal8Bit(std::strerror(error)));
            connected_ = true;
        }
        while (sent_ < requestBytes_.size()) {
            // A send may take only part of the request. sent_ keeps the position, and when the
            // socket is full the notifier calls again. MSG_NOSIGNAL turns a closed connection into
            // an error return instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(fd_, requestBytes_.constData() + sent_, size_t(requestBytes_.size() - sent_), MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return fail(QNetworkReply::RemoteHostClosedError, QString::fromLocal8Bit(std::strerror(errno)));
            sent_ += n;
        }
        // A connected socket with nothing to send stays writable, so the notifier would otherwise
        // keep firing.
        writer_.reset();
        timer_.start();
        reader_ = std::make_unique<QSocketNotifier>(qintptr(fd_), QSocketNotifier::Read);
        connect(reader_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
    }

    // A few reads per wake-up, so that queued work on the thread still runs.
    void readable() {
        for (int reads = 0; reads < 16 && fd_ >= 0; ++reads) {
            char* into = nullptr;
            qsizetype space = 0;
            const qsizetype before = buffer_.size(), rawBefore = raw_.size();
            if (phase_ == Phase::Identity) {
                // Never reads past the current chunk or the declared length: with room for 300
                // bytes and 120 remaining, 120 are asked for. Space is at least 1 here, as a full
                // buffer is handed off in body() and a body with nothing remaining has finished.
                // This matters because a recv of 0 bytes would look like the end of the
                // connection.
                space = std::min<qsizetype>(room_(), remaining_ < 0 ? qsizetype(1) << 30 : qsizetype(remaining_));
                buffer_.resize(before + space);
                into = buffer_.data() + before;
            } else {
                raw_.resize(rawBefore + readSize);
                into = raw_.data() + rawBefore;
                space = readSize;
            }
            const ssize_t n = ::recv(fd_, into, size_t(space), 0);
            // Saved before the buffers are resized, which may change errno.
            const int error = errno;
            // The buffer was enlarged for the read and is cut back to what really arrived before
            // any return, so that no unfilled bytes reach a chunk.
            if (phase_ == Phase::Identity) buffer_.resize(before + std::max<ssize_t>(n, 0));
            else raw_.resize(rawBefore + std::max<ssize_t>(n, 0));
            if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return;
            if (n < 0) return fail(QNetworkReply::RemoteHostClosedError, QString::fromLocal8Bit(std::strerror(error)));
            timer_.start();
            if (n == 0) return ended();
            if (phase_ == Phase::Identity) {
                // Without a declared length remaining_ stays at -1, and only the end of the
                // connection finishes the body.
                if (remaining_ > 0) remaining_ -= n;
                if (!handlers_.body()) return close();
                if (remaining_ == 0) return finish();
            } else if (!parse()) {
                return;
            }
        }
    }

    // Head, chunked body and a body's first bytes come through raw_.
    bool parse() {
        for (;;) {
            if (phase_ == Phase::Head) {
                const qsizetype end = raw_.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (raw_.size() > maxHead) return fail(QNetworkReply::ProtocolFailure, QStringLiteral("Header too long")), false;
                    return true;
                }
                if (!head(raw_.left(end))) return false;
                // After an interim response the phase is still Head, so the next round looks for
                // the real head in the same bytes.
                consume(end + 4);
                continue;
            }
            if (phase_ == Phase::Identity) {
                // These are the body bytes that came along with the head. Later ones skip raw_ and
                // are read straight into the chunk.
                const qsizetype take = remaining_ < 0 ? raw_.size() : std::min<qsizetype>(raw_.size(), qsizetype(remaining_));
                if (!append(raw_.constData(), take)) return false;
                if (remaining_ > 0) remaining_ -= take;
                raw_.clear();  // bytes past the declared length are not the body's
                if (remaining_ == 0) return finish(), false;
                return true;
            }
            if (phase_ == Phase::ChunkSize) {
                const qsizetype end = raw_.indexOf("\r\n");
                if (end < 0) {
                    if (raw_.size() > maxHead) return fail(QNetworkReply::ProtocolFailure, QStringLiteral("Bad chunk")), false;
                    return true;
                }
                bool ok = false;
                // The size is hexadecimal and may be followed by extensions after a semicolon,
                // which are ignored: "1a;x=1" gives 26.
                const qint64 size = raw_.left(end).split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) return fail(QNetworkReply::ProtocolFailure, QStringLiteral("Bad chunk size")), false;
                consume(end + 2);
                remaining_ = size;
                phase_ = size == 0 ? Phase::Trailer : Phase::ChunkData;
                continue;
            }
            if (phase_ == Phase::ChunkData) {
                const qsizetype take = std::min<qsizetype>(raw_.size(), qsizetype(remaining_));
                if (take > 0 && !append(raw_.constData(), take)) return false;
                consume(take);
                remaining_ -= take;
                if (remaining_ > 0) return true;
                // The data is complete but its CRLF isn't. The phase stays ChunkData with nothing
                // remaining, so the next call appends nothing and comes back to this test.
                if (raw_.size() < 2) return true;
                consume(2);  // the CRLF after the data
                phase_ = Phase::ChunkSize;
                continue;
            }
            // Trailer fields up to an empty line.
            const qsizetype end = raw_.indexOf("\r\n");
            // The closing chunk "0" and its CRLF are already consumed, so with no trailer fields
            // the next CRLF is at position 0 and ends the body. Other lines are dropped.
            if (end < 0) return true;
            consume(end + 2);
            if (end == 0) return finish(), false;
        }
    }

    bool head(const QByteArray& text) {
        const QList<QByteArray> lines = text.split('\n');
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.size() >= 2 ? statusLine[1].toInt(&ok) : 0;
        if (!statusLine.first().startsWith("HTTP/1.") || !ok)
            return fail(QNetworkReply::ProtocolFailure, QStringLiteral("Not an HTTP response")), false;
        if (status >= 100 && status < 200) return true;  // an interim response; the real one follows
        QList<std::pair<QByteArray, QByteArray>> headers;
        qint64 length = -1;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon or without a name before it are ignored.
            if (colon <= 0) continue;
            const QByteArray name = lines[i].left(colon).trimmed(), value = lines[i].mid(colon + 1).trimmed();
            headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong(&ok);
            if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked")) chunked = true;
        }
        if (!handlers_.response(status, headers)) return close(), false;
        // These responses have no body, so waiting for one would only end in a timeout or a closed
        // connection.
        if (status == 204 || status == 304 || (!chunked && length == 0)) return finish(), false;
        // Chunked encoding takes precedence over a Content-Length, as HTTP requires. With neither,
        // length is still -1 and the body runs until the connection closes.
        phase_ = chunked ? Phase::ChunkSize : Phase::Identity;
        remaining_ = chunked ? 0 : length;
        return true;
    }

    // Copies in pieces that fit the chunk being filled, so the body handler sees it exactly full.
    // With a target of 100 and an empty buffer, 250 bytes go in as 100, 100 and 50, with a call
    // after each.
    bool append(const char* data, qsizetype length) {
        while (length > 0) {
            const qsizetype take = std::min(length, room_());
            buffer_.append(data, take);
            data += take;
            length -= take;
            if (!handlers_.body()) return close(), false;
        }
        return true;
    }

    void consume(qsizetype length) { raw_.remove(0, length); }

    void ended() {
        // A closed connection is a proper end only for a body of unknown length; in any other
        // phase something is still owed.
        if (phase_ == Phase::Identity && remaining_ < 0) return finish();
        fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed before the end of the body"));
    }

    void finish() {
        // Closed first, so that no timer or notifier can lead to a second result while the handler
        // runs.
        close();
        handlers_.done();
    }

    void fail(QNetworkReply::NetworkError code, const QString& text) {
        close();
        handlers_.failed(code, text);
    }

    enum class Phase { Head, Identity, ChunkSize, ChunkData, Trailer };
    // Bounds what is collected while waiting for the end of a head or of a chunk-size line, so a
    // server that never sends it can't fill the memory.
    static constexpr qsizetype maxHead = 65536;
    static constexpr qsizetype readSize = 65536;

    QNetworkRequest request_;
    QByteArray& buffer_;
    std::function<qsizetype()> room_;
    Handlers handlers_;
    QTimer timer_{this};
    int fd_ = -1;
    bool connected_ = false;
    QByteArray requestBytes_;
    qsizetype sent_ = 0;
    std::unique_ptr<QSocketNotifier> writer_, reader_;
    Phase phase_ = Phase::Head;
    QByteArray raw_;
    qint64 remaining_ = -1;  // body bytes still to come; -1 until the connection closes
};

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
    // The first error is kept; later ones don't replace it.
    std::optional<platform::Error> downloadError;
    QByteArray buffer;
    // Becomes null by itself when the object is deleted. The handlers of PlainGet hold this
    // Running by shared pointer, so an owning pointer back would keep both alive for ever.
    QPointer<PlainGet> get;
    // Set once by finish, so that a cancellation, a failure and the end of the body can't complete
    // the same download twice.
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
            // Setting this under the mutex waits for a block that is just posting to the worker;
            // blocks that come later see it and leave the worker alone.
            life_->gone = true;
        }
        thread_.end([this] {
            if (running_ && running_->get) delete running_->get;
        });
    }

    // Look-up and append are one step: downloads run in the order of the calls.
    void enqueue(Job job) {
        {
            std::lock_guard guard(lock_);
            pending_.push_back(std::move(job));
        }
        // The queue is looked at on the worker's thread. If a download is running, this does
        // nothing, and the end of that download starts the next.
        QMetaObject::invokeMethod(this, [this] { startNextIfIdle(); });
    }

    // Written by callers and read on the worker thread, hence atomic. Zero or less means that
    // chunks aren't rounded.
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
        // The blocks below hold the download by this shared copy, so it stays alive on other
        // queues even after running_ has moved on.
        const auto run = running_;
        const QUrl url = run->job.request.url();
        // No connection is opened before preflight has answered. If it asks to stop, the download
        // still gets its complete block, with a cancellation error.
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
        // Chunks end on a whole piece: the first multiple of the piece size
        // that holds a chunk.
        const qint64 piece = pieceSize.load();
        // Rounds up to a whole number of pieces: a chunk size of 100 with pieces of 30 gives (100
        // + 29) / 30 = 4 pieces, so 120. The target is fixed here for the whole download.
        const qsizetype target = piece > 0 ? (chunkSize + piece - 1) / piece * piece : chunkSize;
        PlainGet::Handlers handlers;
        handlers.response = [this, run](int status, const QList<std::pair<QByteArray, QByteArray>>& fields) {
            return response(run, status, fields);
        };
        handlers.body = [this, run, target] {
            // Notices a cancellation at the next read, even before the message posted by the chunk
            // block arrives.
            if (run->cancelled) {
                cancel(run);
                return false;
            }
            // The full chunk is moved out and an empty array takes its place in the same member,
            // which PlainGet refers to. That also restores the room its next read needs.
            if (run->buffer.size() >= target) deliver(run, std::exchange(run->buffer, QByteArray()), false);
            return true;
        };
        handlers.done = [this, run] { loaded(run); };
        handlers.failed = [this, run](QNetworkReply::NetworkError code, const QString& text) {
            TWL_LOG_ERROR(QStringLiteral("Session completed with error: %1").arg(text));
            if (!run->downloadError) run->downloadError = platform::Error(QStringLiteral("QNetworkReply"), int(code), text);
            // Bytes of a chunk that isn't full yet are dropped on failure; chunks queued earlier
            // are still delivered before the completion.
            finish(run);
        };
        run->get = new PlainGet(run->job.request, run->buffer, [run, target] { return target - run->buffer.size(); },
                                std::move(handlers), this);
        // The pointer is stored before this call because start() can fail at once, and finish
        // needs it to close and release the object.
        run->get->start();
    }

    bool response(const std::shared_ptr<Running>& run, int status, const QList<std::pair<QByteArray, QByteArray>>& fields) {
        QVariantMap headers;
        // A repeated field name keeps only its last value, and names stay spelled as the server
        // sent them.
        for (const auto& [name, value] : fields) headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        run->responseHeaders = headers;
        if (status >= 300) {
            // The error is set before cancel, which would otherwise enter a cancellation by the
            // user. The headers block is skipped, but the complete block still receives the
            // headers stored above.
            run->downloadError = TWLError::errorWithCameraResponseCode(uint32_t(status), TWLErrorCameraDomain::HTTP);
            cancel(run);
            return false;
        }
        if (!headers.isEmpty() && run->job.headers) {
            // When this queue differs from the delivery queue, nothing makes the headers block run
            // before the first chunk.
            const auto queue = run->job.headersQueue ? run->job.headersQueue : platform::DispatchQueue::main();
            const QUrl url = run->job.request.url();
            queue->async([run, url, headers] { run->job.headers(url, headers); });
        }
        return true;
    }

    void deliver(const std::shared_ptr<Running>& run, const QByteArray& chunk, bool last) {
        const QUrl url = run->job.request.url();
        run->job.deliveryQueue->async([this, life = life_, run, url, chunk, last] {
            // Skipping the last chunk here doesn't leave the download hanging: the block that set
            // the flag has also posted the cancellation.
            if (run->cancelled) return;
            const auto instruction = run->job.chunk(url, chunk, run->context);
            if (instruction == TWLFileStreamInstruction::Cancel) run->cancelled = true;
            // Taken only after the chunk block has returned, so slow caller code doesn't hold up
            // the destructor. It is kept while posting, so the worker can't go away between the
            // test and the call.
            std::lock_guard guard(life->mutex);
            if (life->gone) return;
            // Chunks in the middle need no answer; only a cancellation or the last chunk sends
            // control back to the worker.
            if (instruction == TWLFileStreamInstruction::Cancel || last)
                QMetaObject::invokeMethod(this, [this, run, instruction] {
                    if (instruction == TWLFileStreamInstruction::Cancel) return cancel(run);
                    finish(run);
                });
        });
    }

    void loaded(const std::shared_ptr<Running>& run) {
        if (run->finishing) return;
        // What remains is shorter than a full chunk. With a target of 100, a body of 250 bytes
        // ends with a chunk of 50 marked as last, while one of 200 leaves nothing here and
        // finishes directly. An empty body causes no chunk call at all.
        if (!run->buffer.isEmpty()) return deliver(run, std::exchange(run->buffer, QByteArray()), true);
        finish(run);
    }

    void cancel(const std::shared_ptr<Running>& run) {
        if (run->finishing) return;
        if (!run->downloadError) run->downloadError = TWLError::errorWithTWLErrorCode(TWLErrorCode::CancelledByUser);
        finish(run);
    }

    void finish(const std::shared_ptr<Running>& run) {
        // A late message may belong to a download that is already over and must not disturb the
        // one now running.
        if (run->finishing || running_ != run) return;
        run->finishing = true;
        if (PlainGet* get = run->get) {
            get->close();
            // finish is often reached from a handler called by this very object, so it can only be
            // deleted once control is back in the event loop.
            get->deleteLater();
            run->get = nullptr;
        }
        run->buffer.clear();
        const QUrl url = run->job.request.url();
        // The completion follows the chunks queued before it; a chunk block
        // that answered Cancel there ends the download as cancelled even when
        // its last bytes were in. The next download starts after it.
        run->job.deliveryQueue->async([this, life = life_, run, url] {
            // The error is put together on the last queue, after the chunk blocks queued earlier
            // have had their chance to set the cancelled flag.
            run->job.completeQueue->async([run, url] {
                std::optional<platform::Error> error = run->downloadError;
                if (!error && run->cancelled) error = TWLError::errorWithTWLErrorCode(TWLErrorCode::CancelledByUser);
                run->job.complete(url, run->responseHeaders, error, run->context);
            });
            std::lock_guard guard(life->mutex);
            if (life->gone) return;
            // The next download starts once the complete block has been queued, which on a
            // separate queue can be before it has run.
            QMetaObject::invokeMethod(this, [this, run] {
                if (running_ == run) running_.reset();
                startNextIfIdle();
            });
        });
    }

    // Shared by the worker and the blocks it queues, so the flag can still be read after the
    // worker is gone.
    struct Life {
        std::mutex mutex;
        bool gone = false;
    };
    const std::shared_ptr<Life> life_ = std::make_shared<Life>();
    TWLWorkerThread thread_{this, QStringLiteral("com.tarnwell.TarnwellCore.http-streaming")};
    // Guards pending_ alone, which callers fill from their own threads. running_ needs no lock, as
    // it is used on the worker thread.
    std::mutex lock_;
    std::deque<Job> pending_;
    std::shared_ptr<Running> running_;
};

TWLSerialHTTPFileStreamer::TWLSerialHTTPFileStreamer() : worker_(std::make_unique<Worker>()) {}

// Defined here, where Worker is a complete type, as unique_ptr needs in order to delete it.
TWLSerialHTTPFileStreamer::~TWLSerialHTTPFileStreamer() = default;

void TWLSerialHTTPFileStreamer::setReceivePieceSize(qint64 size) {
    // Affects downloads whose request hasn't been sent yet; one already receiving keeps its chunk
    // size.
    worker_->pieceSize = size;
}

// Returns at once; results arrive only through the blocks. The headers block and its queue may be
// null, the queue then being main, but the other blocks and queues are used without a test and
// must be set.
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
    // With a single queue for all blocks, the headers block is queued ahead of the first chunk and
    // the complete block behind the last.
    const auto main = platform::DispatchQueue::main();
    streamFileAtURL(url, std::move(preflight), main, std::move(headers), main, std::move(chunk), main,
                    std::move(complete), main);
}

}  // namespace TarnwellCore
