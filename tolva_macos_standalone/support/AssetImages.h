#pragma once
// The program's own pictures, drawn at first use and kept: "close-x" (a cross
// on a transparent square), "icon-arrow-right" (a right-pointing chevron
// drawn for 9 x 15 points), "icon-print" (a printer) and "icon-capture" (a
// camera), "icon-qrcode", "email-grey" (an envelope), "icon-sms-2" (a speech
// bubble), "icon-share" and the loading frames "Load-Black-Artboard 1" to
// "Load-Black-Artboard 18", "icon-minus", "icon-plus", "checkmark-circle",
// "icon-cloud-off" and "alert-red-triangle". An unknown name gives a null image.

#include <QImage>
#include <QString>

namespace tolva {

QImage assetImage(const QString& name);

}  // namespace tolva
