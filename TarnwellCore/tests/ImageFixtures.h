#pragma once
// Byte-level builders for the image fixtures of the tests: TIFF structures
// (CR2, ORF, RW2, EXIF blocks) and ISO base media boxes (CR3), written
// byte by byte, and small JPEGs made with QImage.

#include "testsupport/camerafiles/TiffWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QUuid>
#include <QVariantMap>
#include <cstdint>
#include <vector>

namespace fixtures {

using Tiff = testsupport::TiffWriter;

inline QByteArray jpeg(int width, int height, QColor colour = Qt::red, int quality = 80) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::blue);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

inline QByteArray be32(uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}
inline QByteArray be16(uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    return QByteArray(b, 2);
}
inline QByteArray be64(uint64_t v) { return be32(uint32_t(v >> 32)) + be32(uint32_t(v)); }

// An ISO base media box: size, type, content.
inline QByteArray box(const char* type, const QByteArray& content) {
    return be32(uint32_t(8 + content.size())) + QByteArray(type, 4) + content;
}
inline QByteArray uuidBox(const QByteArray& uuid16, const QByteArray& content) {
    return box("uuid", uuid16 + content);
}

// A TIFF block holding IFD0 with Make and Model (CMT1 form).
inline QByteArray makeModelBlock(const QByteArray& make, const QByteArray& model) {
    Tiff t;
    t.header(8);
    t.ifd(8, {{271, 2, uint32_t(make.size() + 1), 100}, {272, 2, uint32_t(model.size() + 1), 140}});
    t.putText(100, make);
    t.putText(140, model);
    return t.bytes;
}

// A TIFF block holding an EXIF-values IFD with ISO and exposure (CMT2 form).
inline QByteArray isoExposureBlock(uint16_t iso, uint32_t num, uint32_t den) {
    Tiff t;
    t.header(8);
    t.ifd(8, {{34855, 3, 1, iso}, {33434, 5, 1, 100}});
    t.put32(100, num);
    t.put32(104, den);
    return t.bytes;
}

}  // namespace fixtures

namespace fixtures {

struct CR3 {
    QByteArray bytes;
    QByteArray thumb, preview, large;
    qsizetype largeOffset = 0;
};

// A CR3 box tree: moov (Canon metadata box with CMT1, CMT2 and THMB; a track
// whose stbl names a CRAW/JPEG sample in the mdat), the preview uuid box with
// PRVW, and a last mdat box of size 1 holding the full-size JPEG.
inline CR3 makeCR3(const QByteArray& thumbJpeg, const QByteArray& previewJpeg, const QByteArray& largeJpeg,
                   const char* chunkBox = "co64", const char* testedType = "JPEG") {
    CR3 out;
    out.thumb = thumbJpeg;
    out.preview = previewJpeg;
    out.large = largeJpeg;
    const QByteArray canonUuid = QUuid::fromString(QStringLiteral("85c0b687-820f-11e0-8111-f4ce462b6a48")).toRfc4122();
    const QByteArray previewUuid = QUuid::fromString(QStringLiteral("eaf42b5e-1c98-4b88-b9fb-b7dc406e4d16")).toRfc4122();
    const QByteArray thmb = box("THMB", be32(0) + be16(160) + be16(120) + be32(uint32_t(thumbJpeg.size())) + be32(0) +
                                            thumbJpeg);
    const QByteArray prvw = box("PRVW", QByteArray(6, '\0') + be16(0) + be16(1620) + be16(1080) +
                                            be32(uint32_t(previewJpeg.size())) + previewJpeg);
    QByteArray entry = QByteArray("CRAW") + QByteArray(36, '\0') + QByteArray(46, '\0') + be32(0) + QByteArray(testedType, 4);
    entry = be32(uint32_t(entry.size() + 4)) + entry;
    const QByteArray stsd = box("stsd", be32(0) + be32(1) + entry);
    const QByteArray stsz = box("stsz", be32(0) + be32(uint32_t(largeJpeg.size())) + be32(1));
    auto build = [&](uint64_t chunkOffset) {
        const QByteArray chunk = QByteArray(chunkBox) == "co64" ? box("co64", be64(1) + be64(chunkOffset))
                                                                  : box(chunkBox, be32(0) + be32(1) + be32(uint32_t(chunkOffset)));
        const QByteArray trak = box("trak", box("mdia", box("minf", box("stbl", stsd + stsz + chunk))));
        const QByteArray canon = uuidBox(canonUuid, box("CMT1", makeModelBlock("Canon", "Canon EOS R5")) +
                                                        box("CMT2", isoExposureBlock(400, 1, 250)) + thmb);
        return box("ftyp", QByteArray("crx ") + be32(1)) + box("moov", canon + trak) +
               uuidBox(previewUuid, be32(0) + be32(0) + prvw);
    };
    const qsizetype head = build(0).size();
    out.largeOffset = head + 16;
    out.bytes = build(uint64_t(out.largeOffset)) + be32(1) + QByteArray("mdat") + be64(16 + largeJpeg.size()) + largeJpeg;
    return out;
}

}  // namespace fixtures
