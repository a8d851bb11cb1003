#pragma once
// The program's own pictures, drawn at first use and kept: "close-x" (a cross
// on a transparent square), "icon-arrow-right" (a right-pointing chevron
// drawn for 9 x 15 points), "icon-print" (a printer) and "icon-capture" (a
// camera), "icon-qrcode", "email-grey" (an envelope), "icon-sms-2" (a speech
// bubble), "icon-share" and the loading frames "Load-Black-Artboard 1" to
// "Load-Black-Artboard 18", "icon-minus", "icon-plus", "checkmark-circle",
// "icon-cloud-off" and "alert-red-triangle", and the line icons of the
// dashboard, the event settings and the guest's tiles ("icon-…", "tool-…",
// "head-…"). An unknown name gives a null image, is logged once and is kept
// in the current context's list of misses.

#include <QImage>
#include <QString>
#include <QStringList>

namespace tolva {

QImage assetImage(const QString& name);

// Every name the screens ask for.
const QStringList& assetImageNamesInUse();
// Those of `names` that give no image (the start-up check logs them).
QStringList unresolvedAssetImageNames(const QStringList& names);
// The names asked for in the current context that gave no image.
QStringList assetImageMisses();

}  // namespace tolva
