/*
 * Converts job documents between variant maps and VivrelJobDoc, with text tables for the enum
 * values. Decoding passes one ok flag through the helpers text() and member(); they only ever
 * clear it, so a single test at the end covers all their reads. The aspect ratio is checked
 * separately and rejects the document at once. Encoding writes the enum values as text and skips
 * optional members that hold nothing.
 */
#include "backend/VivrelJobDoc.h"

namespace tolva {

namespace {

// The match is exact and case-sensitive: "queued" is found, "Queued" gives no value.
template <class E, size_t N>
std::optional<E> fromTable(const QString& raw, const std::pair<E, const char*> (&table)[N]) {
    for (const auto& [value, text] : table)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

// rawValue() uses the enum value as the row index, so rows must stay in the order of the enum's
// values, counted from 0. Reordering them would write the wrong text without any error.
constexpr std::pair<VivrelJobStatus, const char*> statusTable[] = {
    {VivrelJobStatus::queued, "queued"}, {VivrelJobStatus::executing, "executing"}, {VivrelJobStatus::finished, "finished"}};
// Also indexed by enum value, so the same order rule holds.
constexpr std::pair<VivrelWait, const char*> waitTable[] = {{VivrelWait::long_, "long"}, {VivrelWait::short_, "short"}};
constexpr std::pair<VivrelPersonType, const char*> personTable[] = {
    {VivrelPersonType::boy, "boy"}, {VivrelPersonType::girl, "girl"}, {VivrelPersonType::man, "man"}, {VivrelPersonType::woman, "woman"}};

bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// Missing and null are treated alike and clear ok only for a required key. A value that is not a
// string clears it even for an optional key.
std::optional<QString> text(const QVariantMap& data, const char* key, bool required, bool& ok) {
    const auto it = data.constFind(QLatin1String(key));
    if (it == data.cend() || it->isNull()) {
        if (required) ok = false;
        return std::nullopt;
    }
    if (!isText(*it)) {
        ok = false;
        return std::nullopt;
    }
    return it->toString();
}

template <class E, size_t N>
std::optional<E> member(const QVariantMap& data, const char* key, bool required, bool& ok, const std::pair<E, const char*> (&table)[N]) {
    const auto raw = text(data, key, required, ok);
    if (!raw) return std::nullopt;
    const auto value = fromTable(*raw, table);
    // Unknown text fails even when the key is optional, so an initialWait of "medium" rejects the
    // document, while leaving it out does not.
    if (!value) ok = false;
    return value;
}

}  // namespace

QString rawValue(VivrelJobStatus status) { return QLatin1String(statusTable[int(status)].second); }
QString rawValue(VivrelWait wait) { return QLatin1String(waitTable[int(wait)].second); }
std::optional<VivrelJobStatus> vivrelJobStatusFromRaw(const QString& raw) { return fromTable(raw, statusTable); }
std::optional<VivrelWait> vivrelWaitFromRaw(const QString& raw) { return fromTable(raw, waitTable); }
std::optional<VivrelPersonType> vivrelPersonTypeFromRaw(const QString& raw) { return fromTable(raw, personTable); }

std::optional<VivrelJobDoc> VivrelJobDoc::decode(const QVariantMap& data) {
    bool ok = true;
    VivrelJobDoc doc;
    // The date is lenient: when missing or of another type it just stays empty and ok is
    // untouched.
    if (const auto created = data.value(QStringLiteral("createdDate")); created.typeId() == QMetaType::QDateTime)
        doc.createdDate = created.toDateTime();
    // The empty fallback only lets reading go on; ok is already false then, so the document is
    // dropped at the end.
    doc.uid = text(data, "uid", true, ok).value_or(QString());
    doc.eventId = text(data, "eventId", true, ok).value_or(QString());
    const QVariant ratio = data.value(QStringLiteral("aspectRatio"));
    // A missing ratio fails here too, because an invalid variant has another type. An empty list
    // passes.
    if (ratio.typeId() != QMetaType::QVariantList) return std::nullopt;
    for (const QVariant& n : ratio.toList()) {
        bool isNumber = false;
        const double value = n.toDouble(&isNumber);
        if (!isNumber || n.typeId() == QMetaType::QString || value != double(qint64(value))) return std::nullopt;
        doc.aspectRatio << qint64(value);
    }
    doc.filterName = text(data, "filterName", true, ok).value_or(QString());
    if (const auto person = member(data, "personType", true, ok, personTable)) doc.personType = *person;
    doc.guestSessionUuid = text(data, "guestSessionUuid", true, ok).value_or(QString());
    doc.sourceImage = text(data, "sourceImage", false, ok);
    if (const auto status = member(data, "status", true, ok, statusTable)) doc.status = *status;
    doc.imageUrl = text(data, "imageUrl", false, ok);
    if (const auto wait = member(data, "wait", true, ok, waitTable)) doc.wait = *wait;
    doc.initialWait = member(data, "initialWait", false, ok, waitTable);
    // Nothing before this line acts on a cleared flag, so this test must stay after the last read.
    if (!ok) return std::nullopt;
    return doc;
}

QVariantMap VivrelJobDoc::encode() const {
    QVariantList ratio;
    for (qint64 n : aspectRatio) ratio << n;
    QVariantMap data{
        {"uid", uid},
        {"eventId", eventId},
        {"aspectRatio", ratio},
        {"filterName", filterName},
        {"personType", rawValue(personType)},
        {"guestSessionUuid", guestSessionUuid},
        {"status", rawValue(status)},
        {"wait", rawValue(wait)},
    };
    // Optional members are left out, not written as null; decode reads both as absent.
    if (createdDate) data.insert("createdDate", *createdDate);
    if (sourceImage) data.insert("sourceImage", *sourceImage);
    if (imageUrl) data.insert("imageUrl", *imageUrl);
    if (initialWait) data.insert("initialWait", rawValue(*initialWait));
    return data;
}

}  // namespace tolva
