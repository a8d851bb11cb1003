// Run when the stubs first open one of FFmpeg's libraries: FFmpeg's own
// chatter stays out of the program's output; errors come back as codes.
extern "C" {
#include <libavutil/log.h>
}

extern "C" __attribute__((visibility("hidden"))) void platform_ffmpeg_loaded() { av_log_set_level(AV_LOG_ERROR); }
