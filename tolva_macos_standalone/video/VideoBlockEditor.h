#pragma once
// Re-encodes a movie frame by frame: optional frame block (main and portrait
// picture), longest-side size rule, frame-rate cap, time range, audio copied
// as AAC or dropped, cancel. Answers once, on its queue.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Progress.h"
#include "platform/media/MediaTypes.h"
#include "model/DudidEzorurScene.h"
#include "model/Template.h"
#include "video/MovieAsset.h"

#include <QImage>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tolva {

class VideoBlockEditor : public std::enable_shared_from_this<VideoBlockEditor> {
public:
    struct WriteSize {
        std::optional<int> longestSide;  // none: original
        static WriteSize original() { return {}; }
        static WriteSize longest(int n) { return {n}; }
    };
    struct ProcessOutput {
        QUrl urlMain;
        std::optional<QUrl> urlPortrait;
    };
    enum class MakeWriterError { videoError, audioError, couldNotStart };
    // Upright frame → (main picture, optional portrait picture).
    using FrameBlock = std::function<std::pair<QImage, std::optional<QImage>>(const QImage&)>;

    VideoBlockEditor(platform::Progress* parentProgress, MovieAssetPtr asset, QUrl writeUrl,
                     platform::DispatchQueuePtr queue, WriteSize writeSize, bool compressAudio, bool dropAudio,
                     std::optional<double> dropToFrameRate);
    ~VideoBlockEditor();

    void process(std::optional<platform::TimeRange> timeRange, FrameBlock block,
                 std::optional<platform::AffineTransform> transform,
                 std::function<void(std::optional<ProcessOutput>)> completion);
    void cancel();

    // The writer size for a first picture of `size` under the rule.
    static QSize writerSize(QSize size, WriteSize rule);
    // main.mp4 → main-portrait.mp4
    static QUrl portraitUrl(const QUrl& main);

    // The frame blocks: look, cut-out and scene, then the template.
    FrameBlock makeProcessingBlock(bool createMaskData, std::optional<QString> filter,
                                   std::optional<DudidEzorurScene> scene, Template tmpl, bool sharpen);
    FrameBlock makeSceneBlock(DudidEzorurScene scene, std::optional<QString> filter, Template tmpl, bool sharpen);
    // The template around the image at the size the write-size rule gives;
    // the image unchanged when rendering fails.
    QImage blockApplyTemplate(const Template& tmpl, const QImage& image, bool sharpen) const;
    // The render size of a template of `templateSize` under the rule.
    static QSize templateRenderSize(QSizeF templateSize, WriteSize rule);

    bool isCanceled() const { return isCanceled_; }
    bool compressAudio() const { return compressAudio_; }
    platform::Progress* parentProgress() const { return parentProgress_; }
    WriteSize writeSize() const { return writeSize_; }
    platform::DispatchQueuePtr queue() const { return queue_; }

private:
    std::optional<ProcessOutput> run(std::optional<platform::TimeRange> timeRange, const FrameBlock& block,
                                     std::optional<platform::AffineTransform> transform);
    platform::DispatchQueuePtr queue_;
    QUrl writeUrlMain_;
    QUrl writeUrlPortrait_;
    MovieAssetPtr asset_;
    WriteSize writeSize_;
    std::atomic<bool> isCanceled_{false};
    platform::Progress* parentProgress_;
    bool compressAudio_;
    bool dropAudio_;
    std::optional<double> dropToFrameRate_;
};

}  // namespace tolva
