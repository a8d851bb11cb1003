#pragma once
// What the attract screen's first frame shows (the gradients, the shadowed
// cards, the tiles, their pictures and their titles, each at its place in
// the window, and the screen's opacity in its fade-in), drawn with a bare
// painter, and kept in a file for a bare program to show.

#include <QColor>
#include <QDataStream>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QString>
#include <cmath>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                int transposed);
QT_END_NAMESPACE

namespace benchattract {

struct AttractFrame {
    QSize window;
    double opacity = 1;
    struct Gradient {
        QRect rect;
        QColor from, to;
    };
    struct Shadow {
        QRect rect;
        QColor color;
        QPointF offset;
        double blur = 0;
    };
    struct Text {
        QRect rect;
        QString text;
        QFont font;
        QColor color;
    };
    std::vector<Gradient> gradients;
    std::vector<Shadow> shadows;
    std::vector<QRect> tiles;
    std::vector<std::pair<QRect, QImage>> pictures;
    std::vector<Text> texts;
};

// The parts drawn into a window-sized layer (the card shadows blurred as the
// screen blurs them), and the layer drawn at the fade's opacity onto `out`.
inline void draw(const AttractFrame& f, QPainter& out) {
    QImage layer(f.window, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& g : f.gradients) {
        QLinearGradient gradient(g.rect.topLeft(), g.rect.bottomLeft());
        gradient.setColorAt(0, g.from);
        gradient.setColorAt(1, g.to);
        p.fillRect(g.rect, gradient);
    }
    for (const auto& s : f.shadows) {
        const int margin = int(std::ceil(3 * s.blur)) + 8;
        QImage alpha(s.rect.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
        alpha.fill(Qt::transparent);
        {
            QPainter a(&alpha);
            a.fillRect(QRect(QPoint(margin, margin), s.rect.size()), Qt::black);
        }
        QImage blurred(alpha.size(), QImage::Format_ARGB32_Premultiplied);
        blurred.fill(Qt::transparent);
        {
            QPainter b(&blurred);
            qt_blurImage(&b, alpha, s.blur, false, true, 0);
            b.setCompositionMode(QPainter::CompositionMode_SourceIn);
            b.fillRect(blurred.rect(), s.color);
        }
        p.drawImage(s.rect.topLeft() - QPoint(margin, margin) + s.offset.toPoint(), blurred);
    }
    // The shadowed cards themselves.
    for (const auto& s : f.shadows) p.fillRect(s.rect, Qt::white);
    for (const QRect& tile : f.tiles) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 238, 250));
        p.drawRoundedRect(tile, 20, 20);
    }
    for (const auto& [rect, picture] : f.pictures) p.drawImage(rect, picture);
    for (const auto& t : f.texts) {
        p.setFont(t.font);
        p.setPen(t.color);
        p.drawText(t.rect, Qt::AlignCenter, t.text);
    }
    p.end();
    out.setOpacity(f.opacity);
    out.drawImage(0, 0, layer);
}

template <class Stream, class Frame>
void fields(Stream& s, Frame& f) {
    auto list = [&s](auto& v, auto each) {
        quint32 n = quint32(v.size());
        s& n;
        v.resize(n);
        for (auto& x : v) each(x);
    };
    s& f.window& f.opacity;
    list(f.gradients, [&](auto& g) { s& g.rect& g.from& g.to; });
    list(f.shadows, [&](auto& h) { s& h.rect& h.color& h.offset& h.blur; });
    list(f.tiles, [&](auto& r) { s& r; });
    list(f.pictures, [&](auto& p) { s& p.first& p.second; });
    list(f.texts, [&](auto& t) { s& t.rect& t.text& t.font& t.color; });
}

// QDataStream in both directions through one field list.
struct Writer {
    QDataStream& s;
    template <class T>
    Writer& operator&(const T& v) {
        s << v;
        return *this;
    }
};
struct Reader {
    QDataStream& s;
    template <class T>
    Reader& operator&(T& v) {
        s >> v;
        return *this;
    }
};

inline bool save(const AttractFrame& f, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QDataStream stream(&file);
    Writer w{stream};
    fields(w, const_cast<AttractFrame&>(f));
    return stream.status() == QDataStream::Ok;
}

inline bool load(AttractFrame& f, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QDataStream stream(&file);
    Reader r{stream};
    fields(r, f);
    return stream.status() == QDataStream::Ok;
}

}  // namespace benchattract
