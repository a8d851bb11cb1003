// Writes the program's interface sounds and its built-in music track, all
// synthesised here (tones, noise bursts, a short chord progression), as WAV
// (16-bit PCM) or MP3 (libmp3lame through libavcodec). Run at build time:
//   tolva_sound_generator <output folder>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Sets both how many samples a sound holds and the encoder's time base, so a position in a sample
// list is also its time stamp.
constexpr int rate = 44100;
constexpr double pi = 3.14159265358979323846;

using Samples = std::vector<float>;

// FFmpeg calls return a negative code on failure and zero or more on success. The bool result lets
// calls be chained with &&, so the first failure stops the chain after printing its reason.
bool check(int rc, const char* what) {
    if (rc < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, buf, sizeof buf);
        std::fprintf(stderr, "sound generator: %s: %s\n", what, buf);
        return false;
    }
    return true;
}

// Writes out each packet the encoder has ready. EAGAIN (it wants more input) and EOF (it is fully
// flushed) are the normal ends of the loop, so both return true.
bool drain(AVCodecContext* c, AVFormatContext* fmt, AVStream* st, AVPacket* pkt) {
    for (;;) {
        int rc = avcodec_receive_packet(c, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (!check(rc, "encode"))
            return false;
        // Packets come stamped in 1/44100 s, but writing the header may have changed the stream's
        // time base, so the stamps are converted to it.
        av_packet_rescale_ts(pkt, c->time_base, st->time_base);
        pkt->stream_index = st->index;
        // The call takes over the packet's data and leaves it blank, so the same packet can be
        // filled again on the next turn.
        if (!check(av_interleaved_write_frame(fmt, pkt), "write"))
            return false;
    }
}

// Mono samples in -1 … 1, written with `channels` identical channels.
bool writeSound(const std::string& path, bool mp3, const Samples& mono, int channels) {
    const AVCodec* codec = mp3 ? avcodec_find_encoder_by_name("libmp3lame") : avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (!codec) {
        std::fprintf(stderr, "sound generator: no encoder for %s\n", path.c_str());
        return false;
    }
    AVFormatContext* fmt = nullptr;
    // Nothing else is allocated yet, so returning here leaks nothing. Later failures go through
    // `ok` instead, to reach the clean-up at the end.
    if (!check(avformat_alloc_output_context2(&fmt, nullptr, mp3 ? "mp3" : "wav", path.c_str()), "output"))
        return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVStream* st = avformat_new_stream(fmt, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = c && st && pkt && frame;
    if (ok) {
        c->sample_rate = rate;
        // MP3 input is planar floats, one plane per channel, while WAV input is interleaved 16-bit
        // integers. The sample loop below must store values in the same layout.
        c->sample_fmt = mp3 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&c->ch_layout, channels);
        c->bit_rate = mp3 ? 128000 : 0;
        c->time_base = AVRational{1, rate};
        ok = check(avcodec_open2(c, codec, nullptr), "open encoder") &&
             check(avcodec_parameters_from_context(st->codecpar, c), "parameters");
    }
    if (ok) {
        st->time_base = c->time_base;
        ok = check(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "create") &&
             check(avformat_write_header(fmt, nullptr), "header");
    }
    // The MP3 encoder dictates its frame length once opened; PCM reports 0 and gets 1024. A 0.25 s
    // WAV has 11025 samples: ten frames of 1024 and a last one of 785.
    const int chunk = c && c->frame_size > 0 ? c->frame_size : 1024;
    for (size_t at = 0; ok && at < mono.size(); at += size_t(chunk)) {
        // Releases the previous buffer, which the encoder may still hold, and resets the fields,
        // so they are all set again before a new buffer is requested.
        av_frame_unref(frame);
        frame->nb_samples = int(std::min<size_t>(size_t(chunk), mono.size() - at));
        frame->format = c->sample_fmt;
        frame->sample_rate = rate;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        ok = check(av_frame_get_buffer(frame, 0), "frame");
        for (int i = 0; ok && i < frame->nb_samples; ++i) {
            // Clamping keeps the 16-bit conversion in range: full scale becomes 32000, below the
            // limit of 32767.
            const float v = std::max(-1.0f, std::min(1.0f, mono[at + size_t(i)]));
            for (int ch = 0; ch < channels; ++ch) {
                if (mp3)
                    reinterpret_cast<float*>(frame->data[ch])[i] = v;
                else
                    reinterpret_cast<int16_t*>(frame->data[0])[i * channels + ch] = int16_t(v * 32000);
            }
        }
        frame->pts = int64_t(at);
        ok = ok && check(avcodec_send_frame(c, frame), "send") && drain(c, fmt, st, pkt);
    }
    // A null frame tells the encoder that input has ended, so that it hands over what it still
    // buffers. The trailer must come after those last packets.
    ok = ok && check(avcodec_send_frame(c, nullptr), "flush") && drain(c, fmt, st, pkt) &&
         check(av_write_trailer(fmt), "trailer");
    // Runs after failures too. The file is closed before the context that holds its handle is
    // freed.
    if (fmt && fmt->pb)
        avio_closep(&fmt->pb);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_free_context(fmt);
    return ok;
}

// Samples f at t = 0, 1/44100, 2/44100 and so on, with t in seconds; f should stay within -1 … 1,
// as writeSound clips the rest.
Samples tone(double seconds, const std::function<double(double)>& f) {
    Samples s(size_t(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(f(double(i) / rate));
    return s;
}

// Rises linearly from 0 during `attack`, multiplied by an exponential decay. With attack 0.005 and
// decay 0.06, the gain is about 0.48 at 2.5 ms and about 0.34 at 65 ms.
double envelope(double t, double attack, double decay) { return std::min(1.0, t / attack) * std::exp(-t / decay); }

Samples beep(double freq, double seconds, double decay) {
    return tone(seconds, [=](double t) { return 0.6 * envelope(t, 0.005, decay) * std::sin(2 * pi * freq * t); });
}

Samples sweep(double from, double to, double seconds) {
    return tone(seconds, [=](double t) {
        // The phase is the integral of the frequency, hence the half in k·t²/2. From 400 to 900 Hz
        // in 0.3 s, the pitch at 0.15 s is 650 Hz; without the half it would end at 1400 Hz.
        const double k = (to - from) / seconds;
        return 0.5 * envelope(t, 0.01, seconds / 2) * std::sin(2 * pi * (from * t + k * t * t / 2));
    });
}

Samples concat(std::initializer_list<Samples> parts) {
    Samples out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Samples shutter() {
    // The fixed seed makes repeated runs of one build give the same noise.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    Samples s(size_t(0.25 * rate));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        // Two clicks: the shutter opening and closing.
        const double a = envelope(t, 0.001, 0.015) + (t > 0.09 ? envelope(t - 0.09, 0.001, 0.02) : 0);
        s[i] = float(0.7 * a * noise(rng));
    }
    return s;
}

// A gentle loop of four chords with a soft pulse, 30 seconds.
Samples music() {
    const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63},
                                 {196.0, 246.94, 293.66}};
    return tone(30.0, [&](double t) {
        // Each chord lasts 2 s and the four repeat every 8 s: at t = 9, int(4.5) % 4 is 0, the
        // first chord again.
        const int bar = int(t / 2.0) % 4;
        const double inBar = std::fmod(t, 2.0);
        // Restarts every half second at 1.0 and falls to about 0.62 before the next beat.
        const double pulse = 0.6 + 0.4 * std::exp(-std::fmod(t, 0.5) * 6);
        double v = 0;
        for (double f : chords[bar])
            v += std::sin(2 * pi * f * t) + 0.3 * std::sin(4 * pi * f * t);
        const double fade = std::min(1.0, std::min(t, 30.0 - t) / 0.5);
        // The 0.05 s ramp at the start of each bar hides the jump between chords. Three notes with
        // their overtones reach at most 3.9, so 0.12 keeps the peak under 0.47.
        return 0.12 * v * pulse * std::min(1.0, inBar / 0.05) * fade;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const std::string dir = argv[1];
    struct Out {
        const char* name;
        bool mp3;
        int channels;
        Samples samples;
    };
    const Out outs[] = {
        {"voice-activate.mp3", true, 1, concat({sweep(400, 900, 0.3), beep(900, 0.2, 0.08)})},
        {"voice-deactivate.mp3", true, 1, concat({sweep(900, 400, 0.3), beep(400, 0.2, 0.08)})},
        {"voice-recognize-1.mp3", true, 1, concat({beep(660, 0.12, 0.05), beep(880, 0.2, 0.08)})},
        {"countdown-second.wav", false, 1, beep(880, 0.25, 0.06)},
        {"countdown-trigger.wav", false, 1, beep(1320, 0.4, 0.12)},
        {"boomerang-10s-mono.wav", false, 1,
         tone(10.0, [](double t) { return 0.25 * std::sin(2 * pi * 330 * t) * (0.5 + 0.5 * std::sin(2 * pi * 2 * t)); })},
        {"connected.wav", false, 1, concat({beep(523.25, 0.15, 0.05), beep(783.99, 0.3, 0.1)})},
        {"disconnected.wav", false, 1, concat({beep(783.99, 0.15, 0.05), beep(523.25, 0.3, 0.1)})},
        {"camera-shutter.mp3", true, 1, shutter()},
        // The keypad's key click: one short tick.
        {"input-click.wav", false, 1, beep(2400, 0.03, 0.004)},
        {"music-1.mp3", true, 2, music()},
    };
    // The first failure ends the run with status 1, leaving files already written in place. The
    // folder must exist, since nothing here creates it.
    for (const auto& o : outs) {
        if (!writeSound(dir + "/" + o.name, o.mp3, o.samples, o.channels))
            return 1;
    }
    return 0;
}
