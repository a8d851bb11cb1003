#pragma once
// Writes an EXIF orientation, or the properties of an ImageIO-layout
// dictionary that a JPEG's EXIF block carries here (orientation, make, model,
// capture dates, lens), into JPEG bytes without re-encoding the picture:
// the APP1 EXIF segment is replaced. Other bytes come back unchanged.

#include <QByteArray>
#include <QVariantMap>

namespace TarnwellCore {

class TWLImageMetadataWritingHelpers {
public:
    static QByteArray writeExifOrientation(uint64_t orientation, const QByteArray& imageData);
    static QByteArray writeProperties(const QVariantMap& properties, const QByteArray& imageData);
};

}  // namespace TarnwellCore
