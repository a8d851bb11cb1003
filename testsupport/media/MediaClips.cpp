/*
 * Builds small movies whose frames carry their own number, and reads the numbers back. makeClip
 * paints pictures with indexedFrame and, where asked, adds a sine tone through the movie writer;
 * readFrames decodes a file and passes its pictures to frameIndex. Painting and reading share one
 * layout: `bits` equal columns across the upper half, the lowest bit at the left.
 */
#include "testsupport/media/MediaClips.h"

#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"

#include <QPainter>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace testsupport {

namespace {
// Ten blocks tell 0 to 1023 apart; higher bits are not drawn, so 1024 would read back as 0.
constexpr int bits = 10;

// One second of stereo float samples at 44.1 kHz, starting at sample `first`.
bool appendTone(platform::MovieWriter& w, double seconds) {
    const int rate = 44100;
    const int chunk = 1024;
    const int total = int(seconds * rate);
    AVFrame* f = av_frame_alloc();
    if (!f)
        return false;
    bool ok = true;
    for (int at = 0; at < total && ok; at += chunk) {
        // Unref clears the fields as well as the buffer, so format, rate and layout are set again
        // for each chunk.
        av_frame_unref(f);
        // The last chunk takes the rest: one second is 43 chunks of 1024 samples and one of 68.
        f->nb_samples = std::min(chunk, total - at);
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = rate;
        av_channel_layout_default(&f->ch_layout, 2);
        if (av_frame_get_buffer(f, 0) < 0) {
            ok = false;
            break;
        }
        for (int c = 0; c < 2; ++c) {
            auto* p = reinterpret_cast<float*>(f->data[c]);
            for (int i = 0; i < f->nb_samples; ++i)
                p[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(at + i) / rate));
        }
        ok = w.appendAudio(f, double(at) / rate);
    }
    av_frame_free(&f);
    return ok;
}
}  // namespace

QImage indexedFrame(int index, QSize size) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(QColor(90, 120, 160));
    QPainter p(&img);
    const double w = double(size.width()) / bits;
    const double h = size.height() / 2.0;
    for (int b = 0; b < bits; ++b) {
        const bool on = (index >> b) & 1;
        p.fillRect(QRectF(b * w, 0, w, h), on ? Qt::white : Qt::black);
    }
    return img;
}

std::optional<int> frameIndex(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    const double w = double(image.width()) / bits;
    // A quarter of the height is the middle of the strip, farthest from its edges: row 30 of 120,
    // where the blocks end at 60.
    const int y = image.height() / 4;
    int v = 0;
    for (int b = 0; b < bits; ++b) {
        const QColor c = image.pixelColor(int(b * w + w / 2), y);
        const int l = (c.red() + c.green() + c.blue()) / 3;
        // Lossy coding shifts the levels, so over 200 counts as white and up to 60 as black; a
        // grey between them makes the whole index unreadable.
        if (l > 200)
            v |= 1 << b;
        else if (l > 60)
            return std::nullopt;
    }
    return v;
}

bool makeClip(const QString& path, const ClipSpec& spec) {
    platform::MovieWriterSettings s;
    s.size = spec.size;
    s.codec = spec.codec;
    s.frameRateHint = spec.fps;
    s.audio = spec.audio;
    s.transform = spec.transform;
    s.encoderPreset = QStringLiteral("ultrafast");
    auto w = platform::MovieWriter::create(path, s);
    if (!w)
        return false;
    for (int i = 0; i < spec.frames; ++i)
        if (!w->appendImage(indexedFrame(i, spec.size), i / spec.fps))
            return false;
    // A negative audioSeconds takes the video's length: 30 frames at 30 fps give 1 s.
    if (spec.audio && !appendTone(*w, spec.audioSeconds >= 0 ? spec.audioSeconds : spec.frames / spec.fps))
        return false;
    return w->finish();
}

bool makeTone(const QString& path, double seconds) {
    // A tiny black video carries the tone; the tests use only its audio.
    ClipSpec spec;
    spec.frames = 2;
    spec.fps = 1;
    spec.size = QSize(16, 16);
    spec.audio = true;
    spec.audioSeconds = seconds;
    return makeClip(path, spec);
}

std::vector<DecodedFrame> readFrames(const QString& path) {
    std::vector<DecodedFrame> out;
    auto r = platform::MovieReader::open(path, platform::MovieReader::Track::video);
    if (!r)
        return out;
    // A picture without a readable strip keeps its place in the list as -1, so the count and the
    // times still match the file.
    while (const AVFrame* f = r->nextFrame())
        out.push_back({r->frameTime(), frameIndex(platform::MovieReader::toImage(f)).value_or(-1)});
    return out;
}

}  // namespace testsupport
