// Builds the lookup images of the numbered looks from their definitions below
// and writes them as PNG bytes into one C++ source (the "FilterAssets" bundle).
// Usage: tolva_lookassets <output.cpp>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Point {
    double x, y;  // 0...255
};
using Curve = std::vector<Point>;

// Monotone cubic through the points (Fritsch-Carlson), sampled at 0...255.
std::array<int, 256> sample(const Curve& c) {
    const size_t n = c.size();
    std::vector<double> d(n - 1), m(n);
    for (size_t i = 0; i + 1 < n; ++i) d[i] = (c[i + 1].y - c[i].y) / (c[i + 1].x - c[i].x);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (d[i] == 0) {
            m[i] = m[i + 1] = 0;
            continue;
        }
        const double a = m[i] / d[i], b = m[i + 1] / d[i], h = a * a + b * b;
        if (h > 9) {
            const double t = 3 / std::sqrt(h);
            m[i] = t * a * d[i];
            m[i + 1] = t * b * d[i];
        }
    }
    std::array<int, 256> out{};
    for (int x = 0; x < 256; ++x) {
        size_t i = 0;
        while (i + 2 < n && x > c[i + 1].x) ++i;
        const double h = c[i + 1].x - c[i].x, t = std::clamp((x - c[i].x) / h, 0.0, 1.0);
        const double t2 = t * t, t3 = t2 * t;
        const double y = (2 * t3 - 3 * t2 + 1) * c[i].y + (t3 - 2 * t2 + t) * h * m[i] + (-2 * t3 + 3 * t2) * c[i + 1].y +
                         (t3 - t2) * h * m[i + 1];
        out[x] = std::clamp(int(std::lround(y)), 0, 255);
    }
    return out;
}

// A 256 x 1 image: pixel x holds the red, green and blue outputs for input x.
QImage curves(const Curve& r, const Curve& g, const Curve& b) {
    const auto sr = sample(r), sg = sample(g), sb = sample(b);
    QImage img(256, 1, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) img.setPixel(x, 0, qRgb(sr[x], sg[x], sb[x]));
    return img;
}
QImage curves(const Curve& all) { return curves(all, all, all); }

// A square map: pixel colour = mix(inner, outer, smoothstep(r0, r1, distance
// from (cx, cy) in half-sides)).
QImage radial(QRgb inner, QRgb outer, double r0, double r1, double cx = 0.5, double cy = 0.5) {
    const int n = 128;
    QImage img(n, n, QImage::Format_RGB32);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = (x + 0.5) / n - cx, dy = (y + 0.5) / n - cy;
            const double r = std::sqrt(dx * dx + dy * dy) * 2;
            double t = std::clamp((r - r0) / (r1 - r0), 0.0, 1.0);
            t = t * t * (3 - 2 * t);
            auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
            img.setPixel(x, y, qRgb(mix(qRed(inner), qRed(outer)), mix(qGreen(inner), qGreen(outer)),
                                    mix(qBlue(inner), qBlue(outer))));
        }
    return img;
}

// A vertical gradient from top to bottom.
QImage vertical(QRgb top, QRgb bottom) {
    const int n = 128;
    QImage img(1, n, QImage::Format_RGB32);
    for (int y = 0; y < n; ++y) {
        const double t = double(y) / (n - 1);
        auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
        img.setPixel(0, y, qRgb(mix(qRed(top), qRed(bottom)), mix(qGreen(top), qGreen(bottom)), mix(qBlue(top), qBlue(bottom))));
    }
    return img;
}

struct Asset {
    const char* name;
    QImage image;
};

