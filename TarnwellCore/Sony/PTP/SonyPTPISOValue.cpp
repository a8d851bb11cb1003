/*
 * Carries Sony's raw ISO code alongside an Exvara ISO value, so the noise-reduction flags survive
 * the conversion to stops. sonyISOValue masks the flags out to choose an automatic or a numeric
 * value, yet stores the unmasked code, from which the display text later picks its flag wording.
 * Archiving adds that code to what the base class writes. The decoders are registered by a static
 * initialiser under the tags that archiveTypeTag returns, and give null when the code is missing
 * or malformed.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPISOValue.h"

#include "Exvara/TWLValueArchive.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"

#include <QJsonObject>
#include <cmath>
#include <mutex>

namespace TarnwellCore {

namespace {

constexpr quint32 multiFrameNR = 0x1000000;
constexpr quint32 multiFrameNRHigh = 0x2000000;
// Clears bits 24, 25 and 28. The other high bits stay, so a code that has one of them set ends up
// above 999999 and is refused.
constexpr quint32 interpretedMask = 0xECFFFFFF;
constexpr quint32 automaticCode = 0xFFFFFF;

QString decorated(const QString& base, std::optional<quint32> raw) {
    if (base.isEmpty() || !raw) return base;
    const QString table = QStringLiteral("SonyPTPExposureValues");
    // The first flag wins when both are set, so a value gets one wrapper at most.
    if (*raw & multiFrameNR) return TWLCoreLocalizedString(QStringLiteral("MultiFrameNRISOFormatter"), table).arg(base);
    if (*raw & multiFrameNRHigh)
        return TWLCoreLocalizedString(QStringLiteral("MultiFrameNRHighISOFormatter"), table).arg(base);
    return base;
}

std::optional<quint32> archivedCode(const QJsonObject& coder) {
    const QJsonValue v = coder.value(QLatin1String(SonyISOArchiveKey));
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Written as a negated range test so that NaN fails too; the floor test refuses fractions,
    // which makes the cast exact.
    if (!(d >= 0 && d <= 0xFFFFFFFFu) || d != std::floor(d)) return std::nullopt;
    return quint32(d);
}

// Registered when the library is loaded.
[[maybe_unused]] const bool registered = (registerSonyPTPISOValueArchiving(), true);

}  // namespace

std::shared_ptr<SonyPTPISOValue> SonyPTPISOValue::initWithStopsFromISO100(Exvara::TWLExposureStops stops) {
    const auto base = TWLISOValue::initWithStopsFromISO100(stops);
    if (!base) return nullptr;
    // The raw code is a plain ISO number here, so it has no flags. makeWithStops comes through
    // here as well, so a value derived from a flagged one loses the flags.
    return std::make_shared<SonyPTPISOValue>(stops, base->numericISOValue());
}

QString SonyPTPISOValue::localizedDisplayValue() const {
    return decorated(TWLISOValue::localizedDisplayValue(), rawValue_);
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> SonyPTPISOValue::copy() const {
    return std::make_shared<SonyPTPISOValue>(*this);
}

void SonyPTPISOValue::encodeWithCoder(QJsonObject& coder) const {
    TWLISOValue::encodeWithCoder(coder);
    // A double holds each 32-bit integer exactly, so the code comes back unchanged.
    coder.insert(QLatin1String(SonyISOArchiveKey), double(rawValue_));
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> SonyPTPISOValue::decode(const QJsonObject& coder) {
    const auto raw = archivedCode(coder);
    const auto stops = decodeStops(coder);
    // Stops are checked again because the constructor does no range check of its own.
    if (!raw || !stops || !stopsInRange(*stops)) return nullptr;
    return std::make_shared<SonyPTPISOValue>(*stops, *raw);
}

std::shared_ptr<Exvara::TWLExposureValue> SonyPTPISOValue::makeWithStops(Exvara::TWLExposureStops stops) const {
    return initWithStopsFromISO100(stops);
}

QString SonyPTPAutoISOValue::localizedDisplayValue() const {
    return decorated(TWLAutoISOValue::localizedDisplayValue(), rawValue_);
}

bool SonyPTPAutoISOValue::isEqual(const Exvara::TWLUniversalPropertyValue& other) const {
    const auto* o = dynamic_cast<const SonyPTPAutoISOValue*>(&other);
    // Two values without a code are equal, and one with a code differs from one without.
    return o && o->rawValue_ == rawValue_;
}

Exvara::TWLComparisonResult SonyPTPAutoISOValue::compare(const Exvara::TWLUniversalExposurePropertyValue& other) const {
    const auto* iso = dynamic_cast<const Exvara::TWLISOValue*>(&other);
    // Values with different codes can compare as the same here although isEqual tells them apart.
    if (!iso || !iso->isDeterminate()) return Exvara::TWLComparisonResult::OrderedSame;
    return Exvara::TWLComparisonResult::OrderedAscending;
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> SonyPTPAutoISOValue::copy() const {
    return std::make_shared<SonyPTPAutoISOValue>(*this);
}

void SonyPTPAutoISOValue::encodeWithCoder(QJsonObject& coder) const {
    TWLAutoISOValue::encodeWithCoder(coder);
    if (rawValue_) coder.insert(QLatin1String(SonyISOArchiveKey), double(*rawValue_));
}

std::shared_ptr<Exvara::TWLUniversalPropertyValue> SonyPTPAutoISOValue::decode(const QJsonObject& coder) {
    const auto raw = archivedCode(coder);
    if (!raw) return nullptr;
    return std::make_shared<SonyPTPAutoISOValue>(*raw);
}

std::shared_ptr<Exvara::TWLISOValue> sonyISOValue(quint32 raw) {
    const quint32 masked = raw & interpretedMask;
    // Must come before the range test, which would refuse 0xFFFFFF as too large.
    if (masked == automaticCode) return std::make_shared<SonyPTPAutoISOValue>(raw);
    if (masked < 1 || masked > 999999) return nullptr;
    // Stops count from ISO 100: raw 0x01000190 masks to 0x190, which is 400, and log2(400 / 100)
    // gives 2 stops.
    const auto stops = Exvara::TWLExposureStops::stopsFromDecimalValue(std::log2(masked / 100.0));
    if (!Exvara::TWLISOValue::stopsInRange(stops)) return nullptr;
    return std::make_shared<SonyPTPISOValue>(stops, raw);
}

void registerSonyPTPISOValueArchiving() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Both tags must match archiveTypeTag in the header, or archived values would not find
        // their decoder.
        Exvara::TWLValueArchive::registerType(QStringLiteral("TarnwellCore.SonyPTPISOValue"), &SonyPTPISOValue::decode);
        Exvara::TWLValueArchive::registerType(QStringLiteral("TWLSonyPTPAutoISOValue"), &SonyPTPAutoISOValue::decode);
    });
}

}  // namespace TarnwellCore
