#pragma once
// The byte layouts of objects on an EOS card: the packed 36-byte record every
// item is made from, the three raw listing layouts, listing payloads, rating
// payloads and the object event records. Pure functions: every length,
// count and offset is checked against the bytes present.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace TarnwellCore {

// The listing operation of a camera generation.
enum class EOSObjectInfoLayout : quint16 { Legacy = 0x9109, Legacy64Bit = 0x9173, Modern = 0x917A };

// The packed record: handle, storage id, format, (word), attributes, u64 size, parent, (word).
class EOSObjectInfo64BitEx {
public:
    static constexpr qsizetype length = 36;
    static constexpr quint32 associationFormat = 0x3001;

    EOSObjectInfo64BitEx() : bytes_(length, '\0') {}
    // None unless `bytes` holds exactly 36 bytes.
    static std::optional<EOSObjectInfo64BitEx> fromBytes(const QByteArray& bytes);

    quint32 handle() const { return u32(0); }
    quint32 storageId() const { return u32(4); }
    quint32 formatWord() const { return u32(8); }
    quint16 format() const { return quint16(u32(8) & 0xFFFF); }
    quint32 attributes() const { return u32(16); }
    bool isProtected() const { return attributes() & 1; }
    quint64 size() const;
    quint32 parent() const { return u32(28); }
    bool isFolder() const { return formatWord() == associationFormat; }
    const QByteArray& bytes() const { return bytes_; }

private:
    explicit EOSObjectInfo64BitEx(QByteArray bytes) : bytes_(std::move(bytes)) {}
    quint32 u32(qsizetype offset) const;
    QByteArray bytes_;
};

// One decoded object: its record, name and date (none for 0).
struct EOSObjectInfoEntry {
    EOSObjectInfo64BitEx record;
    QString name;
    std::optional<QDateTime> date;
};

namespace RVEOSObjectInfo {

// One raw record of a listing (without the length word of the legacy layouts; the
// modern record whole). None when it is too short for its layout.
std::optional<EOSObjectInfoEntry> parseRawObjectInfo(const QByteArray& raw, EOSObjectInfoLayout layout);
// The records of a listing payload, in order; a record that gives no entry is
// a none in its place. The walk ends at the announced count or where the bytes end.
QList<std::optional<EOSObjectInfoEntry>> entriesInPayload(const QByteArray& payload, EOSObjectInfoLayout layout);
// Ratings by handle of a 0x9135 payload; none under 4 bytes.
std::optional<QHash<quint32, qint64>> ratingsInPayload(const QByteArray& payload);
// An object-added or info-changed event payload of code 0xC181, 0xC187, 0xC1A7,
// 0xC1A8, 0xC1B6 or 0xC1B7. None when too short.
std::optional<EOSObjectInfoEntry> entryFromObjectEvent(quint32 code, const QByteArray& payload);
// The least payload length of an object event code (0 for codes not listed).
qsizetype leastObjectEventLength(quint32 code);
// Seconds since 1970 (UTC); none for 0.
std::optional<QDateTime> dateFromSeconds(quint32 seconds);

}  // namespace RVEOSObjectInfo

}  // namespace TarnwellCore
