// Feeds any bytes to the movie reader as a file: probe, then decode the video
// and audio tracks (a bounded number of frames) and convert pictures. A
// damaged file must end in an error, never a crash or a hang.
#include "platform/media/MovieInfo.h"
#include "platform/media/MovieReader.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/dev/shm/fuzz-movie-" + std::to_string(getpid()) + ".mp4";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const QString file = QString::fromStdString(path);
    MovieInfo::probe(file);
    for (auto track : {MovieReader::Track::video, MovieReader::Track::audio}) {
        auto reader = MovieReader::open(file, track);
        if (!reader)
            continue;
        for (int i = 0; i < 16; ++i) {
            const AVFrame* frame = reader->nextFrame();
            if (!frame)
                break;
            if (track == MovieReader::Track::video && i == 0)
                MovieReader::toImage(frame, QSize(32, 32));
        }
        reader->seek(0.5);
        reader->nextFrame();
    }
    return 0;
}
