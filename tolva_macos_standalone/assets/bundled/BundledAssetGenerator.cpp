// Makes the program's three built-in assets, which the downloader answers
// for "BUNDLED:" names: the transparent scene, and the default attract
// screen's text layer and looping video. Run at build time:
//   tolva_bundled_assets <output folder>

#include "assets/bundled/BundledAssets.h"
#include "platform/media/MovieWriter.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>
#include <cmath>
#include <cstdio>

namespace {

namespace sizes = tolva::bundledassets;
constexpr double pi = 3.14159265358979323846;

// Returns false so that callers can write "action || fail(...)": the message is built and printed
// only when the action failed, and the whole expression is still the result.
bool fail(const QString& what) {
    std::fprintf(stderr, "bundled assets: %s\n", qUtf8Printable(what));
    return false;
}

bool writeTransparentScene(const QString& path) {
    QImage scene(sizes::transparentSceneSize, QImage::Format_ARGB32);
    scene.fill(Qt::transparent);
    return scene.save(path, "PNG") || fail("cannot write " + path);
}

// White lines, centred, each as large as fits, with a soft dark outline so
// that they read over any background.
bool writeTextLayer(const QString& file) {
    QImage image(sizes::textLayerSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double width = image.width() * 0.92;
    struct Line {
        QString text;
        double share;  // of the image's height
        bool bold;
    };
    const Line lines[] = {{QStringLiteral("Say cheese!"), 0.55, true}, {QStringLiteral("Touch the screen to start"), 0.3, false}};
    QPainterPath outline;
    double top = image.height() * 0.06;
    for (const Line& line : lines) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(line.bold);
        // Text is measured at 100 pixels and scaled to the tighter limit. If a line measures 800
        // wide and 1840 is available, width allows 100 * 1840 / 800 = 230 pixels; if its height
        // share allows 237, the size is 230. The lower bounds of 1 guard against a division by
        // zero and a zero font size.
        font.setPixelSize(100);
        const QFontMetricsF probe(font);
        const double fitWidth = 100 * width / std::max(1.0, probe.horizontalAdvance(line.text));
        const double fitHeight = 100 * image.height() * line.share / std::max(1.0, probe.height());
        font.setPixelSize(std::max(1, int(std::floor(std::min(fitWidth, fitHeight)))));
        const QFontMetricsF metrics(font);
        const double x = (image.width() - metrics.horizontalAdvance(line.text)) / 2;
        outline.addText(QPointF(x, top + metrics.ascent()), font, line.text);
        top += metrics.height() + image.height() * 0.04;
    }
    // The lines were placed only relative to each other; this centres the block by its real ink,
    // not by the font's line heights.
    outline.translate(QRectF(image.rect()).center() - outline.boundingRect().center());
    // The 10-pixel pen straddles the letter edges, so its inner 5 pixels darken the letters. The
    // second pass, without a pen, paints them white again and leaves only the outer half as the
    // outline.
    p.setPen(QPen(QColor(0, 0, 0, 140), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(outline);
    p.setPen(Qt::NoPen);
    p.drawPath(outline);
    p.end();
    // Without a usable font nothing was drawn: a blank layer is no asset.
    int white = 0;
    // Looks at every fourth pixel both ways, so 100 hits stand for roughly 1600 white pixels. The
    // outline is black, so only the letters' fill can count.
    for (int y = 0; y < image.height(); y += 4) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 4)
            if (qAlpha(row[x]) == 255 && qRed(row[x]) == 255) ++white;
    }
    if (white < 100) return fail("no font drew the text layer (install fonts-dejavu-core)");
    return image.convertToFormat(QImage::Format_ARGB32).save(file, "PNG") || fail("cannot write " + file);
}

// Soft lights drifting over a dark violet ground. Every motion repeats
// with the clip's length, so the loop has no seam.
QImage videoFrame(int index) {
    const QSize size = sizes::videoSize;
    // Frame 0 has phase 0, and the frame after the last would have 2 * pi, which looks the same.
    // That one isn't drawn, so the loop doesn't show a picture twice.
    const double phase = 2 * pi * index / sizes::videoFrames;
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&frame);
    QLinearGradient ground(0, 0, 0, size.height());
    ground.setColorAt(0, QColor(24, 12, 48));
    ground.setColorAt(1, QColor(6, 4, 20));
    // A new QImage has undefined contents, so this opaque fill must cover it before the additive
    // mode below starts adding light to what is there.
    p.fillRect(frame.rect(), ground);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(Qt::NoPen);
    constexpr int lights = 12;
    const QColor colours[] = {QColor(255, 96, 160), QColor(96, 160, 255), QColor(255, 200, 96), QColor(160, 255, 200)};
    for (int i = 0; i < lights; ++i) {
        // Whole turns per clip, 1 or 2, bring each light back to its start; a fraction such as 1.5
        // would make it jump at the loop. The pairs vary with i: light 1 gets 2 and 1, light 2
        // gets 1 and 2.
        const int turnsX = 1 + i % 2, turnsY = 1 + (i / 2) % 2;
        const double x = size.width() * (0.5 + 0.42 * std::sin(turnsX * phase + i * 1.7));
        const double y = size.height() * (0.5 + 0.4 * std::cos(turnsY * phase + i * 2.3));
        const double radius = size.height() * (0.18 + 0.08 * std::sin(phase + i));
        QColor c = colours[i % 4];
        c.setAlpha(110);
        QRadialGradient light(QPointF(x, y), radius);
        light.setColorAt(0, c);
        light.setColorAt(1, QColor(c.red(), c.green(), c.blue(), 0));
        p.setBrush(light);
        p.drawEllipse(QPointF(x, y), radius, radius);
    }
    p.end();
    return frame;
}

bool writeVideo(const QString& path) {
    platform::MovieWriterSettings settings;
    settings.size = sizes::videoSize;
    settings.frameRateHint = sizes::videoFrameRate;
    QString error;
    auto writer = platform::MovieWriter::create(path, settings, &error);
    if (!writer) return fail("cannot write " + path + ": " + error);
    for (int i = 0; i < sizes::videoFrames; ++i)
        if (!writer->appendImage(videoFrame(i), double(i) / sizes::videoFrameRate))
            return fail("cannot write " + path + ": " + writer->error());
    // The last frame starts one step before the end, so the end is set explicitly to give it a
    // full duration. With 240 frames at 30 a second, it starts at about 7.97 and the clip ends at
    // 8.
    writer->setEndTime(double(sizes::videoFrames) / sizes::videoFrameRate);
    return writer->finish(&error) || fail("cannot write " + path + ": " + error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolva_bundled_assets <output folder>\n");
        return 2;
    }
    // Fonts need the application object; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        fail("cannot make " + out.path());
        return 1;
    }
    // Stops at the first asset that fails, which has already printed its reason; files written
    // before it stay. The exit code is then 1, while wrong usage gives 2.
    const bool ok = writeTransparentScene(out.filePath(QLatin1String(sizes::transparentScene))) &&
                    writeTextLayer(out.filePath(QLatin1String(sizes::textLayer))) &&
                    writeVideo(out.filePath(QLatin1String(sizes::video)));
    return ok ? 0 : 1;
}
