/*
 * Turns a movie-quality payload into size, rate, compression level and display text, and keeps the
 * bytes to give back. The payload's length selects one of three layouts, each factory checks that
 * length, and the constructor then reads little-endian fields at the layout's offsets. Copying,
 * opaqueValue() and decode() go back through the length-based factory, so their results are worked
 * out from the bytes again. Equality, by contrast, compares the display text.
 */
#include "TarnwellCore/Canon/TWLCanonVideoFormatDescription.h"

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QtEndian>
#include <cmath>

namespace TarnwellCore {

namespace {
quint32 u32At(const QByteArray& data, qsizetype offset) {
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

QSize sizeForCode(quint32 code) {
    switch (code) {
    case 0: return {1920, 1080};
    case 1: return {1280, 720};
    case 2: return {640, 480};
    case 3: return {4096, 2160};
    case 5: return {3840, 2160};
    case 7: return {2048, 1080};
    case 8: return {8192, 4320};
    case 9: return {7680, 4320};
    // The empty size marks a code without an entry, such as 4; the constructor then leaves the
    // size out of the text.
    default: return {0, 0};
    }
}

const char* compressionKey(quint32 method) {
    switch (method) {
    case 1: return "CanonVideoCompressionALLI";
    case 3: return "CanonVideoCompressionIPB";
    case 4: return "CanonVideoCompressionMJPEG";
    case 7: return "CanonVideoCompressionRAW";
    // Null tells the constructor to add no compression text.
    default: return nullptr;
    }
}

// Decimal, no grouping, up to two fraction digits.
QString formattedRate(double rate) {
    // Made once, on the first call, from the default locale of that moment; later changes of the
    // default do not reach it.
    static const QLocale locale = [] {
        QLocale l;
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    QString text = locale.toString(rate, 'f', 2);
    const QChar point = locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().front();
    // Zeros may go only behind a decimal point: 29.97 stays, 23.50 becomes 23.5, and 25.00 loses
    // its zeros and then the point.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(point)) text.chop(1);
    }
    return text;
}

QString localized(const char* key) {
    return TWLCoreLocalizedString(QLatin1String(key), QLatin1String(TWLCanonVideoFormatDescription::stringsTable));
}
}  // namespace

TWLCanonVideoFormatDescription::TWLCanonVideoFormatDescription(QByteArray data, Layout layout)
    : rawCanonValue_(std::move(data)) {
    const bool param3 = layout == Layout::MovieParam3;
    const bool ex = layout == Layout::MovieRecordingQualityEx;
    // u32At() does no bounds check, so the length must be verified before construction. The last
    // field can end exactly at the end of the data: 24 + 4 = 28 in the third movie layout, 32 + 4
    // = 36 in the 36-byte one.
    const quint32 sizeCode = u32At(rawCanonValue_, 8);
    const quint32 rateField = u32At(rawCanonValue_, ex ? 4 : 12);
    const quint32 method = u32At(rawCanonValue_, ex ? 12 : 24);
    // The third movie layout stores whole frames per second, the others hundredths: 2997 becomes
    // 29.97 in the text and 30 in frameRate_.
    const double rate = param3 ? double(rateField) : double(rateField) / 100.0;
    frameRate_ = param3 ? int64_t(rateField) : int64_t(std::llround(rate));
    frameSize_ = sizeForCode(sizeCode);
    // The third movie layout carries no quality field.
    const bool light = !param3 && u32At(rawCanonValue_, ex ? 20 : 32) == 1;
    // The light flag changes the level only for method 3, from 4 to 5; the text below gets the
    // light wording whatever the method.
    switch (method) {
    case 1: compressionLevel_ = 3; break;
    case 3: compressionLevel_ = light ? 5 : 4; break;
    case 4: compressionLevel_ = 3; break;
    case 7: compressionLevel_ = 1; break;
    default: compressionLevel_ = 0; break;
    }
    QStringList parts;
    if (!frameSize_.isEmpty()) parts.append(QStringLiteral("%1x%2").arg(frameSize_.width()).arg(frameSize_.height()));
    parts.append(formattedRate(rate) + QStringLiteral("fps"));
    if (const char* key = compressionKey(method)) parts.append(localized(key));
    if (light) parts.append(localized("CanonVideoQualityLight"));
    localizedDisplayValue_ = parts.isEmpty() ? localized("CanonVideoFormatUnknown") : parts.join(QLatin1Char(' '));
}

std::shared_ptr<TWLCanonVideoFormatDescription> TWLCanonVideoFormatDescription::initWithMovieRecordingQualityPayload(
    const QByteArray& data) {
    // The three lengths differ, so the length alone identifies the layout.
    switch (data.size()) {
    case movieParam3Length: return initWithEOSMovieParam3(data);
    case movieRecordingQualityLength: return initWithEOSMovieRecordingQuality(data);
    case movieRecordingQualityExLength: return initWithEOSMovieRecordingQualityEx(data);
    default: return nullptr;
    }
}

std::shared_ptr<TWLCanonVideoFormatDescription> TWLCanonVideoFormatDescription::initWithEOSMovieParam3(const QByteArray& data) {
    if (data.size() != movieParam3Length) return nullptr;
    return std::make_shared<TWLCanonVideoFormatDescription>(data, Layout::MovieParam3);
}

std::shared_ptr<TWLCanonVideoFormatDescription> TWLCanonVideoFormatDescription::initWithEOSMovieRecordingQuality(
    const QByteArray& data) {
    if (data.size() != movieRecordingQualityLength) return nullptr;
    return std::make_shared<TWLCanonVideoFormatDescription>(data, Layout::MovieRecordingQuality);
}

std::shared_ptr<TWLCanonVideoFormatDescription> TWLCanonVideoFormatDescription::initWithEOSMovieRecordingQualityEx(
    const QByteArray& data) {
    if (data.size() != movieRecordingQualityExLength) return nullptr;
    return std::make_shared<TWLCanonVideoFormatDescription>(data, Layout::MovieRecordingQualityEx);
}

// Stored under the base pointer type, so a reader has to ask the variant for that type, not for
// the derived one.
QVariant TWLCanonVideoFormatDescription::opaqueValue() const {
    // An equal description: the value carries no identity beyond its data.
    return QVariant::fromValue<std::shared_ptr<TWLVideoFormatPropertyValue>>(
        initWithMovieRecordingQualityPayload(rawCanonValue_));
}

// Payloads that differ only in bytes the text does not reflect compare equal; a value that is not
// a Canon description is unequal.
bool TWLCanonVideoFormatDescription::isEqual(const TWLPropertyValue& other) const {
    auto o = dynamic_cast<const TWLCanonVideoFormatDescription*>(&other);
    return o && o->localizedDisplayValue_ == localizedDisplayValue_;
}

bool TWLCanonVideoFormatDescription::isEqual(const Exvara::TWLUniversalPropertyValue& other) const {
    auto o = dynamic_cast<const TWLCanonVideoFormatDescription*>(&other);
    return o && o->localizedDisplayValue_ == localizedDisplayValue_;
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> TWLCanonVideoFormatDescription::copy() const {
    return initWithMovieRecordingQualityPayload(rawCanonValue_);
}

// Only the bytes are saved; size, rate, level and text are worked out again on decoding.
void TWLCanonVideoFormatDescription::encodeWithCoder(QJsonObject& coder) const {
    coder.insert(QStringLiteral("value"), QString::fromLatin1(rawCanonValue_.toBase64()));
}

std::shared_ptr<TWLCanonVideoFormatDescription> TWLCanonVideoFormatDescription::decode(const QJsonObject& coder) {
    const QJsonValue value = coder.value(QStringLiteral("value"));
    if (!value.isString()) return nullptr;
    // Strict decoding: a stray character gives no value, rather than bytes decoded with that
    // character skipped.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return nullptr;
    return initWithMovieRecordingQualityPayload(*decoded);
}

}  // namespace TarnwellCore
