#include "testsupport/camerafiles/CameraFiles.h"

#include "testsupport/camerafiles/TiffWriter.h"

#include <QBuffer>
#include <vector>

namespace testsupport {
namespace {

using Entry = TiffWriter::Entry;

constexpr uint16_t shortType = 3, longType = 4, asciiType = 2, rationalType = 5, undefinedType = 7;

// A text field's value: its offset; texts of four bytes or fewer would sit in
// the field itself, so they are padded to five.
QByteArray tiffText(QByteArray text) {
    while (text.size() < 4) text.append(' ');
    return text.append('\0');
}

// IFD0 at 8 (with `extra` entries first) and its EXIF IFD (with `exifExtra`);
// the texts and the exposure after them. Returns where free space begins.
qsizetype writeExifIFDs(TiffWriter& t, const ExifFields& f, std::vector<Entry> extra,
                        std::vector<Entry> exifExtra) {
    const QByteArray make = tiffText(f.make), model = tiffText(f.model);
    const qsizetype ifd0 = 8;
    const qsizetype exifIFD = ifd0 + 6 + 12 * qsizetype(extra.size() + 4);
    const qsizetype data = exifIFD + 6 + 12 * qsizetype(exifExtra.size() + 2);
    const qsizetype makeAt = data + 8, modelAt = makeAt + make.size();
    extra.insert(extra.end(), {{271, asciiType, uint32_t(make.size()), uint32_t(makeAt)},
                               {272, asciiType, uint32_t(model.size()), uint32_t(modelAt)},
                               {274, shortType, 1, f.orientation},
                               {34665, longType, 1, uint32_t(exifIFD)}});
    t.ifd(ifd0, extra);
    exifExtra.insert(exifExtra.begin(), {{33434, rationalType, 1, uint32_t(data)}, {34855, shortType, 1, f.iso}});
    t.ifd(exifIFD, exifExtra);
    t.put32(data, f.exposureNumerator);
    t.put32(data + 4, f.exposureDenominator);
    t.putBytes(makeAt, make);
    t.putBytes(modelAt, model);
    return modelAt + model.size();
}

}  // namespace

QByteArray exifBlock(const ExifFields& fields) {
    TiffWriter t;
    t.header(8);
    writeExifIFDs(t, fields, {}, {});
    return t.bytes;
}

QByteArray jpegWithExif(const QImage& picture, const ExifFields& fields, int quality) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + exifBlock(fields);
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    // After SOI, before the writer's own segments.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

QByteArray orfWithPreview(const QByteArray& preview, const ExifFields& fields, QSize sensor, int gap) {
    TiffWriter t;
    t.putBytes(0, QByteArray("IIRO", 4));
    t.put32(4, 8);
    // The maker note goes after the EXIF values; its size is known up front.
    constexpr qsizetype settingsAt = 0x40, previewAt = 0x80;
    const qsizetype noteLength = previewAt;
    TiffWriter probe;
    const qsizetype used = writeExifIFDs(probe, fields, {{256, longType, 1, uint32_t(sensor.width())},
                                                         {257, longType, 1, uint32_t(sensor.height())}},
                                         {{37500, undefinedType, uint32_t(noteLength), 0}});
    const qsizetype note = (used + 15) & ~qsizetype(15);
    writeExifIFDs(t, fields, {{256, longType, 1, uint32_t(sensor.width())}, {257, longType, 1, uint32_t(sensor.height())}},
                  {{37500, undefinedType, uint32_t(noteLength), uint32_t(note)}});
    // "OLYMPUS", byte order, version; offsets inside count from the note's start.
    t.putBytes(note, QByteArray("OLYMPUS\0II\x03\0", 12));
    t.ifd(note + 12, {{0x2020, 13, 1, uint32_t(settingsAt)}});
    const uint32_t previewStart = uint32_t(previewAt + gap);
    t.ifd(note + settingsAt, {{0x100, longType, 1, 1}, {0x101, longType, 1, previewStart}, {0x102, longType, 1, uint32_t(preview.size())}});
    // Sensor data stands in the gap.
    QByteArray sensorData(gap, Qt::Uninitialized);
    for (int i = 0; i < gap; ++i) sensorData[i] = char((i * 31) ^ (i >> 9));
    t.putBytes(note + previewAt, sensorData);
    t.putBytes(note + previewStart, preview);
    return t.bytes;
}

QByteArray rw2WithExif(const ExifFields& fields) {
    TiffWriter t;
    t.putBytes(0, QByteArray("IIU\0", 4));
    t.put32(4, 0x18);
    t.putBytes(0x18, QByteArray("Exif\0\0", 6) + exifBlock(fields));
    return t.bytes;
}

}  // namespace testsupport
