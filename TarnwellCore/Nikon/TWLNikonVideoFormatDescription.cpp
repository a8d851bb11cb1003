/*
 * Turns a raw camera value into one packed 64-bit format and unpacks that into frame size, rate
 * and display text. The property's data type decides whether the raw value is already packed or is
 * an index into a table row, chosen by model name or by the number of settable values. Both
 * factories store the raw form first and call setup() last, since it derives the rest from the
 * packed format. Legacy objects also keep index and mode, so raw value, copy and archive return
 * the form they came in.
 */
#include "TarnwellCore/Nikon/TWLNikonVideoFormatDescription.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Nikon/NikonModelTables.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"

#include <QJsonObject>

namespace TarnwellCore {

namespace {
const QString videoTable = QStringLiteral("NikonVideoFormats");

// One legacy table entry: "1080/30", "720/-", "1080/60i", "1080/25c", "1080/30x4", "-".
quint64 formatFromEntry(const QString& entry) {
    // A dash marks an index without a format. The resulting 0 has neither size nor rate, which
    // setup() shows as the unknown format.
    if (entry == QLatin1String("-")) return 0;
    const auto parts = entry.split(QLatin1Char('/'));
    static const QHash<QString, QSize> sizes = {{"2160", {3840, 2160}}, {"1080", {1920, 1080}}, {"720", {1280, 720}},
                                                {"424", {640, 424}},    {"216", {320, 216}}};
    // A new height in the table also needs an entry in the map above: a failed lookup gives
    // QSize(), whose sides are -1.
    const QSize size = sizes.value(parts.value(0));
    QString rest = parts.value(1);
    quint64 scan = 0, slow = 0;
    bool cropped = false;
    // The markers must come off before the rate is read, because toULongLong() returns 0 for text
    // such as "60i". "1080/60i" gives scan 1 and rate 60; "1080/30x4" gives slow 4 and rate 30.
    if (rest.endsWith(QLatin1Char('i'))) scan = 1, rest.chop(1);
    if (rest.endsWith(QLatin1Char('c'))) cropped = true, rest.chop(1);
    if (const qsizetype x = rest.indexOf(QLatin1Char('x')); x >= 0) slow = rest.mid(x + 1).toULongLong(), rest.truncate(x);
    // "720/-" is a size without a rate, packed as rate 0.
    const quint64 rate = rest == QLatin1String("-") ? 0 : rest.toULongLong();
    return TWLNikonVideoFormatDescription::modernFormatFromFrameWidth(quint64(size.width()), quint64(size.height()), rate,
                                                                      slow, scan, cropped);
}

const QList<QStringList>& legacyTable() {
    // Parsed once, on the first call. The row number is the translation mode and the position in
    // the row is the camera's index: row 7, index 10 is "1080/30x4". The bounds check in
    // modernFormatFromLegacyValue() relies on 15 rows of 15 entries, so unused places are filled
    // with dashes.
    static const QList<QStringList> table = [] {
        const char* rows[] = {
            "2160/30 2160/25 2160/24 1080/120 1080/100 1080/60 1080/50 1080/30 1080/25 1080/24 1080/30x4 1080/25x4 1080/24x5 1080/25c 1080/24c",
            "1080/30 1080/25 1080/24 720/60 720/50 720/30 720/25 424/30 424/25 1080/30c 1080/25c 1080/24c 1080/30c 1080/25c 1080/24c",
            "1080/60 1080/50 1080/30 1080/25 1080/24 720/60 720/50 424/30 424/25 1080/30c 1080/25c 1080/24c 1080/30c 1080/25c 1080/24c",
            "2160/30 2160/25 2160/24 1080/60 1080/50 1080/30 1080/25 1080/24 720/60 720/50 1080/60c 1080/50c 1080/30c 1080/25c 1080/24c",
            "216/- 424/- 720/- - - - - - - - - - - - -",
            "216/- 424/- 720/- 720/24 720/30 720/30 1080/24 1080/24 1080/30 1080/30 1080/25c 1080/24c 1080/30c 1080/25c 1080/24c",
            "2160/30 2160/25 2160/24 1080/60 1080/50 1080/30 1080/25 1080/24 720/60 720/50 1080/25c 1080/24c 1080/30c 1080/25c 1080/24c",
            "1080/30 1080/25 1080/24 720/60 720/50 720/30 720/25 1080/30 1080/25 1080/24 1080/30x4 1080/25x4 1080/24x5 1080/25c 1080/24c",
            "2160/30 2160/25 2160/24 1080/60 1080/50 1080/30 1080/25 1080/24 720/60 720/50 1080/30x4 1080/25x4 1080/24x5 1080/25c 1080/24c",
            "424/30 424/30 720/24 720/24 720/30 720/30 1080/24 1080/24 1080/30 1080/30 1080/25c 1080/24c 1080/30c 1080/25c 1080/24c",
            "1080/60i 1080/30 1080/24 720/60 424/30 424/30 1080/24 1080/24 1080/30 1080/30 1080/25c 1080/24c 1080/30c 1080/25c 1080/24c",
            "1080/60 424/- 1080/30 1080/24 720/60 424/30 1080/24 1080/24 1080/30 1080/30 1080/25c 1080/24c 1080/30c 1080/25c 1080/24c",
            "1080/60 1080/30 1080/24 720/60 424/30 1080/30 1080/25 1080/24 720/60 720/50 1080/60c 1080/50c 1080/30c 1080/25c 1080/24c",
            "1080/60i 1080/50i 1080/30 1080/25 1080/24 720/60 720/50 - - - - - - - -",
            "1080/60 1080/50 1080/30 1080/25 1080/24 720/60 720/50 1080/30 1080/25 1080/24 1080/30x4 1080/25x4 1080/24x5 1080/25c 1080/24c",
        };
        QList<QStringList> out;
        for (const char* row : rows) out.append(QString::fromLatin1(row).split(QLatin1Char(' ')));
        return out;
    }();
    return table;
}

// A group of models that share one row of the legacy table.
struct ModelMode {
    QStringList models;
    qint64 mode;
};
// Searched from the start, and the first group that matches the model name decides.
const QList<ModelMode> videoModes = {
    {{"Z 7", "Z 6", "Z 50", "Z fc"}, 0}, {{"D7500"}, 6}, {{"D5500"}, 12}, {{"D5300"}, 11}, {{"D5200"}, 10},
    {{"D5100", "D7000"}, 9},            {{"D5000"}, 5}, {{"D7100"}, 13}, {{"D7200", "D5600"}, 14},
    {{"D810", "D810A", "D750"}, 14},    {{"D610", "D800", "D600"}, 7},   {{"D850"}, 8}, {{"D500"}, 6},
    {{"D300S", "D3S"}, 5},              {{"D90"}, 4}, {{"D4S"}, 2},      {{"D4"}, 1},   {{"D5"}, 3},
};
}  // namespace

// Packs width into bits 48 to 63, height into 32 to 47, rate into 16 to 23 and scan type into 14
// and 15. Bit 9 marks crop, bit 8 slow motion, and the low byte holds ten times the slow rate.
// 1920x1080 at 30 with slow rate 4 becomes 0x0780'0438'001E'0128.
quint64 TWLNikonVideoFormatDescription::modernFormatFromFrameWidth(quint64 width, quint64 height, quint64 rate,
                                                                   quint64 slowRate, quint64 scanType, bool cropped) {
    quint64 f = (width << 48) | ((height & 0xFFFF) << 32) | ((rate & 0xFF) << 16) | ((scanType & 3) << 14);
    // Only the low byte of the product is kept, so slow rates up to 25 fit; 26 would give 260 and
    // wrap to 4.
    if (slowRate != 0) f |= ((slowRate & 0xFF) * 10 & 0xFF) | 0x100;
    if (cropped) f |= 0x200;
    return f;
}

quint64 TWLNikonVideoFormatDescription::modernFormatFromLegacyValue(quint8 index, qint64 mode) {
    // Keeps both table lookups in range. An index or mode outside 0 to 14 gives 0, the same result
    // as a dash entry.
    if (index >= 15 || mode < 0 || mode > 14) return 0;
    return formatFromEntry(legacyTable()[int(mode)][index]);
}

qint64 TWLNikonVideoFormatDescription::translationModeWithModelName(const QString& modelName, const QVariantList& allValues) {
    for (const auto& entry : videoModes)
        if (NikonModelTables::models(entry.models, modelName)) return entry.mode;
    // For a model not listed above, the number of settable values picks the row: 10 values give
    // mode 6. Other counts, including the empty list of a description without values, fall back to
    // mode 0.
    static const QHash<qsizetype, qint64> byCount = {{3, 5}, {4, 0}, {5, 10}, {6, 11}, {7, 14}, {10, 6}, {12, 1}, {15, 3}};
    return byCount.value(allValues.size(), 0);
}

std::shared_ptr<TWLNikonVideoFormatDescription> TWLNikonVideoFormatDescription::initWithValue(
    const QVariant& raw, const TWLNikonPropertyDescription& description, const QString& cameraModelName) {
    // Types 7 and 8 are read as the packed 64-bit format, types 1 and 2 as a one-byte table index.
    // Any other type gives null, which the caller has to expect.
    switch (description.dataType) {
    case 0x0007:
    case 0x0008:
        return initWithModernNikonVideoFormat(raw.toULongLong());
    case 0x0001:
    case 0x0002:
        return initWithLegacyNikonVideoFormat(
            quint8(raw.toULongLong()),
            translationModeWithModelName(cameraModelName, description.validSettableNikonValues.value_or(QVariantList())));
    default:
        return nullptr;
    }
}

std::shared_ptr<TWLNikonVideoFormatDescription> TWLNikonVideoFormatDescription::initWithModernNikonVideoFormat(quint64 format) {
    auto v = std::make_shared<TWLNikonVideoFormatDescription>();
    v->modern_ = format;
    v->setup();
    return v;
}

std::shared_ptr<TWLNikonVideoFormatDescription> TWLNikonVideoFormatDescription::initWithLegacyNikonVideoFormat(quint8 index,
                                                                                                             qint64 mode) {
    auto v = std::make_shared<TWLNikonVideoFormatDescription>();
    v->mode_ = mode;
    // The translated format goes into the same field a modern value uses, so setup() needs no
    // separate path for legacy input.
    v->modern_ = modernFormatFromLegacyValue(index, mode);
    v->legacy_ = index;
    v->isLegacy_ = true;
    v->setup();
    return v;
}

void TWLNikonVideoFormatDescription::setup() {
    const quint64 f = modern_;
    const quint64 rate = (f >> 16) & 0xFF;
    // A packed rate of 0 means no rate and is reported as notFound, so callers never get 0 frames
    // per second.
    frameRate_ = rate == 0 ? notFound : int64_t(rate);
    const quint64 width = f >> 48, height = (f >> 32) & 0xFFFF;
    frameSize_ = QSize(int(width), int(height));
    QString suffix;
    // Scan types 2 and 3 have no suffix and leave it empty.
    switch ((f >> 14) & 3) {
    case 0: suffix = TWLCoreLocalizedString(QStringLiteral("TWLNikonProgressiveScanSuffix"), videoTable); break;
    case 1: suffix = TWLCoreLocalizedString(QStringLiteral("TWLNikonInterlaceScanSuffix"), videoTable); break;
    default: break;
    }
    // The text shows only what is known: both parts as "1920x1080 30" plus the scan suffix, a
    // missing rate as "1920x1080", a missing size as the rate and suffix alone.
    const bool zeroSize = width == 0 && height == 0;
    if (rate == 0 && zeroSize)
        displayValue_ = TWLCoreLocalizedString(QStringLiteral("TWLNikonUnknownVideoFormat"), videoTable);
    else if (rate == 0)
        displayValue_ = QStringLiteral("%1x%2").arg(width).arg(height);
    else if (zeroSize)
        displayValue_ = QStringLiteral("%1%2").arg(rate).arg(suffix);
    else {
        displayValue_ = QStringLiteral("%1x%2 %3%4").arg(width).arg(height).arg(rate).arg(suffix);
        // Bits 8 to 13 must be exactly 1, so a format that also has the crop bit keeps the plain
        // text. For 0x128 the test holds, and the low byte 0x28 is 40, shown as 4.
        if (((f >> 8) & 0x3F) == 0x1)
            // Our own positional formatter: the format text comes from a resource.
            displayValue_ = TWLCoreLocalizedString(QStringLiteral("TWLNikonSlowMotionFormatter"), videoTable)
                                .replace(QLatin1String("%1"), displayValue_)
                                .replace(QLatin1String("%2"), QString::number((f & 0xFF) / 10));
    }
}

// The variant carries a non-const pointer to the base interface, hence the const cast.
// shared_from_this() requires that a shared_ptr already owns the object, as is the case for those
// from the factories.
QVariant TWLNikonVideoFormatDescription::opaqueValue() const {
    return QVariant::fromValue(std::static_pointer_cast<TWLVideoFormatPropertyValue>(
        std::const_pointer_cast<TWLNikonVideoFormatDescription>(shared_from_this())));
}

// Returns the value in the form it came in: the index for legacy objects, not the packed format it
// was translated to.
QVariant TWLNikonVideoFormatDescription::rawNikonValue() const {
    return isLegacy_ ? QVariant::fromValue<qulonglong>(legacy_) : QVariant::fromValue<qulonglong>(modern_);
}

// Compares the raw form as well as the format. Index 7 in mode 0 translates to 1080/30, yet it is
// not equal to a modern object with the same packed bits.
bool TWLNikonVideoFormatDescription::sameRepresentation(const TWLNikonVideoFormatDescription& o) const {
    return o.modern_ == modern_ && o.legacy_ == legacy_ && o.isLegacy_ == isLegacy_ && o.mode_ == mode_;
}

// The two overloads serve the two base interfaces. An object of another class fails the cast and
// is unequal.
bool TWLNikonVideoFormatDescription::isEqual(const TWLUniversalPropertyValue& other) const {
    const auto* o = dynamic_cast<const TWLNikonVideoFormatDescription*>(&other);
    return o && sameRepresentation(*o);
}

bool TWLNikonVideoFormatDescription::isEqual(const TWLPropertyValue& other) const {
    const auto* o = dynamic_cast<const TWLNikonVideoFormatDescription*>(&other);
    return o && sameRepresentation(*o);
}

// Goes back through the factories, so setup() derives the copy's size, rate and text afresh.
std::shared_ptr<TWLUniversalPropertyValue> TWLNikonVideoFormatDescription::copy() const {
    if (isLegacy_) return initWithLegacyNikonVideoFormat(legacy_, mode_);
    return initWithModernNikonVideoFormat(modern_);
}

void TWLNikonVideoFormatDescription::encodeWithCoder(QJsonObject& coder) const {
    if (isLegacy_) {
        coder.insert(QStringLiteral("legacyValue"), qint64(legacy_));
        // The index means nothing without its mode: index 5 is 1080/60 in mode 0 but 720/30 in
        // mode 1.
        coder.insert(QStringLiteral("translationMode"), mode_);
    } else {
        // JSON numbers are doubles: the packed format travels as text.
        coder.insert(QStringLiteral("modernValue"), QString::number(modern_));
    }
}

std::shared_ptr<TWLNikonVideoFormatDescription> TWLNikonVideoFormatDescription::decode(const QJsonObject& coder) {
    // The modern key wins if both are present. Text that is not an unsigned number gives null
    // rather than format 0.
    if (coder.contains(QStringLiteral("modernValue"))) {
        bool ok = false;
        const quint64 f = coder.value(QStringLiteral("modernValue")).toString().toULongLong(&ok);
        return ok ? initWithModernNikonVideoFormat(f) : nullptr;
    }
    // A missing mode reads as 0. An index or mode outside the table still yields an object, with
    // packed format 0 and the unknown-format text.
    if (coder.contains(QStringLiteral("legacyValue")))
        return initWithLegacyNikonVideoFormat(quint8(coder.value(QStringLiteral("legacyValue")).toInteger()),
                                              coder.value(QStringLiteral("translationMode")).toInteger());
    return nullptr;
}

void TWLNikonVideoFormatDescription::registerArchiveType() {
    TWLValueArchive::registerType(QLatin1String(archiveTag),
                                  [](const QJsonObject& coder) -> std::shared_ptr<TWLUniversalPropertyValue> { return decode(coder); });
}

}  // namespace TarnwellCore
