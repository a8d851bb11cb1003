// EXIF and embedded-preview extraction from a 25 MB TIFF-structured RAW
// (a CR2-shaped header: IFD0 a 1620x1080 JPEG preview with an EXIF IFD, the
// RAW IFD pointing at 25 MB of sensor-like bytes), against the anchor of
// reading the same file from disk. Reports files per second and the ratio.

#include "TarnwellCore/UtilityHelpers/ImageHelpers.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "common/SmokeRun.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

using namespace TarnwellCore;

namespace {

// Measures reading a synthetic RAW file from disk, alone and followed by EXIF and preview
// extraction. makeRaw lays the file out in memory at fixed offsets, with put16, put32 and entry
// overwriting bytes of a buffer that already has its full size. The fixture writes it once to a
// temporary directory, and each pass reads it whole through readFile. After the registered
// benchmarks, main times both kinds of work again itself to print their ratio.
void put16(QByteArray& b, qsizetype at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put32(QByteArray& b, qsizetype at, uint32_t v) {
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}
// One 12-byte directory entry with a count of 1. Little-endian order lets a 16-bit value go
// through put32: 1620 is stored as 54 06 00 00, so its first two bytes are the value.
void entry(QByteArray& b, qsizetype at, uint16_t tag, uint16_t type, uint32_t value) {
    put16(b, at, tag);
    put16(b, at + 2, type);
    put32(b, at + 4, 1);
    put32(b, at + 8, value);
}

QByteArray makeRaw() {
    QImage picture(1620, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The temporary painter is destroyed at the end of this statement, so painting has finished
    // before the picture is encoded.
    QPainter(&picture).fillRect(100, 100, 800, 500, Qt::yellow);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(picture);

    const qsizetype jpegAt = 4096, rawAt = jpegAt + jpeg.size();
    // Subtracting rawAt makes the whole file, not just the sensor bytes, come to 25,000,000 bytes,
    // or 1,000,000 in a smoke run.
    const qsizetype rawLength = benchsmoke::size<qsizetype>(25 * 1000 * 1000, 1000 * 1000) - rawAt;
    QByteArray b(rawAt + rawLength, '\0');
    for (qsizetype i = rawAt; i < b.size(); i += 7) b[i] = char(i * 31);
    b[0] = b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, 16);
    b[8] = 'C';
    b[9] = 'R';
    b[10] = 2;
    put32(b, 12, 1024);
    // Six entries of 12 bytes start at 18 and end at 90, where the offset of the next directory
    // belongs. Adding an entry means raising this count and moving that link.
    put16(b, 16, 6);
    entry(b, 18, 256, 3, 1620);
    entry(b, 30, 257, 3, 1080);
    entry(b, 42, 259, 3, 6);
    entry(b, 54, 273, 4, uint32_t(jpegAt));
    entry(b, 66, 279, 4, uint32_t(jpeg.size()));
    entry(b, 78, 34665, 4, 512);
    // Links to the RAW directory at 1024, the same offset the header holds at byte 12.
    put32(b, 90, 1024);
    put16(b, 512, 2);
    entry(b, 514, 34855, 3, 400);
    // A rational takes eight bytes and does not fit in the entry, so the entry holds the offset
    // 600, where 1 and 125 stand for 1/125 s.
    entry(b, 526, 33434, 5, 600);
    put32(b, 600, 1);
    put32(b, 604, 125);
    // Five entries end at 1086; the zero bytes left there end the directory chain.
    put16(b, 1024, 5);
    entry(b, 1026, 256, 4, 6000);
    entry(b, 1038, 257, 4, 4000);
    entry(b, 1050, 259, 3, 6);
    entry(b, 1062, 273, 4, uint32_t(rawAt));
    entry(b, 1074, 279, 4, uint32_t(rawLength));
    // Replaces exactly as many bytes as it inserts, so the offsets written above stay valid.
    b.replace(jpegAt, jpeg.size(), jpeg);
    return b;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    Fixture() {
        path = dir.filePath("IMG_0001.CR2");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(makeRaw());
    }
};

// Built on the first call and kept until the program exits, when the temporary directory is
// removed with the file.
Fixture& fixture() {
    static Fixture f;
    return f;
}

QByteArray readFile() {
    QFile f(fixture().path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Anchor: the file's bytes from disk.
void BM_ReadFileFromDisk(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readFile());
    state.counters["files/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Read, walk the header for EXIF, and make the half-size preview.
void BM_ExifAndPreview(benchmark::State& state) {
    for (auto _ : state) {
        const QByteArray bytes = readFile();
        auto descriptions = TWLRAWImageDescription::imageDescriptionsInRAWHeaders(bytes);
        auto preview = ImageHelpers::generatePreviewDataFromImageData(bytes, "com.canon.cr2-raw-image", 0);
        if (!descriptions || !preview) state.SkipWithError("no preview");
        benchmark::DoNotOptimize(preview);
    }
    state.counters["files/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadFileFromDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExifAndPreview)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is constructed, which is when Qt picks its
    // platform plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Creates the file now, so that its generation is not counted in the first benchmark's time.
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    // The ratio of the two, from a run of each measured here.
    const auto time = [](auto f) {
        const auto start = std::chrono::steady_clock::now();
        const int n = benchsmoke::size(5, 1);
        for (int i = 0; i < n; ++i) f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
    };
    const double read = time([] { benchmark::DoNotOptimize(readFile()); });
    // Includes a read of its own, so a printed ratio of 1.00x would mean that extraction adds
    // nothing to the read.
    const double extract = time([] {
        const QByteArray bytes = readFile();
        benchmark::DoNotOptimize(ImageHelpers::generatePreviewDataFromImageData(bytes, "com.canon.cr2-raw-image", 0));
    });
    // On stderr: stdout carries the benchmark output, JSON where asked.
    std::fprintf(stderr, "read from disk: %.1f files/s; EXIF + preview: %.1f files/s; extraction takes %.2fx the read time\n",
                1 / read, 1 / extract, extract / read);
    benchmark::Shutdown();
    return 0;
}
