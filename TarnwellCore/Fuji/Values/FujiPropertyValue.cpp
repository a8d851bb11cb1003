/*
 * Keeps the raw value of a camera property together with the common value shown for it. The
 * property code picks the conversion: exposure properties go through FujiInterop, and enumerated
 * ones through tables searched in either direction. The constructor and setValue derive the common
 * value from the raw one, while rawValue turns a common value into bytes without changing the
 * object.
 */
#include "TarnwellCore/Fuji/Values/FujiPropertyValue.h"

#include "Exvara/TWLUniversalExposurePropertyValue.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/Fuji/Values/FujiInterop.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"

#include <initializer_list>
#include <utility>

namespace TarnwellCore {

namespace {

using Pairs = std::initializer_list<std::pair<quint32, qulonglong>>;  // Fuji raw, common

// In each table a raw code and a common value appear once. Keep it so when adding rows, since both
// searches return the first match and a duplicate would break the way back.
constexpr Pairs batteryLevels = {{0, 4}, {1, 3}, {2, 1}, {3, 0}};
constexpr Pairs exposurePrograms = {{1, 4}, {2, 1}, {3, 3}, {4, 2}};
constexpr Pairs whiteBalances = {{2, 0},       {4, 4},       {6, 7},       {0x8001, 11}, {0x8002, 9},
                                 {0x8003, 10}, {0x8006, 5},  {0x800A, 12}, {0x800B, 14}, {0x800C, 20}};
constexpr Pairs filmSimulations = {{1, 0},    {2, 3},    {3, 4},    {4, 200},  {5, 100},  {6, 6},
                                   {7, 8},    {8, 201},  {9, 202},  {10, 203}, {11, 5},   {12, 204},
                                   {13, 205}, {14, 206}, {15, 207}, {16, 316}};

std::optional<qulonglong> forward(Pairs table, quint32 raw) {
    for (const auto& [fuji, common] : table)
        if (fuji == raw) return common;
    return std::nullopt;
}

// The reverse of forward on the same table: for white balance, common 4 gives raw 4 and common 11
// gives raw 0x8001.
std::optional<quint32> backward(Pairs table, qulonglong common) {
    for (const auto& [fuji, c] : table)
        if (c == common) return fuji;
    return std::nullopt;
}

template <class T>
QVariant exposure(std::shared_ptr<T> value) {
    if (!value) return {};
    // Stored as a pointer to the base type on purpose. rawValue compares the exact metatype, so a
    // QVariant holding a pointer to a derived type would not be recognised there.
    return QVariant::fromValue(std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>(std::move(value)));
}

// Strings, doubles and booleans are refused, although QVariant could convert them to an integer.
bool isIntegerType(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong: return true;
    default: return false;
    }
}

QVariant number(qulonglong v) { return QVariant::fromValue<qulonglong>(v); }

}  // namespace

FujiPropertyValue::FujiPropertyValue(quint16 propertyCode, quint32 value) : propertyCode_(propertyCode), value_(value) {
    // Needs propertyCode_, which is already set because the initialiser list runs before the body.
    universalValue_ = universalValue(value);
}

// Replaces the common value too, including one put in with setUniversalValue.
void FujiPropertyValue::setValue(quint32 value) {
    value_ = value;
    universalValue_ = universalValue(value);
}

QVariant FujiPropertyValue::universalValue(quint32 raw) const {
    switch (propertyCode_) {
    // The namespace is written out because a plain rawValue inside this class would find the
    // member function.
    case TarnwellCore::rawValue(FujiPTPPropertyCode::ISO): return exposure(FujiInterop::isoValue(raw));
    case TarnwellCore::rawValue(FujiPTPPropertyCode::ShutterSpeed): return exposure(FujiInterop::shutterSpeedValue(raw));
    case FujiPTP::FNumber: return exposure(FujiInterop::apertureValue(raw));
    case FujiPTP::ExposureBiasCompensation: return exposure(FujiInterop::exposureCompensationValue(raw));
    case TarnwellCore::rawValue(FujiPTPPropertyCode::ShotsAvailable): return number(raw);
    case FujiPTP::BatteryLevel: {
        const auto level = forward(batteryLevels, raw);
        if (!level) TWL_LOG_ERROR(QStringLiteral("Got unknown Fuji value for battery level: 0x%1").arg(raw, 2, 16));
        // An unknown level still gives a number, notFound, so the result is a valid QVariant; only
        // the battery level logs the unknown code.
        return number(level.value_or(notFound));
    }
    case FujiPTP::ExposureProgramMode: return number(forward(exposurePrograms, raw).value_or(notFound));
    case TarnwellCore::rawValue(FujiPTPPropertyCode::FilmSimulation): return number(forward(filmSimulations, raw).value_or(notFound));
    case FujiPTP::WhiteBalance: return number(forward(whiteBalances, raw).value_or(notFound));
    default: return {};
    }
}

std::optional<QByteArray> FujiPropertyValue::rawValue(const QVariant& value) const {
    if (value.metaType() == QMetaType::fromType<std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>>()) {
        const auto v = value.value<std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>>();
        // An empty pointer has the right metatype but no value, so it must be tested before it is
        // dereferenced.
        return v ? FujiInterop::rawFujiValue(*v) : std::nullopt;
    }
    if (!isIntegerType(value)) return std::nullopt;
    const qlonglong integer = value.toLongLong();
    // A negative number would turn into a huge unsigned one in the casts below.
    if (integer < 0) return std::nullopt;
    std::optional<quint32> raw;
    switch (propertyCode_) {
    case FujiPTP::ExposureProgramMode: raw = backward(exposurePrograms, qulonglong(integer)); break;
    case FujiPTP::WhiteBalance: raw = backward(whiteBalances, qulonglong(integer)); break;
    case TarnwellCore::rawValue(FujiPTPPropertyCode::FilmSimulation):
        raw = backward(filmSimulations, qulonglong(integer));
        break;
    // Properties without a case here, such as the battery level and the number of shots, cannot be
    // written from an integer. A notFound passed back also ends in none, since it is in no table.
    default: break;
    }
    if (!raw) return std::nullopt;
    return DataWriter().writeU32(*raw).take();
}

QString FujiPropertyValue::description() const {
    // The width of 2 is a minimum, so codes of four hex digits are printed in full; the value is
    // decimal.
    return QStringLiteral("Property 0x%1: %2)").arg(propertyCode_, 2, 16).arg(value_);
}

}  // namespace TarnwellCore
