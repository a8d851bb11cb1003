#include "imaging/LookKernels.h"

#include "platform/imaging/Pipeline.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tolva {

namespace {

using platform::FragmentArguments;

// Three 256-entry tone curves read from a curve image: pixel x of its first
// row gives the outputs for input x (scaled to the image's width).
struct Curves {
    std::array<uchar, 256> r{}, g{}, b{};

    static Curves from(const QImage& texture) {
        Curves c;
        const int w = texture.width();
        const auto* row = reinterpret_cast<const QRgb*>(texture.constScanLine(0));
        for (int i = 0; i < 256; ++i) {
            const QRgb p = row[w > 1 ? i * (w - 1) / 255 : 0];
            c.r[i] = uchar(qRed(p));
            c.g[i] = uchar(qGreen(p));
            c.b[i] = uchar(qBlue(p));
        }
        return c;
    }
    // This curve followed by next.
    Curves then(const Curves& next) const {
        Curves c;
        for (int i = 0; i < 256; ++i) {
            c.r[i] = next.r[r[i]];
            c.g[i] = next.g[g[i]];
            c.b[i] = next.b[b[i]];
        }
        return c;
    }
};

// A picture stretched over the output, sampled at the nearest pixel.
class Overlay {
public:
    Overlay(const QImage& texture, QSize output) : texture_(texture), rows_(output.height()) {
        cols_.resize(size_t(output.width()));
        for (int x = 0; x < output.width(); ++x) cols_[size_t(x)] = int(qint64(x) * texture.width() / output.width());
        for (int y = 0; y < output.height(); ++y) rows_[size_t(y)] = int(qint64(y) * texture.height() / output.height());
    }
    const QRgb* row(int y) const { return reinterpret_cast<const QRgb*>(texture_.constScanLine(rows_[size_t(y)])); }
    int col(int x) const { return cols_[size_t(x)]; }

private:
    const QImage& texture_;
    std::vector<int> cols_, rows_;
};

inline int luma(int r, int g, int b) { return (r * 54 + g * 183 + b * 19) >> 8; }

// Runs pixel(r, g, b, x, y) over the output; the input is sampled at the
// nearest pixel when the sizes differ. Alpha passes through; a strength below
// one mixes the input back in.
template <class Pixel>
void run(const FragmentArguments& a, Pixel pixel) {
    const QImage& in = a.input;
    QImage& out = a.output;
    const auto it = a.parameters.find(QStringLiteral("strength"));
    const float strength = it == a.parameters.end() ? 1.0f : std::clamp(it->second, 0.0f, 1.0f);
    const int k = int(strength * 256.0f + 0.5f);
    const bool same = in.size() == out.size();
    std::vector<int> cols;
    if (!same) {
        cols.resize(size_t(out.width()));
        for (int x = 0; x < out.width(); ++x) cols[size_t(x)] = int(qint64(x) * in.width() / out.width());
    }
    for (int y = 0; y < out.height(); ++y) {
        const int sy = same ? y : int(qint64(y) * in.height() / out.height());
        const auto* src = reinterpret_cast<const QRgb*>(in.constScanLine(sy));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = src[same ? x : cols[size_t(x)]];
            int r = qRed(p), g = qGreen(p), b = qBlue(p);
            pixel(r, g, b, x, y);
            if (k < 256) {
                r = qRed(p) + (((r - qRed(p)) * k) >> 8);
                g = qGreen(p) + (((g - qGreen(p)) * k) >> 8);
                b = qBlue(p) + (((b - qBlue(p)) * k) >> 8);
            }
            dst[x] = qRgba(r, g, b, qAlpha(p));
        }
    }
}

void passThrough(const FragmentArguments& a) {
    run(a, [](int&, int&, int&, int, int) {});
}

void applyCurves(const FragmentArguments& a, const Curves& c) {
    run(a, [&c](int& r, int& g, int& b, int, int) {
        r = c.r[r];
        g = c.g[g];
        b = c.b[b];
    });
}

// Looks that are one tone curve: Cappuccino, Auburn, Desert.
void curveLook(const FragmentArguments& a) {
    if (a.textures.empty()) return passThrough(a);
    applyCurves(a, Curves::from(a.textures[0]));
}

