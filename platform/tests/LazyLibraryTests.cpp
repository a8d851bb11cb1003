// FFmpeg, libheif and libcurl are loaded by the first call into them, not at
// start; the first call of a function arrives with every argument as made
// (integer and floating-point registers, the stack, a variable count).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <curl/curl.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/rational.h>
#include <libheif/heif.h>
#include <libswscale/swscale.h>
}

namespace {

bool loaded(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOLOAD | RTLD_LAZY);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST(LazyLibrary, LoadedByTheFirstCallAndEachArgumentArrives) {
    for (const char* soname : {"libavformat.so.59", "libavcodec.so.59", "libswscale.so.6", "libavutil.so.57", "libheif.so.1",
                               "libcurl.so.4", "libx265.so.199"})
        EXPECT_FALSE(loaded(soname)) << soname << " is loaded at start";

    // Integer registers.
    EXPECT_EQ(avformat_version(), unsigned(LIBAVFORMAT_VERSION_INT));
    EXPECT_TRUE(loaded("libavformat.so.59"));
    EXPECT_FALSE(loaded("libcurl.so.4"));

    // A floating-point register.
    const AVRational third = av_d2q(1.0 / 3.0, 1000);
    EXPECT_EQ(third.num, 1);
    EXPECT_EQ(third.den, 3);

    // A variable count of arguments, floating point among them.
    char text[64] = "at ";
    av_strlcatf(text, sizeof text, "%d %.2f %s", 7, 2.5, "px");
    EXPECT_STREQ(text, "at 7 2.50 px");

    // Ten arguments, four of them on the stack; the context then scales.
    SwsContext* scaler = sws_getContext(2, 2, AV_PIX_FMT_GRAY8, 1, 1, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    ASSERT_NE(scaler, nullptr);
    const uint8_t pixels[4] = {40, 40, 40, 40};
    uint8_t out[16] = {};
    const uint8_t* const in[4] = {pixels, nullptr, nullptr, nullptr};
    const int inStride[4] = {2, 0, 0, 0};
    uint8_t* const outPlanes[4] = {out, nullptr, nullptr, nullptr};
    const int outStride[4] = {16, 0, 0, 0};
    EXPECT_EQ(sws_scale(scaler, in, inStride, 0, 2, outPlanes, outStride), 1);
    EXPECT_NEAR(out[0], 40, 1);
    sws_freeContext(scaler);

    EXPECT_STREQ(heif_get_version(), LIBHEIF_VERSION);
    EXPECT_TRUE(loaded("libheif.so.1"));
    EXPECT_NE(std::strstr(curl_version(), "libcurl/"), nullptr);
    EXPECT_TRUE(loaded("libcurl.so.4"));
}

}  // namespace