std::vector<Asset> assets() {
    const Curve identity{{0, 0}, {255, 255}};
    const Curve sCurve{{0, 0}, {64, 48}, {128, 128}, {192, 212}, {255, 255}};
    return {
        // Cappuccino: warm, lifted blacks, soft highlights.
        {"filter1.png", curves({{0, 32}, {128, 142}, {255, 246}}, {{0, 24}, {128, 124}, {255, 236}},
                               {{0, 18}, {128, 104}, {255, 212}})},
        // Auburn: reds forward, cool channels held back.
        {"filter2_map.png", curves({{0, 12}, {96, 120}, {255, 255}}, {{0, 6}, {128, 120}, {255, 238}},
                                   {{0, 10}, {128, 108}, {255, 222}})},
        // Ocean: cyan above, deep blue below, then a cool curve.
        {"filter3_overlay.png", vertical(qRgb(110, 150, 170), qRgb(100, 118, 160))},
        {"filter3_map.png", curves({{0, 0}, {128, 112}, {255, 236}}, {{0, 10}, {128, 132}, {255, 250}},
                                   {{0, 30}, {128, 150}, {255, 255}})},
        // Sapphire: contrast, some colour taken out, blue shadows.
        {"filter8_1.png", curves(sCurve)},
        {"filter8_2.png", curves({{0, 6}, {255, 232}}, {{0, 12}, {255, 242}}, {{0, 38}, {255, 255}})},
        // Pinhole: dark round edge, hard grey tones.
        {"filter4_vignette.png", radial(qRgb(255, 255, 255), qRgb(40, 40, 40), 0.55, 1.45)},
        {"filter4_map.png", curves({{0, 0}, {48, 20}, {128, 124}, {208, 232}, {255, 255}})},
        // Jade: greens and teal shadows, then a gentle contrast.
        {"filter5_1.png", curves({{0, 0}, {128, 118}, {255, 240}}, {{0, 14}, {128, 140}, {255, 255}},
                                 {{0, 20}, {128, 126}, {255, 232}})},
        {"filter5_2.png", curves({{0, 0}, {64, 56}, {128, 128}, {192, 202}, {255, 255}})},
        // Vintage: faded, yellowed, a warm light from the top left.
        {"filter6_1.png", curves({{0, 40}, {128, 140}, {255, 238}}, {{0, 34}, {128, 130}, {255, 228}},
                                 {{0, 30}, {128, 100}, {255, 188}})},
        {"filter6_2.png", radial(qRgb(70, 40, 10), qRgb(0, 0, 0), 0.0, 1.1, 0.15, 0.15)},
        // Desert: orange highs, dusty blues.
        {"filter7.png", curves({{0, 20}, {128, 150}, {255, 255}}, {{0, 12}, {128, 128}, {255, 236}},
                               {{0, 16}, {128, 96}, {255, 196}})},
        // Silver: grey with a slight cool cast, then lift, gamma and gain.
        {"filter9_1.png", curves({{0, 8}, {128, 124}, {255, 246}}, {{0, 10}, {128, 128}, {255, 250}},
                                 {{0, 14}, {128, 134}, {255, 255}})},
        {"filter9_2.png", curves({{0, 12}, {96, 90}, {192, 204}, {255, 250}})},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    QString out = QStringLiteral("// Generated by tolva_lookassets; do not edit.\n#include \"imaging/FilterAssets.h\"\n\n"
                                 "namespace tolva {\nnamespace {\n");
    QString table;
    int index = 0;
    for (const Asset& asset : assets()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!asset.image.save(&buffer, "PNG")) {
            std::fprintf(stderr, "cannot encode %s\n", asset.name);
            return 1;
        }
        out += QStringLiteral("const unsigned char asset%1[] = {").arg(index);
        for (int i = 0; i < png.size(); ++i) {
            if (i % 20 == 0) out += QStringLiteral("\n    ");
            out += QString::number(uchar(png[i])) + QLatin1Char(',');
        }
        out += QStringLiteral("\n};\n");
        table += QStringLiteral("    {\"%1\", asset%2, sizeof(asset%2)},\n").arg(QLatin1String(asset.name)).arg(index);
        ++index;
    }
    out += QStringLiteral("const FilterAssetFile files[] = {\n") + table + QStringLiteral("};\n}  // namespace\n\n");
    out += QStringLiteral("std::span<const FilterAssetFile> filterAssetFiles() { return files; }\n\n}  // namespace tolva\n");
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out.toUtf8()) < 0) return 1;
    return 0;
}
