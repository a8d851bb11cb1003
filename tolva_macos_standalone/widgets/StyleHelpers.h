#pragma once
// The program's look: the idiom font, the brand colours (current event, then
// the account, then system colours) and the fixed palettes.

#include <QColor>
#include <QFont>

namespace tolva {

// Sizes above 14 shrink to two thirds (at least 14) off the pad idiom.
double idiomFontSize(double size);
QFont idiomFont(double size, QFont::Weight weight = QFont::Normal);

QColor accountBrandColor1();
QColor accountBrandColor2();
QColor accountBrandColor3();
QColor brandColor1();
QColor brandColor2();
QColor brandColor3();

struct GreyAndAlertColors {
    QColor mediumGrey{0x91, 0x91, 0x91};
    QColor darkGrey{0x78, 0x78, 0x78};
    QColor black{Qt::black};
    QColor white{Qt::white};
    QColor alertRed{0xDE, 0x19, 0x19};
};
const GreyAndAlertColors& greyAndAlertColors();

struct SurfaceColors {
    QColor white{Qt::white};
    QColor black{Qt::black};
    QColor grey248{0xF8, 0xF8, 0xF8};
    QColor grey226{0xE2, 0xE2, 0xE2};
    QColor grey216{0xD8, 0xD8, 0xD8};
    QColor grey178{0xB2, 0xB2, 0xB2};
    QColor grey120{0x78, 0x78, 0x78};
    QColor darkRed{0xC7, 0x16, 0x16};
    QColor red{0xDE, 0x19, 0x19};
    QColor redTint;
    QColor yellow;
    QColor yellowTint;
};
const SurfaceColors& surfaceColors();

QColor systemBlue();
QColor systemOrange();
QColor systemYellow();
// `color` at `alpha` laid over white, opaque.
QColor tintOverWhite(const QColor& color, double alpha);
// The font family the program draws with.
QString programFontFamily();

}  // namespace tolva
