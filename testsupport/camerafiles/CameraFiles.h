#pragma once
// Files as cameras write them, made small for tests: a JPEG with an EXIF
// block, an Olympus ORF (TIFF with the "RO" mark, its JPEG preview found
// through the maker note) and a Panasonic RW2 whose EXIF block sits inside.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>

namespace testsupport {

// What the EXIF block says of the shot.
struct ExifFields {
    QByteArray make = "Maker";
    QByteArray model = "Model";
    uint16_t orientation = 1;
    uint16_t iso = 200;
    uint32_t exposureNumerator = 1, exposureDenominator = 250;
};

// A little-endian TIFF block: IFD0 (Make, Model, Orientation) and its EXIF
// IFD (ISO speed, exposure time).
QByteArray exifBlock(const ExifFields& fields);
// The picture as a JPEG whose first segment is the APP1 EXIF block.
QByteArray jpegWithExif(const QImage& picture, const ExifFields& fields, int quality = 85);
// An ORF of a `sensor`-sized picture whose maker note names `preview` as the
// embedded preview JPEG, placed after `gap` bytes of sensor data; the EXIF
// values are those of `fields`.
QByteArray orfWithPreview(const QByteArray& preview, const ExifFields& fields, QSize sensor = QSize(5184, 3888),
                          int gap = 0);
// An RW2 head ("IIU"): its EXIF block follows the "Exif" mark.
QByteArray rw2WithExif(const ExifFields& fields);

}  // namespace testsupport
