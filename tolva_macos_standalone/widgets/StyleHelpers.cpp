/*
 * Supplies the fonts, brand colours and palettes the widgets draw with. A brand colour is looked
 * up on every call, first in the current event, then in the account, and last among the system
 * colours, so it follows a change of event or account. The font family and the palettes are
 * settled at first use and kept.
 */
#include "widgets/StyleHelpers.h"

#include "support/ColorHelpers.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"

#include <QFontDatabase>
#include <algorithm>

namespace tolva {
namespace {

// Counts n from 1: colour 2 needs a list of at least two entries and is read at index 1.
std::optional<QColor> colorAt(const QStringList& colors, int n) {
    if (colors.size() < n) return std::nullopt;
    return colorFromHexString(colors.at(n - 1));
}

QColor accountColor(int n) {
    if (const auto account = Current::userAccount())
        if (auto c = colorAt(account->value("colors").toStringList(), n)) return *c;
    // The second colour falls back to orange, the first and third to blue.
    return n == 2 ? systemOrange() : systemBlue();
}

QColor eventColor(int n) {
    if (const auto event = Current::event())
        if (auto c = colorAt(event->colors, n)) return *c;
    return accountColor(n);
}

}  // namespace

double idiomFontSize(double size) {
    if (platform::ui::ScreenMetrics::isPad() || size <= 14) return size;
    // Off the pad 24 becomes 16, while 18 would become 12 and is raised to 14; sizes above 14 up
    // to 21 all end at 14.
    return std::max(14.0, size * 2.0 / 3.0);
}

QString programFontFamily() {
    // The first family found wins. The font database needs the running application object, so the
    // first call must not come before it exists.
    static const QString family = [] {
        for (const QString& f : {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("FreeSans")})
            if (QFontDatabase::hasFamily(f)) return f;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont idiomFont(double size, QFont::Weight weight) {
    QFont font(programFontFamily());
    // Layout points are pixels on this platform.
    font.setPixelSize(int(std::lround(idiomFontSize(size))));
    font.setWeight(weight);
    return font;
}

QColor accountBrandColor1() { return accountColor(1); }
QColor accountBrandColor2() { return accountColor(2); }
QColor accountBrandColor3() { return accountColor(3); }
QColor brandColor1() { return eventColor(1); }
QColor brandColor2() { return eventColor(2); }
QColor brandColor3() { return eventColor(3); }

QColor systemBlue() { return QColor(0x00, 0x7A, 0xFF); }
QColor systemOrange() { return QColor(0xFF, 0x95, 0x00); }
QColor systemYellow() { return QColor(0xFF, 0xCC, 0x00); }

QColor tintOverWhite(const QColor& color, double alpha) {
    QColor c = color;
    c.setAlphaF(float(alpha));
    return composited(c, Qt::white);
}

const GreyAndAlertColors& greyAndAlertColors() {
    static const GreyAndAlertColors colors;
    return colors;
}

const SurfaceColors& surfaceColors() {
    static const SurfaceColors colors = [] {
        SurfaceColors s;
        // The tints and the yellow have no default in the struct. The yellow must be set before
        // its tint, which is computed from it.
        s.redTint = tintOverWhite(s.red, 0.05);
        s.yellow = systemYellow();
        s.yellowTint = tintOverWhite(s.yellow, 0.1);
        return s;
    }();
    return colors;
}

}  // namespace tolva
