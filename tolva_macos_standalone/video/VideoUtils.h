#pragma once
// Movie operations on files: export (export session or frame by frame), join
// with slow-down, split into parts, music under a movie, boomerang, reversal
// and the eased slow-down. Every job answers once through its completion.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Progress.h"
#include "platform/media/MediaTypes.h"
#include "video/MovieAsset.h"

#include <QHash>
#include <QList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolva {

class CSVideoReverse;
class PixelBufferAdaptor;
class VideoBlockEditor;
class VideoExporter;

struct ExportOptions {
    std::optional<double> longsideMaxLength;
    std::optional<platform::AffineTransform> transform;
    std::optional<int> reduceToFPS;
    bool compressAudio = false;
    bool forceFrameByFrame = false;
    bool allowPassthrough = false;
};

class VideoUtils : public std::enable_shared_from_this<VideoUtils> {
public:
    using Completion = std::function<void(bool)>;
    virtual ~VideoUtils() = default;

    virtual void combineVideos(const QList<QUrl>& urls, platform::Progress* progress, const QUrl& outputURL,
                               std::optional<double> slowDown, platform::DispatchQueuePtr queue,
                               const QString& loggingIdentifier, bool forceFrameByFrame, Completion completion);
    virtual void exportAsset(platform::Progress* progress, MovieAssetPtr asset, const QUrl& outputURL,
                             const QString& loggingIdentifier, platform::DispatchQueuePtr queue,
                             const ExportOptions& options, Completion completion);
    virtual void boomerangVideo(platform::Progress* progress, MovieAssetPtr asset, const QUrl& outputURL,
                                platform::DispatchQueuePtr queue, bool addSlowdown, std::optional<int> loops,
                                std::optional<double> loopSlowDown, const QString& loggingIdentifier,
                                bool forceFrameByFrame, Completion completion);

    // Blocks the calling thread until every part is written or one failed.
    void splitVideo(platform::Progress* progress, MovieAssetPtr asset, const std::vector<platform::TimeRange>& ranges,
                    const QString& loggingIdentifier, bool withAudio, const std::optional<QString>& prefix,
                    bool allowPassthrough, std::function<void(std::optional<QList<QUrl>>)> completion);
    void addAudio(platform::Progress* progress, const QUrl& movieURL, const std::optional<QUrl>& audioURL,
                  const QUrl& outputURL, platform::DispatchQueuePtr queue, const ExportOptions& options,
                  Completion completion);
    void reverseVideo(platform::Progress* progress, const QUrl& inputURL, const QUrl& outputURL,
                      platform::DispatchQueuePtr queue, Completion completion);
    void addEasedOutDelays(platform::Progress* progress, const QUrl& inputURL, const QUrl& outputURL,
                           platform::DispatchQueuePtr queue, Completion completion, double fullDuration,
                           double holdLastFrameDuration);

    // Puts the file at `from` in place of `to`: copied beside `to` under a
    // temporary name, renamed over it in one step, and only then removed at
    // `from` (works across filesystems). On any failure `to` is as it was.
    static bool replaceFile(const QString& from, const QString& to);

    // B(t) = 2.25 (1 − t) t² + t³
    static double easeCurve(double t);
    // Delays for the positions k/n, k = 0 … n.
    static std::vector<double> easedDelayTable(int n, double extraSeconds);
    // max(1, n / 24 − fullDuration)
    static double extraSeconds(int n, double fullDuration);

    // Draws the picture into a pool buffer and appends it; `success` tells
    // whether it was appended. A picture of the wrong size is not appended.
    static void appendPixelBufferForImage(PixelBufferAdaptor& adaptor, const QImage& picture, bool& success,
                                          double seconds);

    // Jobs still running (for tests).
    int runningJobs() const;

private:
    mutable std::mutex jobsLock_;  // one VideoUtils may serve several chains
    QHash<QUuid, std::shared_ptr<VideoBlockEditor>> editors_;
    QHash<QUuid, std::shared_ptr<VideoExporter>> exporters_;
    QHash<QUuid, std::shared_ptr<CSVideoReverse>> reversers_;
};

}  // namespace tolva
