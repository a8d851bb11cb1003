#pragma once
// The TIFF structure at the head of RAW files (CR2, ORF, RW2 and other
// TIFF-based files) and the EXIF block of JPEGs, read without decoding: the
// embedded images (range, size, orientation, JPEG or not) and a small set of
// metadata in the ImageIO property layout (ImagePropertyKeys.h).
// Descriptions keep offsets into the parsed buffer, never its bytes.

#include "TarnwellCore/UtilityHelpers/IFDEntry.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace TarnwellCore {

struct TWLByteRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const TWLByteRange&) const = default;
};

class TWLRAWImageDescription {
public:
    // The description of the IFD at `offset`, or none when it is neither a
    // valid image nor (for a metadata entry) anything else.
    static std::optional<TWLRAWImageDescription> fromIFD(uint32_t offset, const unsigned char* data, uint64_t length,
                                                         bool bigEndian, bool isRAWMetadataEntry);

    // Descriptions in IFD-chain order, or none when no header is accepted.
    static std::optional<QList<TWLRAWImageDescription>> imageDescriptionsInRAWHeaders(const QByteArray& data);
    static std::optional<QVariantMap> metadataInJPEGHeader(const QByteArray& data);
    // What the platform's image decoder tells of image 0: its pixel size.
    static std::optional<QVariantMap> decoderProperties(const QByteArray& data);
    static std::optional<QVariantMap> metadataInEXIFHeader(const unsigned char* data, uint64_t length);
    static std::optional<QVariantMap> metadataInEXIFHeader(const QByteArray& data);
    static uint32_t IFDAOffsetAfterIFDAtOffset(uint32_t offset, const unsigned char* data, uint64_t length,
                                               bool isBigEndian);
    static std::optional<QVariantMap> shallowMergeDictionary(const std::optional<QVariantMap>& a,
                                                             const std::optional<QVariantMap>& b);

    static std::optional<std::vector<IFDEntry>> entriesInIFDAtOffset(uint32_t offset, const unsigned char* data,
                                                                     uint64_t length, bool bigEndian);
    static std::optional<QVariantMap> metadataForStringEntriesIn(const std::vector<IFDEntry>& entries,
                                                                 uint32_t baseOffset, const unsigned char* data,
                                                                 uint64_t length);
    static std::optional<QVariantMap> exifMetaDataInIFDs(const std::vector<IFDEntry>& entries);
    static std::optional<QVariantMap> tryToParseCanonMakerNoteAtOffset(uint64_t offset, const unsigned char* data,
                                                                       uint64_t length, bool bigEndian);
    static std::optional<QVariantMap> tryToParseFujiMakerNoteAtOffset(uint64_t offset, const unsigned char* data,
                                                                      uint64_t length);
    void tryToParseOlympusMakerNoteAtOffset(uint64_t offset, const unsigned char* data, uint64_t length);
    void parseBaseIFDEntry(const IFDEntry& entry);

    QString description() const;

    bool isValidImage = false;
    bool isStandardJPEG = false;
    bool isRAWImage = false;
    bool isMetadataOnly = false;
    QSizeF imageSize;
    TWLByteRange sourceDataRange;
    uint64_t orientation = 0;
    std::optional<QVariantMap> additionalMetadata;
    uint64_t exifOffset = 0;

private:
    static std::optional<QList<TWLRAWImageDescription>> rawHeaders(const QByteArray& data, int depth);
};

}  // namespace TarnwellCore
