#pragma once
// Writes a copy of a movie's video track with its frames in reverse order, in
// passes of 100 frames from last to first, each frame stamped with the
// forward times of the source. Logs to the console (qDebug), not WLog.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Progress.h"
#include "platform/media/MediaTypes.h"
#include "video/MP4BuilderVideoWriter.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class CSVideoReverse : public std::enable_shared_from_this<CSVideoReverse> {
public:
    static constexpr int passSize = 100;

    explicit CSVideoReverse(std::optional<CompressionProperties> videoCompressionSettings);
    ~CSVideoReverse();

    bool showDebug = false;

    // Answers once: false at once when the input is missing or has no video,
    // false on the queue when no frame could be read or the movie could not be
    // written completely, true on the main queue when it was.
    void reverseVideoAtPath(const QString& inputPath, const QString& outputPath, platform::Progress* progress,
                            platform::VideoCodec codecType, platform::DispatchQueuePtr queue,
                            std::function<void(bool)> completionBlock);

    // Pass records (first index, one past the last index) for `count` frames.
    static std::vector<std::pair<int, int>> passes(int count);

private:
    bool run(const QString& inputPath, const QString& outputPath, platform::Progress* progress,
             platform::VideoCodec codecType, bool& noFrames);
    void log(const QString& line) const;
    void debug(const QString& line) const;
    std::optional<CompressionProperties> videoCompressionSettings_;
};

}  // namespace tolva
