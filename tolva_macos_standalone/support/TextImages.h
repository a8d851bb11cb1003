#pragma once
// Text drawn into an image just large enough for it, and a font size that
// makes a wrapped text fill a height. Sizes are logical pixels (points).

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace tolva {

struct FittedTextLayout {
    double width = 0;
    double height = 0;
    double textWidth = 0;
    double textHeight = 0;
    double textOffsetX = 0;
    double textOffsetY = 0;
    double fontSize = 0;
};

// One line of text in the system font; a text wider than ten times the font
// size is drawn smaller to fit that width (down to 1 %). scale <= 0 keeps the
// default device pixel ratio.
QImage imageFromText(const QString& text, const QColor& color, QFont::Weight weight, double alpha, double fontSize,
                     double scale);

// Searches the size at which text, wrapped to width, is within 3 % below
// height (only the font's face is used). The size never grows past the larger
// of the height and the starting size, so texts that never reach the height
// (an empty text, a height of 0) still end.
FittedTextLayout fitText(const QFont& font, const QString& text, double width, double height, double marginFraction);

}  // namespace tolva
