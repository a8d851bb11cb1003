// The print of a photo picked in the event gallery: a 12 MP JPEG decoded,
// scaled to an 1800 x 1200 template, given the QR code and encoded as the
// print's JPEG; beside it, bare libturbojpeg decoding the same photo and
// encoding an 1800 x 1200 frame, in the same run.
#include "common/SmokeRun.h"
#include "common/SyntheticPhoto.h"
#include "guest/PickerSession.h"
#include "services/AppContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

using namespace tolva;

namespace {

// Times one whole picked-photo print against bare libturbojpeg work on the same JPEG bytes. Each
// pass runs barePrint and then programPrint, both reading the one cached result of photo(), and
// only the program's seconds become the benchmark's time, while the anchor goes into the counters.
// At full size the photo is 4000 x 3000, which is 12 million pixels.
const QSize photoSize = benchsmoke::size(QSize(4000, 3000), QSize(400, 300));
const QSizeF templateSize(1800, 1200);

// The photo is made on the first call and kept for the process, so later calls cost next to
// nothing and may sit inside a timed section.
const QByteArray& photo() {
    static const QByteArray bytes = benchphoto::makePhoto(photoSize, 7);
    return bytes;
}

platform::Image qrCode() {
    QImage code(240, 240, QImage::Format_RGB32);
    code.fill(Qt::white);
    // Alternate rows are staggered: row y = 0 starts at x = 0, row y = 12 at (12 / 12) % 2 * 12 =
    // 12, and both step by 24.
    for (int y = 0; y < 240; y += 12)
        for (int x = (y / 12) % 2 * 12; x < 240; x += 24) code.setPixelColor(x, y, Qt::black);
    return platform::Image(code);
}

double programPrint(const platform::Image& code) {
    Template t;
    t.id = QStringLiteral("T");
    t.sizePixels = templateSize;
    Event event;
    event.id = QStringLiteral("e1");
    QElapsedTimer timer;
    // Template and event are ready before the clock starts; building the session counts as part of
    // the print.
    timer.start();
    PickerSession session(event, t, MimeType::jpg, false, QStringLiteral("GUEST"), photo(), std::nullopt, QStringLiteral("s1"),
                          std::nullopt, false);
    QEventLoop loop;
    bool made = false;
    // The callback captures locals by reference, which holds because exec() keeps this frame alive
    // until quit(). It has to arrive while the loop runs, since a quit() before exec() is lost.
    session.generatePrintData(std::nullopt, nullptr, code, [&](std::optional<QByteArray> data, bool) {
        made = data.has_value();
        loop.quit();
    });
    loop.exec();
    if (!made) std::abort();
    return timer.nsecsElapsed() / 1e9;
}

double barePrint() {
    QElapsedTimer timer;
    timer.start();
    tjhandle d = tjInitDecompress();
    // Four bytes per RGBX pixel: 4000 * 3000 * 4 = 48,000,000 bytes.
    std::vector<unsigned char> pixels(size_t(photoSize.width()) * photoSize.height() * 4);
    if (tjDecompress2(d, reinterpret_cast<const unsigned char*>(photo().constData()), (unsigned long)photo().size(), pixels.data(),
                      photoSize.width(), photoSize.width() * 4, photoSize.height(), TJPF_RGBX, TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    tjDestroy(d);
    // A flat frame stands in for the scaled photo, so the anchor holds no scaling step.
    std::vector<unsigned char> frame(size_t(templateSize.width() * templateSize.height() * 4), 90);
    tjhandle c = tjInitCompress();
    // A null pointer with size 0 makes libturbojpeg allocate the output, which tjFree must
    // release.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, frame.data(), int(templateSize.width()), int(templateSize.width()) * 4, int(templateSize.height()), TJPF_RGBX,
                    &out, &size, TJSAMP_420, 90, 0) != 0)
        std::abort();
    tjFree(out);
    tjDestroy(c);
    return timer.nsecsElapsed() / 1e9;
}

void BM_PickedPhotoPrint12MPTo1800x1200(benchmark::State& state) {
    const platform::Image code = qrCode();
    // Fills the cache, so that making the photo doesn't land in the first timed pass.
    photo();
    double program = 0, anchor = 0;
    int runs = 0;
    for (auto _ : state) {
        anchor += barePrint();
        const double seconds = programPrint(code);
        state.SetIterationTime(seconds);
        program += seconds;
        ++runs;
    }
    state.counters["program_s"] = program / runs;
    state.counters["turbojpeg_s"] = anchor / runs;
    // Both sums cover the same runs, so their quotient equals the ratio of the two means.
    state.counters["ratio_vs_turbojpeg"] = program / anchor;
}
BENCHMARK(BM_PickedPhotoPrint12MPTo1800x1200)->UseManualTime()->Iterations(benchsmoke::size(5, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A platform set by the caller is kept; unset or empty falls back to offscreen, which needs no
    // display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppContext context;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