// Ocean: a tint from the gradient (grey 128 leaves a pixel alone), then the
// lookup curve.
void oceanLook(const FragmentArguments& a) {
    if (a.textures.size() < 2) return passThrough(a);
    const Overlay gradient(a.textures[0], a.output.size());
    const Curves c = Curves::from(a.textures[1]);
    run(a, [&](int& r, int& g, int& b, int x, int y) {
        const QRgb t = gradient.row(y)[gradient.col(x)];
        r = c.r[std::clamp(r + qRed(t) - 128, 0, 255)];
        g = c.g[std::clamp(g + qGreen(t) - 128, 0, 255)];
        b = c.b[std::clamp(b + qBlue(t) - 128, 0, 255)];
    });
}

// Sapphire: contrast curve, 30 % of the colour taken out, tint curve.
void sapphireLook(const FragmentArguments& a) {
    if (a.textures.size() < 2) return passThrough(a);
    const Curves first = Curves::from(a.textures[0]), second = Curves::from(a.textures[1]);
    run(a, [&](int& r, int& g, int& b, int, int) {
        r = first.r[r];
        g = first.g[g];
        b = first.b[b];
        const int l = luma(r, g, b);
        r = second.r[(r * 7 + l * 3) / 10];
        g = second.g[(g * 7 + l * 3) / 10];
        b = second.b[(b * 7 + l * 3) / 10];
    });
}

// Pinhole: grey through the tone curve, darkened by the vignette.
void pinholeLook(const FragmentArguments& a) {
    if (a.textures.size() < 2) return passThrough(a);
    const Overlay vignette(a.textures[0], a.output.size());
    const Curves tone = Curves::from(a.textures[1]);
    run(a, [&](int& r, int& g, int& b, int x, int y) {
        const int l = luma(r, g, b);
        const QRgb v = vignette.row(y)[vignette.col(x)];
        r = tone.r[l] * qRed(v) / 255;
        g = tone.g[l] * qGreen(v) / 255;
        b = tone.b[l] * qBlue(v) / 255;
    });
}

// Jade: colour curve, then contrast curve.
void jadeLook(const FragmentArguments& a) {
    if (a.textures.size() < 2) return passThrough(a);
    applyCurves(a, Curves::from(a.textures[0]).then(Curves::from(a.textures[1])));
}

// Vintage: faded colour curve, then the light screened over it.
void vintageLook(const FragmentArguments& a) {
    if (a.textures.size() < 2) return passThrough(a);
    const Curves c = Curves::from(a.textures[0]);
    const Overlay light(a.textures[1], a.output.size());
    run(a, [&](int& r, int& g, int& b, int x, int y) {
        const QRgb s = light.row(y)[light.col(x)];
        r = 255 - (255 - c.r[r]) * (255 - qRed(s)) / 255;
        g = 255 - (255 - c.g[g]) * (255 - qGreen(s)) / 255;
        b = 255 - (255 - c.b[b]) * (255 - qBlue(s)) / 255;
    });
}

// Silver: grey through the toned curve, then lift, gamma and gain.
void silverLook(const FragmentArguments& a) {
    if (a.textures.size() < 2) return passThrough(a);
    const Curves c = Curves::from(a.textures[0]).then(Curves::from(a.textures[1]));
    run(a, [&c](int& r, int& g, int& b, int, int) {
        const int l = luma(r, g, b);
        r = c.r[l];
        g = c.g[l];
        b = c.b[l];
    });
}

}  // namespace

void registerLookKernels() {
    using platform::KernelRegistry;
    KernelRegistry::registerFragment(QStringLiteral("Filter1Fragment"), curveLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter2Fragment"), curveLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter3Fragment"), oceanLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter4Fragment"), pinholeLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter5Fragment"), jadeLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter6Fragment"), vintageLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter7Fragment"), curveLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter8Fragment"), sapphireLook);
    KernelRegistry::registerFragment(QStringLiteral("Filter9Fragment"), silverLook);
}

}  // namespace tolva
