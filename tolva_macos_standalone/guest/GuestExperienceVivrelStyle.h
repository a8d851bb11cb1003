#pragma once
// Sizes and colours shared by the AI portrait screen's files.

#include "platform/ui/ScreenMetrics.h"

#include <QColor>
#include <QImage>
#include <QString>

class QLabel;
class QWidget;

namespace tolva::vivrelstyle {

inline bool pad() { return platform::ui::ScreenMetrics::isPad(); }
inline double byIdiom(double phone, double padValue) { return pad() ? padValue : phone; }

// The colour at alpha 0.1 blended over white, opaque.
inline QColor tenPercentOverWhite(const QColor& c) {
    return QColor::fromRgbF(c.redF() * 0.1 + 0.9, c.greenF() * 0.1 + 0.9, c.blueF() * 0.1 + 0.9);
}

// The program's picture of that name, with this screen's own for
// "icon-arrow-back" and "clip-art-progress".
QImage asset(const QString& name);
// The "clip-art-progress" picture on the page, 120 / 200 high.
QLabel* makeClipArt(QWidget* page);

}  // namespace tolva::vivrelstyle
