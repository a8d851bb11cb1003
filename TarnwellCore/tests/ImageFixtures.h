#pragma once
// Byte-level builders for the image fixtures of the tests: TIFF structures
// (CR2, ORF, RW2, EXIF blocks) and ISO base media boxes (CR3), written
// byte by byte, and small JPEGs made with QImage.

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

// A growing buffer with writes at any position, in one byte order.
class Tiff {
public:
    explicit Tiff(bool bigEndian = false) : be_(bigEndian) {}

    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };

    QByteArray bytes;

    void put8(uint64_t at, uint8_t v) {
        if (bytes.size() < qsizetype(at + 1)) bytes.resize(at + 1, '\0');
        bytes[qsizetype(at)] = char(v);
    }
    void put16(uint64_t at, uint16_t v) {
        put8(at + (be_ ? 0 : 1), v >> 8);
        put8(at + (be_ ? 1 : 0), v & 0xFF);
    }
    void put32(uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) put8(at + (be_ ? i : 3 - i), uint8_t(v >> (8 * (3 - i))));
    }
    void putText(uint64_t at, const QByteArray& text) {
        for (int i = 0; i < text.size(); ++i) put8(at + i, uint8_t(text[i]));
        put8(at + text.size(), 0);
    }
    void putBytes(uint64_t at, const QByteArray& b) {
        for (int i = 0; i < b.size(); ++i) put8(at + i, uint8_t(b[i]));
    }
    // The header: byte order, magic (42 unless given), first IFD offset.
    void header(uint32_t firstIFD, uint16_t magic = 42) {
        put8(0, be_ ? 'M' : 'I');
        put8(1, be_ ? 'M' : 'I');
        put16(2, magic);
        put32(4, firstIFD);
    }
    // An IFD at `at`; SHORT values go into the first two bytes of the field.
    void ifd(uint64_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
        put16(at, uint16_t(entries.size()));
        for (size_t k = 0; k < entries.size(); ++k) {
            const uint64_t e = at + 2 + 12 * k;
            put16(e, entries[k].tag);
            put16(e + 2, entries[k].type);
            put32(e + 4, entries[k].count);
            if (entries[k].type == 3) {
                put16(e + 8, uint16_t(entries[k].value));
                put16(e + 10, 0);
            } else {
                put32(e + 8, entries[k].value);
            }
        }
        put32(at + 2 + 12 * entries.size(), next);
    }
    bool bigEndian() const { return be_; }

private:
    bool be_;
};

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
