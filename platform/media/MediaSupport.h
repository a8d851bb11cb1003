#pragma once
// FFmpeg plumbing shared by the movie layer: owning pointers, error texts,
// opening inputs with a cap on probing, and display-matrix conversion.

#include "platform/media/MediaTypes.h"

#include <QString>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace platform::media {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

FramePtr makeFrame();
PacketPtr makePacket();

// "what: FFmpeg's text for code".
QString errorText(const char* what, int code);

// An opened input file whose streams have been probed.
class FormatInput {
public:
    FormatInput() = default;
    ~FormatInput();
    FormatInput(const FormatInput&) = delete;
    FormatInput& operator=(const FormatInput&) = delete;
    bool open(const QString& path, QString* error);
    AVFormatContext* get() const { return ctx_; }

private:
    AVFormatContext* ctx_ = nullptr;
};

// Opens a decoder for the stream; null with a reason on failure.
CodecPtr openDecoder(AVStream* stream, QString* error);

AffineTransform transformOfStream(const AVStream* stream);
// Puts the transform on the stream as a display matrix (nothing for identity).
bool setStreamTransform(AVStream* stream, const AffineTransform& t);

void setError(QString* out, const QString& text);

}  // namespace platform::media
