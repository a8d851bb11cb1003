/*
 * Translates between the generic PTP camera layer and Sony's vendor operations. Its methods build
 * messages, paired with a parser where the reply matters, or interpret a snapshot of property
 * descriptors passed in by the caller; they send nothing themselves. A connection begins with
 * connectionMessage(), whose parser may hand back a version-specific adapter to use instead of
 * this one. allPropertyDescriptionsMessage() then yields the descriptors that many other methods
 * read. Writes are built by valueMessage(), and an empty optional generally means that the request
 * cannot be expressed for the current state.
 */
#include "TarnwellCore/Sony/PTP/SonyPTPAdapter.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/Core/TWLBasicVideoTimerValue.h"
#include "TarnwellCore/Sony/PTP/SonyPTPCodeTables.h"
#include "TarnwellCore/Sony/PTP/SonyPTPLiveView.h"
#include "TarnwellCore/Sony/PTP/SonyPropertyValueRules.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"

#include <cmath>

namespace TarnwellCore {

namespace {

using PC = PTP::PropertyCode;
using ID = TWLPropertyIdentifier;
using CC = TWLCameraAvailableCommandCategory;

// 0x9205 writes a value that the property then holds, while 0x9207 carries relative steps and
// press or release actions. The methods below choose between them by that difference.
constexpr quint16 setProperty = 0x9205;
constexpr quint16 controlDevice = 0x9207;
constexpr quint16 allDescriptions = 0x9209;
constexpr quint16 extendedDeviceInfo = 0x9202;

// The second member of the adapter stays null. Callers that expect a reply take only .message from
// the result and pair it with their own parser.
PTPMessageAdapter message(quint16 code, QList<quint32> parameters = {}, std::optional<QByteArray> data = std::nullopt) {
    return {{PTP::MessageType::command, PTP::OperationCode(code), std::move(parameters), std::move(data)}, nullptr};
}

// PTP::encode throws DataReaderError when the value doesn't fit the type. Turning that into
// nullopt here lets the message builders report failure without exceptions; other exceptions still
// pass through.
std::optional<QByteArray> encoded(PTP::DataType type, const QVariant& value) {
    try {
        return PTP::encode(type, value);
    } catch (const DataReaderError&) {
        return std::nullopt;
    }
}

// 0x9205 or 0x9207 on a property with an encoded value; none when it cannot be encoded.
std::optional<PTPMessageAdapter> valueMessage(quint16 operation, quint16 property, PTP::DataType type, const QVariant& value) {
    auto data = encoded(type, value);
    if (!data) return std::nullopt;
    return message(operation, {property}, std::move(data));
}

std::optional<PTPMessageAdapter> control(quint16 property, quint16 value) {
    return valueMessage(controlDevice, property, PTP::DataType::uInt16, QVariant::fromValue(value));
}

// The pointer refers into the container, so it is valid only while the descriptors live unchanged.
// Null means the camera did not report the property.
const PTPPropertyDescription* find(const PTPPropertyDescriptors& d, quint16 code) {
    const auto it = d.constFind(PC{code});
    return it == d.constEnd() ? nullptr : &*it;
}

// Accepts null so that it can wrap find() directly: a missing property, a missing current value
// and a value that is no integer all give nullopt.
std::optional<qint64> integerOf(const PTPPropertyDescription* d) {
    return d && d->currentValue ? sonyIntegerOf(d->currentValue->value()) : std::nullopt;
}

SonyPropertyDescriptions sonyDescriptions(const PTPPropertyDescriptors& d) {
    SonyPropertyDescriptions out;
    for (auto it = d.constBegin(); it != d.constEnd(); ++it) {
        // Properties without a current value are left out altogether. For the others just the
        // code, value and type are copied, so rules working on this result cannot see the settable
        // values.
        if (!it->currentValue) continue;
        SonyPropertyDescription s;
        s.propertyCode = it.key();
        s.value = it->currentValue->value();
        s.dataType = it->currentValue->dataType();
        out.insert(it.key(), s);
    }
    return out;
}

// The first candidate passing `wanted`, among those of `family` first.
std::optional<SonyExposureMode> pick(const QList<SonyExposureMode>& candidates, SonyExposureModeFamily family,
                                     bool video) {
    // Both passes insist on the right stills or video kind, and list order settles ties. If a
    // video mode of the shutter family is wanted but the only video candidate is of the aperture
    // family, the first loop finds nothing and the second returns that one.
    for (auto m : candidates)
        if (sonyExposureModeIsVideo(m) == video && sonyExposureModeFamily(m) == family) return m;
    for (auto m : candidates)
        if (sonyExposureModeIsVideo(m) == video) return m;
    return std::nullopt;
}

}  // namespace

// With this empty table propertyIdentifier() and propertyCode() find nothing. The object is static
// because the caller receives a reference that must outlive the call.
const SonyPropertyCodeTable& SonyPTPAdapter::propertyCodeTable() const {
    static const SonyPropertyCodeTable empty;
    return empty;
}

bool SonyPTPAdapter::prefersWholeObjectTransfer(PTP::ObjectHandle) const { return false; }

std::optional<PTPMessageWithResponsePayloadAdapter<std::shared_ptr<PTPAdapter>>> SonyPTPAdapter::connectionMessage() const {
    // The parser holds a strong reference, so this adapter survives until the reply has been read,
    // even if its other owners let go.
    std::shared_ptr<const SonyPTPAdapter> self = shared_from_this();
    return PTPMessageWithResponsePayloadAdapter<std::shared_ptr<PTPAdapter>>{
        message(extendedDeviceInfo, {300}).message,
        [self](const QByteArray& data) -> std::variant<std::shared_ptr<PTPAdapter>, PayloadAdaptingError> {
            const auto info = parseSonyExtendedDeviceInfo(data);
            if (!info) return PayloadAdaptingError::invalidPayload;
            // Version 200 or 300 selects a specialised adapter. Any other readable version, such
            // as 250, leaves next null and keeps the present adapter, so only an unreadable reply
            // counts as an error.
            std::shared_ptr<SonyPTPAdapter> next;
            if (info->version == 200) next = std::make_shared<SonyV2PTPAdapter>(self->mode(), self->transport());
            if (info->version == 300) next = std::make_shared<SonyV3PTPAdapter>(self->mode(), self->transport());
            if (!next) return std::const_pointer_cast<SonyPTPAdapter>(self);
            // The replacement starts without the version source, so it has to be handed over;
            // otherwise it would read property lists by its own version alone.
            next->setDeviceVersionSource(self->deviceVersionSource());
            return std::shared_ptr<PTPAdapter>(next);
        }};
}

// This prints the adapter's own version_, which can differ from what the device version source
// reports.
QStringList SonyPTPAdapter::diagnosticsReportAdditions() const {
    return {QStringLiteral("Sony Protocol Version: ") + QString::number(rawValue(version_))};
}

QList<TWLCameraAvailableCommandCategory> SonyPTPAdapter::supportedCommandCategories() const {
    return {CC::StillsShooting | CC::VideoRecording, CC::VideoRecording};
}

TWLCameraAvailableCommandCategory SonyPTPAdapter::currentCommandCategories(const PTPPropertyDescriptors& d) const {
    const auto n = integerOf(find(d, 0x500E));
    const auto mode = n ? platform::fromRawValue<SonyExposureMode>(quint64(*n)) : std::nullopt;
    // A stills mode also reports video recording, whereas a video mode reports video alone. A
    // missing or unknown mode counts as stills.
    return mode && sonyExposureModeIsVideo(*mode) ? CC::VideoRecording : CC::StillsShooting | CC::VideoRecording;
}

std::optional<PTPMessageAdapter> SonyPTPAdapter::commandCategoriesChangeMessage(TWLCameraAvailableCommandCategory to,
                                                                                const PTPPropertyDescriptors& d) const {
    const auto* mode = find(d, 0x500E);
    if (!mode || mode->settableValues.isEmpty()) return std::nullopt;
    const auto n = integerOf(mode);
    // An unreadable mode is treated as manual, which then also sets the family preferred in the
    // search below.
    const SonyExposureMode current =
        (n ? platform::fromRawValue<SonyExposureMode>(quint64(*n)) : std::nullopt).value_or(SonyExposureMode::manual);
    QList<SonyExposureMode> candidates;
    // Settable values that are empty, not integers or not known as exposure modes are skipped, so
    // pick() sees only modes this code can classify.
    for (const auto& v : mode->settableValues)
        if (auto i = v ? sonyIntegerOf(v->value()) : std::nullopt)
            if (auto m = platform::fromRawValue<SonyExposureMode>(quint64(*i))) candidates << *m;
    std::optional<SonyExposureMode> target;
    // Stills is tested first, so a request for both categories ends in a stills mode. A current
    // mode that already fits becomes the target itself, and the result is then a message that
    // writes the same mode again.
    if (containsAny(to, CC::StillsShooting))
        target = !sonyExposureModeIsVideo(current) ? std::optional(current)
                                                   : pick(candidates, sonyExposureModeFamily(current), false);
    else if (containsAny(to, CC::VideoRecording))
        target = sonyExposureModeIsVideo(current) ? std::optional(current)
                                                  : pick(candidates, sonyExposureModeFamily(current), true);
    if (!target) return std::nullopt;
    // The message reuses the camera's own list entry, so value and data type go back exactly as
    // offered. A target that is not in the list gives nullopt, even when it is the current mode.
    for (const auto& v : mode->settableValues)
        if (v && sonyIntegerOf(v->value()) == qint64(rawValue(*target)))
            return valueMessage(setProperty, 0x500E, v->dataType(), v->value());
    return std::nullopt;
}

TWLCameraSupportedFunctionality SonyPTPAdapter::supportedFunctionality(const TWLPTPDeviceInfo& info,
                                                                       const PTPPropertyDescriptors&) const {
    using F = TWLCameraSupportedFunctionality;
    // Two features are granted unconditionally and the rest follow from the codes in the device
    // info. The descriptors are ignored, so the answer doesn't change with property values.
    F f = F::Feature4 | F::Feature5;
    const auto& codes = info.supportedPropertyCodes();
    if (codes.contains(0xD2C1)) f = f | F::AutoFocusControl;
    if (codes.contains(0xD2D1)) f = f | F::DriveFocus;
    // One of these four codes is enough to set the flag; finding more of them changes nothing.
    for (quint16 c : {0xD20D, 0x5007, 0xD21E, 0x5010})
        if (codes.contains(c)) f = f | F::Feature14;
    if (info.supportedEventCodes().contains(0xC201)) f = f | F::CameraInitiatedTransfer;
    if (codes.contains(0xD2C8)) f = f | F::VideoRecording;
    if (codes.contains(0xD254)) f = f | F::LiveViewZoomCenterPoint;
    return f;
}

// Each entry names the camera property its value is computed from. A new entry also needs a branch
// in virtualPropertyValue(), which otherwise returns null for it.
QList<PTPVirtualPropertyDescriptor> SonyPTPAdapter::virtualProperties() const {
    return {{ID::InCameraBracketingEnabled, {PC{0x5013}}}, {ID::LensStatus, {PC{0x5007}}}};
}

TWLPropertyValuePtr SonyPTPAdapter::virtualPropertyValue(const PTPPropertyDescriptors& d, TWLPropertyIdentifier id) const {
    if (id == ID::InCameraBracketingEnabled) return sonyBracketingEnabledValue(sonyDescriptions(d));
    if (id == ID::LensStatus) return sonyLensStatusValue(sonyDescriptions(d));
    return nullptr;
}

std::optional<TWLPropertyIdentifier> SonyPTPAdapter::propertyIdentifier(PTP::PropertyCode code) const {
    // A linear search in which the first match wins, so a code listed twice yields its earlier
    // identifier. Further identifiers for one code come from additionalPropertyIdentifiers().
    for (const auto& [c, id] : propertyCodeTable())
        if (c == code) return id;
    return std::nullopt;
}

// The camera has one property where the generic layer has separate stills and video identifiers.
// These pairs mirror overridingPropertyCode(): 0xD21E leads to VideoISOSpeed here and
// VideoISOSpeed leads back to 0xD21E there, so both switches must change together.
QList<TWLPropertyIdentifier> SonyPTPAdapter::additionalPropertyIdentifiers(PTP::PropertyCode code) const {
    switch (code.rawValue) {
    case 0x5007: return {ID::VideoAperture};
    case 0x5010: return {ID::VideoExposureCompensation};
    case 0xD20D: return {ID::VideoShutterSpeed};
    case 0xD21E: return {ID::VideoISOSpeed};
    default: return {};
    }
}

std::optional<PTP::PropertyCode> SonyPTPAdapter::propertyCode(TWLPropertyIdentifier identifier) const {
    for (const auto& [c, id] : propertyCodeTable())
        if (id == identifier) return c;
    return std::nullopt;
}

std::optional<PTP::PropertyCode> SonyPTPAdapter::overridingPropertyCode(TWLPropertyIdentifier identifier) const {
    switch (identifier) {
    case ID::VideoISOSpeed: return PC{0xD21E};
    case ID::VideoShutterSpeed: return PC{0xD20D};
    case ID::VideoAperture: return PC{0x5007};
    case ID::VideoExposureCompensation: return PC{0x5010};
    default: return std::nullopt;
    }
}

TWLPropertyValuePtr SonyPTPAdapter::universalValue(const BasicPTPPropertyValue& value, PTP::PropertyCode code) const {
    return sonyUniversalValue(value, code, propertyIdentifier(code));
}

// The layout follows the device's protocol version (two lists for rcp3).
// A version the device does not know (250) reads the one-list layout, so
// that such a camera still connects with the base adapter.
std::optional<PTPMessageWithResponsePayloadAdapter<QList<PTPPropertyDescription>>>
SonyPTPAdapter::allPropertyDescriptionsMessage() const {
    // Both are copied so that the parser doesn't depend on this adapter's lifetime. The source is
    // called when the reply is parsed, not when the message is built, so a version learned in
    // between is used; without a source or an answer, the adapter's own version applies.
    const auto own = version_;
    const auto source = deviceVersion_;
    return PTPMessageWithResponsePayloadAdapter<QList<PTPPropertyDescription>>{
        message(allDescriptions).message,
        [own, source](const QByteArray& data) -> std::variant<QList<PTPPropertyDescription>, PayloadAdaptingError> {
            const auto version = (source ? source() : std::nullopt).value_or(own);
            const auto parsed = SonyPropertyDescription::descriptions(data, version);
            if (!parsed) return PayloadAdaptingError::invalidPayload;
            QList<PTPPropertyDescription> out;
            out.reserve(parsed->size());
            for (const auto& d : *parsed) out << d.genericDescription();
            return out;
        }};
}

std::optional<PropertySetMessage> SonyPTPAdapter::propertySetMessage(const PTPPropertyDescription& d) const {
    const quint16 code = d.propertyCode.rawValue;
    switch (d.valueSetType) {
    case TWLPropertyValueSetType::Stepping: {
        // Stepping properties take a signed distance and not a target value: +1 moves one step up,
        // -1 one step down. Both messages are built in advance, and failure of either makes the
        // property unsettable.
        auto up = valueMessage(controlDevice, code, PTP::DataType::sInt8, QVariant::fromValue(qint8(1)));
        auto down = valueMessage(controlDevice, code, PTP::DataType::sInt8, QVariant::fromValue(qint8(-1)));
        if (!up || !down) return std::nullopt;
        return PropertySetMessage::stepping(*up, *down);
    }
    case TWLPropertyValueSetType::Enumeration:
        // Without a list there is nothing to choose from, so no setter is offered. The closure
        // captures just the code, since the description is a reference that may be gone when a
        // value is set, and takes the data type from the chosen value.
        if (d.settableValues.isEmpty()) return std::nullopt;
        return PropertySetMessage::enumeration([code](const BasicPTPPropertyValue& value) {
            return valueMessage(setProperty, code, value.dataType(), value.value());
        });
    default:
        return std::nullopt;
    }
}

// These are exactly the properties autoExposureResult() reads. If that method comes to use another
// one, it belongs here too, or changes to it would go unnoticed.
QSet<PTP::PropertyCode> SonyPTPAdapter::autoExposureResultPropertyCodes() const {
    return {PC{0x500E}, PC{0x5007}, PC{0xD20D}, PC{0xD21E}};
}

std::shared_ptr<TWLCameraAEResult> SonyPTPAdapter::autoExposureResult(const PTPPropertyDescriptors& d) const {
    const auto n = integerOf(find(d, 0x500E));
    const auto mode = n ? platform::fromRawValue<SonyExposureMode>(quint64(*n)) : std::nullopt;
    if (!mode) return nullptr;
    // Only what the camera chooses is reported. In the aperture family the aperture is the user's
    // setting and stays null while shutter speed and ISO are filled in; the shutter family is the
    // reverse, and manual gives no result at all.
    const auto family = sonyExposureModeFamily(*mode);
    if (family == SonyExposureModeFamily::manual) return nullptr;
    auto exposure = [&](quint16 code) -> std::shared_ptr<TWLUniversalExposurePropertyValue> {
        const auto* desc = find(d, code);
        if (!desc || !desc->currentValue) return nullptr;
        auto value = std::dynamic_pointer_cast<SonyUniversalExposurePropertyValue>(universalValue(*desc->currentValue, PC{code}));
        auto e = value ? value->exposureValue() : nullptr;
        // Values that name no definite exposure are dropped. The caller must therefore check each
        // field, since a result object is returned even when all three are null.
        return e && e->isDeterminate() ? e : nullptr;
    };
    auto result = std::make_shared<TWLCameraAEResult>();
    if (family != SonyExposureModeFamily::aperture)
        result->apertureValue = std::dynamic_pointer_cast<Exvara::TWLApertureValue>(exposure(0x5007));
    if (family != SonyExposureModeFamily::shutter)
        result->shutterSpeed = std::dynamic_pointer_cast<Exvara::TWLShutterSpeedValue>(exposure(0xD20D));
    result->ISOValue = std::dynamic_pointer_cast<Exvara::TWLISOValue>(exposure(0xD21E));
    return result;
}

std::optional<PTPMessageAdapter> SonyPTPAdapter::focusDriveMessage(TWLFocusDriveDirection direction,
                                                                   TWLFocusDriveAmount amount) const {
    // The amount sets the distance and the direction its sign: Large towards the camera becomes
    // -7, Small towards infinity +1. Unknown amounts or directions produce no message, so the lens
    // is not moved by a guess.
    int steps = 0;
    switch (amount) {
    case TWLFocusDriveAmount::Small: steps = 1; break;
    case TWLFocusDriveAmount::Medium: steps = 3; break;
    case TWLFocusDriveAmount::Large: steps = 7; break;
    default: return std::nullopt;
    }
    if (direction == TWLFocusDriveDirection::TowardsCamera)
        steps = -steps;
    else if (direction != TWLFocusDriveDirection::TowardsInfinity)
        return std::nullopt;
    return valueMessage(controlDevice, 0xD2D1, PTP::DataType::sInt16, QVariant::fromValue(qint16(steps)));
}

// In this group 2 engages or starts and 1 releases or ends, so a complete press of the shutter
// takes two messages, engage followed by disengage.
std::optional<PTPMessageAdapter> SonyPTPAdapter::engageAutoFocusMessage() const { return control(0xD2C1, 2); }
std::optional<PTPMessageAdapter> SonyPTPAdapter::disengageAutoFocusMessage() const { return control(0xD2C1, 1); }
std::optional<PTPMessageAdapter> SonyPTPAdapter::engageShutterMessage() const { return control(0xD2C2, 2); }
std::optional<PTPMessageAdapter> SonyPTPAdapter::disengageShutterMessage() const { return control(0xD2C2, 1); }
std::optional<PTPMessageAdapter> SonyPTPAdapter::startVideoRecordingMessage() const { return control(0xD2C8, 2); }
std::optional<PTPMessageAdapter> SonyPTPAdapter::endVideoRecordingMessage() const { return control(0xD2C8, 1); }

std::optional<PTPPropertyWithValueAdapter<bool>> SonyPTPAdapter::videoRecordingStateAdapter() const {
    return PTPPropertyWithValueAdapter<bool>{PC{0xD21D}, [](const BasicPTPPropertyValue& v) -> std::variant<bool, PropertyParameterError> {
                                                 const auto n = sonyIntegerOf(v.value());
                                                 if (!n) return PropertyParameterError::invalidValue;
                                                 // Any positive number counts as recording, not just
                                                 // 1; zero and negative numbers mean stopped.
                                                 return *n > 0;
                                             }};
}

std::optional<PTPPropertyWithValueAdapter<std::shared_ptr<TWLVideoTimerValue>>> SonyPTPAdapter::videoTimerAdapter() const {
    using R = std::variant<std::shared_ptr<TWLVideoTimerValue>, PropertyParameterError>;
    return PTPPropertyWithValueAdapter<std::shared_ptr<TWLVideoTimerValue>>{PC{0xD261}, [](const BasicPTPPropertyValue& v) -> R {
        const auto n = sonyIntegerOf(v.value());
        if (!n || *n < 0) return PropertyParameterError::invalidValue;
        return std::shared_ptr<TWLVideoTimerValue>(std::make_shared<TWLBasicVideoTimerValue>(TWLVideoTimerType::CountingUp, double(*n)));
    }};
}

QList<PTPMessageAdapter> SonyPTPAdapter::liveViewStartMessages(const QVariantMap& options) const {
    // The object info request for the live view handle comes first in the list, and the frame rate
    // preference follows it.
    QList<PTPMessageAdapter> out{message(0x1008, {SonyPTPMessageLiveViewAdapter::liveViewObjectHandle})};
    const QVariant favour = options.value(QStringLiteral("TWLLiveViewOptionFavorHighFrameRate"));
    bool isNumber = false;
    const double number = favour.toDouble(&isNumber);
    // Strings are excluded explicitly because QVariant would convert "1" to a number. A bool true
    // or a nonzero number selects 1; a missing option, false or zero selects 2.
    const bool high = favour.isValid() && favour.typeId() != QMetaType::QString && isNumber && number != 0;
    if (auto m = valueMessage(setProperty, 0xD26A, PTP::DataType::sInt8, QVariant::fromValue(qint8(high ? 1 : 2)))) out << *m;
    return out;
}

PTPLiveViewAdapterChoice SonyPTPAdapter::liveViewAdapter(const AdaptablePTPCamera& camera) const {
    // The HTTP stream needs smartphone control, a network connection and a usable URL in 0xD278.
    // If one of these is lacking, control falls through to live view over PTP messages, so the
    // caller gets an adapter in every case.
    if (mode_ == Mode::smartphoneControl && camera.cameraTransport() == TWLCameraTransport::Network) {
        const auto* d = find(camera.propertyDescriptors(), 0xD278);
        if (d && d->currentValue && d->currentValue->value().typeId() == QMetaType::QString) {
            // Strict mode makes QUrl reject a malformed string, where its tolerant default would
            // try to repair it.
            const QUrl url(d->currentValue->value().toString(), QUrl::StrictMode);
            if (url.isValid() && !url.isEmpty()) {
                return std::make_shared<SonyHTTPLiveViewAdapter>(
                    url, version_, std::const_pointer_cast<AdaptablePTPCamera>(camera.shared_from_this()));
            }
        }
    }
    return std::make_shared<SonyPTPMessageLiveViewAdapter>(version_);
}

std::optional<quint32> SonyPTPAdapter::packedLiveViewPoint(double x, double y) {
    // Tested before rounding, because lround has no defined result for NaN or infinity.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    const QPointF p = clampedSonyLiveViewPoint({x, y});
    // x fills the upper 16 bits and y the lower. A point that is (320, 240) after clamping packs
    // as 0x0140 and 0x00F0, giving 0x014000F0. This relies on the clamp keeping both within 0 to
    // 65535, as a larger or negative y would run into the bits of x.
    return (quint32(std::lround(p.x())) << 16) | quint32(std::lround(p.y()));
}

std::optional<PTPMessageAdapter> SonyPTPAdapter::liveViewZoomCenterMessage(const PTPPropertyDescriptors& d, double x,
                                                                           double y) const {
    const auto* desc = find(d, 0xD254);
    // Both the declared type and the stored C++ type must be exactly 64-bit unsigned, since the
    // value is decoded bit by bit.
    if (!desc || !desc->currentValue || desc->currentValue->dataType() != PTP::DataType::uInt64 ||
        desc->currentValue->value().metaType() != QMetaType::fromType<quint64>())
        return std::nullopt;
    const auto zoom = SonyLiveViewZoomPosition::fromRaw(desc->currentValue->value().value<quint64>());
    const auto packed = packedLiveViewPoint(x, y);
    // The centre can be moved only from zoom level 10 upwards. The current level is written back
    // above the point, so the zoom itself stays as it is: level 10 with point 0x014000F0 gives
    // 0x0000000A014000F0.
    if (zoom.zoomLevel < 10 || !packed) return std::nullopt;
    const quint64 raw = (quint64(zoom.zoomLevel) << 32) | *packed;
    return valueMessage(setProperty, 0xD254, PTP::DataType::uInt64, QVariant::fromValue(raw));
}

bool SonyPTPAdapter::supportsTouchAF(const PTPPropertyDescriptors& d, const TWLPTPDeviceInfo& info) const {
    if (!info.supportedPropertyCodes().contains(0xD2DC)) return false;
    const auto n = integerOf(find(d, 0xD22C));
    // An unreadable 0xD22C doesn't rule touch focus out. Only a readable position outside 3 to 6
    // that isn't SonyAFSystemNone does.
    if (!n) return true;
    const int position = sonyAFSystemPosition(quint64(*n));
    return (position >= 3 && position <= 6) || position == SonyAFSystemNone;
}

// Support is not checked again here, so callers ask supportsTouchAF() first. Only non-finite
// coordinates are refused; others are clamped to the live view area.
std::optional<PTPMessageAdapter> SonyPTPAdapter::touchAFMessage(const PTPPropertyDescriptors&, double x, double y) const {
    const auto packed = packedLiveViewPoint(x, y);
    if (!packed) return std::nullopt;
    return valueMessage(controlDevice, 0xD2DC, PTP::DataType::uInt32, QVariant::fromValue(*packed));
}

std::optional<PTPPropertyWithValueAdapter<PTPInCameraBufferState>> SonyPTPAdapter::inCameraBufferStateAdapter() const {
    using R = std::variant<PTPInCameraBufferState, PropertyParameterError>;
    return PTPPropertyWithValueAdapter<PTPInCameraBufferState>{PC{0xD215}, [](const BasicPTPPropertyValue& v) -> R {
        if (v.value().metaType() != QMetaType::fromType<quint16>()) return PropertyParameterError::invalidValue;
        const quint16 raw = v.value().value<quint16>();
        // The top bit is a flag and the lower 15 bits are a count, so 0x8003 reads as true with 3
        // and 0x0003 as false with 3.
        return PTPInCameraBufferState{(raw & 0x8000) != 0, qint64(raw & 0x7FFF)};
    }};
}

std::pair<bool, bool> SonyPTPAdapter::bufferedImageFlags(const PTP::ObjectInfo& info) const {
    // 0x3801 is PTP's EXIF/JPEG format. The same test for a JPEG without a file name appears in
    // objectAddedDisposition(), and the two need to agree on which images they single out.
    return {info.objectFormat.rawValue == 0x3801 && !info.fileName, true};
}

PTPMessageWithResponsePayloadAdapter<PTP::ObjectInfo> SonyPTPAdapter::objectInfoMessage(PTP::ObjectHandle handle) const {
    return {message(0x1008, {handle.rawValue}).message,
            [](const QByteArray& data) -> std::variant<PTP::ObjectInfo, PayloadAdaptingError> {
                auto info = PTP::ObjectInfo::fromData(data);
                if (!info) return PayloadAdaptingError::invalidPayload;
                return *info;
            }};
}

PTPFileTransferStrategy SonyPTPAdapter::fileTransferStrategy(PTP::ObjectHandle handle, const PTP::ObjectInfo&) const {
    // The base hook answers false, which leads to reading in parts through
    // partialObjectDataMessage(); answering true leads to objectDataMessage().
    return prefersWholeObjectTransfer(handle) ? PTPFileTransferStrategy::wholeObject : PTPFileTransferStrategy::partialObject;
}

std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> SonyPTPAdapter::objectDataMessage(PTP::ObjectHandle handle) const {
    return PTPMessageWithResponsePayloadAdapter<QByteArray>{
        message(0x1009, {handle.rawValue}).message,
        [](const QByteArray& data) -> std::variant<QByteArray, PayloadAdaptingError> { return data; }};
}

std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> SonyPTPAdapter::partialObjectDataMessage(
    PTP::ObjectHandle handle, quint32 offset, quint32 length) const {
    return PTPMessageWithResponsePayloadAdapter<QByteArray>{
        message(0x101B, {handle.rawValue, offset, length}).message,
        [](const QByteArray& data) -> std::variant<QByteArray, PayloadAdaptingError> { return data; }};
}

std::optional<PTPEventAdapter<quint32>> SonyPTPAdapter::shotTakenEventAdapter() const {
    // The event's parameters are ignored and 0 is returned each time. The number says only that a
    // shot was taken and must not be used as an object handle.
    return PTPEventAdapter<quint32>{PTP::EventCode{0xC206}, [](const QList<quint32>&) { return std::optional<quint32>(0); }};
}

PTPImageDestination SonyPTPAdapter::imageDestination(const PTPPropertyDescriptors& d) const {
    const auto* desc = find(d, 0xD222);
    if (!desc || !desc->currentValue || desc->currentValue->value().metaType() != QMetaType::fromType<quint16>())
        return PTPImageDestination::hostOnly;
    const quint16 f = desc->currentValue->value().value<quint16>();
    // Bit 0x10 decides whether the camera keeps a copy and 0x01 whether the host gets one too:
    // 0x11 gives both and 0x10 the camera only. With 0x10 clear the answer is the host, whatever
    // 0x01 says, as it is for a missing property.
    if (!(f & 0x10)) return PTPImageDestination::hostOnly;
    return (f & 0x01) ? PTPImageDestination::hostAndCamera : PTPImageDestination::cameraOnly;
}

std::optional<std::pair<PTPImageDestination, bool>> SonyPTPAdapter::objectAddedDisposition(
    PTP::ObjectHandle handle, const PTP::ObjectInfo& info) const {
    if (handle.rawValue == inCameraBufferHandle) return std::nullopt;  // the buffer path takes it
    if (info.objectFormat.rawValue == 0x3801 && !info.fileName) return std::pair{PTPImageDestination::hostAndCamera, true};
    return std::pair{PTPImageDestination::hostOnly, true};
}

std::optional<PTPEventAdapter<quint32>> SonyPTPAdapter::objectRemovedEventAdapter() const {
    return PTPEventAdapter<quint32>{PTP::EventCode{0xC202}, [](const QList<quint32>& p) -> std::optional<quint32> {
                                        // An event without parameters names no object and yields
                                        // nothing; otherwise the first parameter identifies the
                                        // removed object.
                                        if (p.isEmpty()) return std::nullopt;
                                        return p.first();
                                    }};
}

// For every handle the answer is that nothing is to be done, so no delete message originates here.
PTPObjectRemovalAction SonyPTPAdapter::objectRemovalAction(PTP::ObjectHandle) const { return {PTPObjectRemovalAction::None{}}; }

}  // namespace TarnwellCore
