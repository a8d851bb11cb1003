#pragma once
// Reads a Sony HTTP live-view stream: one endless GET on the stream queue,
// packets cut one per arrival, images made into frames on a high-priority
// global queue while the delegate wants them. A stream that fails or ends
// is reported to the delegate (an end as NotConnected); a cancellation is not.

#include "TarnwellCore/Sony/TWLSonyLiveViewPacketReader.h"
#include "TarnwellCore/Sony/TWLSonyLiveViewStreamerDelegate.h"
#include "platform/foundation/DispatchQueue.h"

#include <QUrl>
#include <atomic>
#include <mutex>

class QNetworkAccessManager;
class QNetworkReply;

namespace TarnwellCore {

class TWLSonyLiveViewStreamer : public std::enable_shared_from_this<TWLSonyLiveViewStreamer> {
public:
    static std::shared_ptr<TWLSonyLiveViewStreamer> create(const QUrl& url, bool decodeImages);
    ~TWLSonyLiveViewStreamer();

    void setDelegate(std::weak_ptr<TWLSonyLiveViewStreamerDelegate> delegate);
    bool decodeImages() const { return decodeImages_.load(); }
    void noteUpdatedWantsImageDecoding(bool decode);
    void stop();

    // Stream queue: what one arrival of bytes does (also for benchmarks).
    void receive(const QByteArray& bytes);

private:
    TWLSonyLiveViewStreamer(const QUrl& url, bool decodeImages);
    void start();
    void finished(QNetworkReply* reply);
    void fail(const platform::Error& error);
    std::shared_ptr<TWLSonyLiveViewStreamerDelegate> delegate() const;

    const QUrl url_;
    const platform::DispatchQueuePtr streamQueue_;
    std::atomic<bool> decodeImages_;
    mutable std::mutex delegateLock_;
    std::weak_ptr<TWLSonyLiveViewStreamerDelegate> delegate_;
    // Stream queue only.
    TWLSonyLiveViewPacketReader reader_;
    QList<TWLSonyLiveViewAFArea> afAreasToDeliver_;
    QNetworkAccessManager* session_ = nullptr;
    QNetworkReply* streamTask_ = nullptr;
    bool failed_ = false;
};

}  // namespace TarnwellCore
