#pragma once
// A video's frame size, frame rate, duration and codec; immutable.

#include "TarnwellCore/Core/TWLVideoMetadata.h"

#include <QSizeF>
#include <QString>

namespace TarnwellCore {

class VideoMetadataImpl : public TWLVideoMetadata {
public:
    VideoMetadataImpl(QSizeF frameSize, double frameRate, double duration, uint32_t codec)
        : frameSize_(frameSize), frameRate_(frameRate), duration_(duration), codec_(codec) {}
    VideoMetadataImpl() = delete;

    QSize frameSize() const override { return frameSize_.toSize(); }
    QSizeF frameSizeF() const { return frameSize_; }
    double frameRate() const override { return frameRate_; }
    double duration() const override { return duration_; }
    uint32_t codec() const override { return codec_; }

    // "Frame size: 1920x1080, frame rate: 29.97, duration: 12.50, codec: 0x61766331"
    QString description() const;

private:
    const QSizeF frameSize_;
    const double frameRate_;
    const double duration_;
    const uint32_t codec_;
};

}  // namespace TarnwellCore
