#pragma once
// Downloads over HTTP strictly one after another, each body handed to the
// caller in chunks of at least 204,800 bytes (the last holds the rest).
// Each download: a preflight that may stop it and gives a context, an
// optional headers block, a chunk block that may stop it, a complete block;
// each block on its own queue. Connections live on the "http-streaming" thread.

#include "TarnwellCore/Core/TWLFileStreamInstruction.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QNetworkRequest>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLSerialHTTPFileStreamer {
public:
    using PreflightBlock = std::function<QVariant(const QUrl& url, bool* stop)>;
    using HeadersBlock = std::function<void(const QUrl& url, const QVariantMap& headers)>;
    using ChunkBlock = std::function<TWLFileStreamInstruction(const QUrl& url, const QByteArray& chunk, const QVariant& context)>;
    using CompleteBlock = std::function<void(const QUrl& url, const std::optional<QVariantMap>& headers,
                                             const std::optional<platform::Error>& error, const QVariant& context)>;

    static constexpr qsizetype chunkSize = 204800;
    static constexpr int requestTimeoutMs = 10000;

    TWLSerialHTTPFileStreamer();
    ~TWLSerialHTTPFileStreamer();

    // The headers block and its queue may be empty (then the main queue).
    void streamFileAtURLRequest(const QNetworkRequest& request, PreflightBlock preflight,
                                platform::DispatchQueuePtr preflightQueue, HeadersBlock headers,
                                platform::DispatchQueuePtr headersQueue, ChunkBlock chunk,
                                platform::DispatchQueuePtr deliveryQueue, CompleteBlock complete,
                                platform::DispatchQueuePtr completeQueue);
    void streamFileAtURL(const QUrl& url, PreflightBlock preflight, platform::DispatchQueuePtr preflightQueue,
                         HeadersBlock headers, platform::DispatchQueuePtr headersQueue, ChunkBlock chunk,
                         platform::DispatchQueuePtr deliveryQueue, CompleteBlock complete,
                         platform::DispatchQueuePtr completeQueue);
    // Every queue the main queue.
    void streamFileAtURL(const QUrl& url, PreflightBlock preflight, HeadersBlock headers, ChunkBlock chunk,
                         CompleteBlock complete);

    // Received bytes are taken in pieces of this size (the last piece smaller); 0 takes what arrives.
    void setReceivePieceSize(qint64 size);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace TarnwellCore
