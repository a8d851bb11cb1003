/*
 * Translates between the simulator's PTP codes and the library's property and message types.
 * Nothing here sends anything: the adapter returns message descriptions, many paired with a
 * function that turns the reply into a value or an error, and its caller does the exchange.
 * Property datasets enter through readDescriptions, and later calls get them back as descriptors
 * keyed by property code, from which readiness, categories and exposure results are computed. The
 * tuning fields are plain members read without a lock, so set them before another thread uses the
 * adapter.
 */
#pragma once
// The tests' adapter for the adaptable PTP camera, speaking the adaptable
// simulator's codes. It reads ISO DevicePropDesc datasets with the library's
// data reader, maps properties to identifiers, and can be tuned per test
// (which messages exist, the replacing adapter, live-view way, ...).

#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"
#include "TarnwellCore/Core/TWLBasicVideoTimerValue.h"
#include "TarnwellCore/Core/TWLExposurePropertyValue.h"
#include "TarnwellCore/Core/TWLLiveViewFrameMaths.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "testsupport/ptpip/AdaptableCameraSimulator.h"

#include <QtEndian>

#include <mutex>

namespace fixtureadapter {

using namespace TarnwellCore;
using Sim = testsupport::AdaptableCameraSimulator;

// A library value: a number with its text; equal by number.
class Value : public virtual TWLPropertyValue {
public:
    explicit Value(int64_t n) : n_(n) {}
    int64_t commonValue() const override { return n_; }
    QString localizedDisplayValue() const override { return QString::number(n_); }
    QString stringValue() const override { return QString::number(n_); }
    // The explicit qlonglong gives the variant the same stored type on each platform, whichever
    // integer type int64_t names there.
    QVariant opaqueValue() const override { return QVariant::fromValue<qlonglong>(n_); }
    // The cast has to be dynamic, because TWLPropertyValue is a virtual base and a static_cast
    // down from it does not compile. Only the number counts, so an ISO of 400 and an aperture of
    // 400 (f/4) compare equal, and a value of another class that is not a Value never does.
    bool isEqual(const TWLPropertyValue& other) const override {
        auto o = dynamic_cast<const Value*>(&other);
        return o && o->n_ == n_;
    }

private:
    int64_t n_;
};

// A value that carries an exposure value (ISO, aperture, compensation).
class ExposureValue final : public Value, public TWLExposurePropertyValue {
public:
    // n is the number as the camera reports it and e the same setting as an exposure value.
    // isEqual ignores e, so the two must be built from the same number, as iso() and aperture()
    // do.
    ExposureValue(int64_t n, std::shared_ptr<TWLUniversalExposurePropertyValue> e) : Value(n), e_(std::move(e)) {}
    std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue() const override { return e_; }

private:
    std::shared_ptr<TWLUniversalExposurePropertyValue> e_;
};

// A shutter speed in ten-thousandths of a second, written "⅟n" below a second.
class ShutterValue final : public Value, public TWLExposurePropertyValue {
public:
    // The number is kept a second time because n_ is private to Value. 10000 stands for one
    // second.
    explicit ShutterValue(int64_t raw) : Value(raw), raw_(raw) {}
    QString localizedDisplayValue() const override { return stringValue(); }
    QString stringValue() const override {
        // The camera's number is itself rounded, so the fraction is rounded back: 167 gives 59.88
        // and is written ⅟60, and 80 gives ⅟125. 10000 and above, and zero or less, fall through
        // to plain seconds, such as 25000 as 2.5.
        if (raw_ > 0 && raw_ < 10000) return QString(QChar(0x215F)) + QString::number(qRound(10000.0 / double(raw_)));
        return QString::number(raw_ / 10000.0);
    }
    std::shared_ptr<TWLUniversalExposurePropertyValue> exposureValue() const override {
        // Builds a new object on each call, so compare the results by value and not by pointer.
        // 167 is passed on as 0.0167 seconds.
        return Exvara::TWLShutterSpeedValue::initWithApproximateDuration(raw_ / 10000.0);
    }

private:
    int64_t raw_;
};

inline std::shared_ptr<ExposureValue> iso(int n) {
    // 0xFFFF is the camera's automatic ISO and must not reach the numeric factory as a speed of
    // 65535. The value's own number stays 0xFFFF, so it can still be compared and sent back. The
    // spelled-out pointer type gives both branches a common type.
    return std::make_shared<ExposureValue>(n, n == 0xFFFF ? std::shared_ptr<TWLUniversalExposurePropertyValue>(
                                                                Exvara::TWLISOValue::automaticISO())
                                                          : Exvara::TWLISOValue::initWithNumericISOValue(n));
}
inline std::shared_ptr<ExposureValue> aperture(int hundredths) {
    // Hundredths become the f-number, so 280 is f/2.8. The value itself keeps 280, the number the
    // camera understands.
    return std::make_shared<ExposureValue>(hundredths,
                                           Exvara::TWLApertureValue::initWithApproximateDecimalValue(hundredths / 100.0));
}

// ISO 15740 DevicePropDesc datasets after a u32 count.
inline std::optional<QList<PTPPropertyDescription>> readDescriptions(const QByteArray& data) {
    // All or nothing: one unreadable dataset discards the list, and a reader error on short data
    // ends in the catch below. A count of zero gives an empty list, which is not a failure. Bytes
    // after the last dataset are ignored.
    try {
        DataReader r(data);
        const quint32 count = r.readFourByteLittleEndianInt<quint32>();
        QList<PTPPropertyDescription> list;
        for (quint32 i = 0; i < count; ++i) {
            PTPPropertyDescription d;
            d.propertyCode = r.readTwoByteLittleEndianInt<quint16>();
            const auto type = PTP::fromRawValue(platform::RawTag<PTP::DataType>(), r.readTwoByteLittleEndianInt<quint16>());
            // The type decides how many bytes each value takes, so after an unknown one the start
            // of the next dataset cannot be found.
            if (!type) return std::nullopt;
            const bool settable = r.readOneByteInt<quint8>() == 1;
            // The result is dropped, but the read has to stay: it moves the reader past the
            // default to the current value.
            PTP::readPTPValue(r, *type);  // factory default
            d.currentValue = std::make_shared<BasicPTPPropertyValue>(PTP::readPTPValue(r, *type), *type);
            const quint8 form = r.readOneByteInt<quint8>();
            // Form 2 is an enumeration, a u16 count followed by that many values of the property's
            // type. Form 0 has nothing after it. Other forms, such as a range, carry fields that
            // are not read here, so going on would misplace each dataset that follows.
            if (form == 2) {
                const quint16 n = r.readTwoByteLittleEndianInt<quint16>();
                for (quint16 k = 0; k < n; ++k)
                    d.settableValues << std::make_shared<BasicPTPPropertyValue>(PTP::readPTPValue(r, *type), *type);
            } else if (form != 0) {
                return std::nullopt;
            }
            // A settable property without an enumeration counts as stepped, which is how exposure
            // compensation gets its step up and step down messages. An enumeration with no entries
            // is still an enumeration. Read-only wins over both, even when the dataset lists
            // values.
            d.valueSetType = !settable ? TWLPropertyValueSetType::None
                             : form == 2 ? TWLPropertyValueSetType::Enumeration
                                         : TWLPropertyValueSetType::Stepping;
            list << d;
        }
        return list;
    } catch (const DataReaderError&) {
        return std::nullopt;
    }
}

// Leaving out data gives no data at all, which differs from passing an empty byte array.
// propertySetMessage changes the message type afterwards, so the message must stay modifiable in
// the returned adapter.
inline PTPMessageAdapter command(quint16 code, QList<quint32> params = {}, std::optional<QByteArray> data = {}) {
    return {{PTP::MessageType::command, PTP::OperationCode(code), std::move(params), std::move(data)}, nullptr};
}

class MessageLiveView final : public PTPMessageLiveViewAdapter {
public:
    QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const override { return {Sim::propISO}; }
    // Records only how many descriptors came with the latest call, so a test can see that the call
    // happened and with how much.
    void liveViewPropertiesDidChange(const PTPPropertyDescriptors& d) override { seen = int(d.size()); }
    PTPMessageWithResponsePayloadAndSettingAdapter<bool, std::shared_ptr<TWLCameraLiveViewFrame>> liveViewFrameMessage()
        const override {
        // The bool setting is handed over with each reply and chooses whether the JPEG is decoded.
        // The function captures nothing, so it does not depend on this object's lifetime.
        return {{PTP::MessageType::command, PTP::OperationCode(Sim::opLiveViewFrame), {}, {}},
                [](const bool& decode, const QByteArray& data)
                    -> std::variant<std::shared_ptr<TWLCameraLiveViewFrame>, PayloadAdaptingError> {
                    auto frame = std::make_shared<TWLLiveViewFrameMaths>();
                    // The raw bytes are kept in both cases. With decoding off nothing checks them,
                    // so even an empty payload becomes a frame with a null image; with decoding
                    // on, the same payload is an invalid payload error.
                    frame->rawPixelData_ = data;
                    if (decode) frame->image_ = QImage::fromData(data);
                    if (decode && frame->image_.isNull()) return PayloadAdaptingError::invalidPayload;
                    return frame;
                }};
    }
    // -1 means not called yet, as distinct from 0, a call with no descriptors. Atomic so that a
    // test can read it while another thread makes the call.
    std::atomic<int> seen{-1};
};

// Records: u32 offset (8) + u32 size + payload; the frame carries the payload.
// Keeps the payloads it was asked to make frames of.
class StreamLiveView final : public PTPStreamingLiveViewAdapter {
public:
    explicit StreamLiveView(QUrl url) : url_(std::move(url)) {}
    QUrl url() const override { return url_; }
    QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const override { return {}; }
    void liveViewPropertiesDidChange(const PTPPropertyDescriptors&) override {}
    std::shared_ptr<TWLCameraLiveViewFrame> liveViewFrame(const QByteArray& record, bool) override {
        auto frame = std::make_shared<TWLLiveViewFrameMaths>();
        // Skips the two u32 header fields. The size field is not compared with the payload, and a
        // record of 8 bytes or fewer gives an empty payload. The image is left unset whatever the
        // second argument asks for.
        frame->rawPixelData_ = record.mid(8);
        std::lock_guard lock(madeMutex_);
        made_ << frame->rawPixelData_;
        return frame;
    }
    QList<QByteArray> made() const {
        // Returns a copy made under the lock, so the caller can go through it while new frames are
        // still being added.
        std::lock_guard lock(madeMutex_);
        return made_;
    }

private:
    QUrl url_;
    mutable std::mutex madeMutex_;
    QList<QByteArray> made_;
};

// Apart from the tuning fields the adapter keeps no state and works from its arguments. The fields
// are read when a method is called, so a change affects the next message asked for, while messages
// already handed out keep what they captured.
class Adapter : public PTPAdapter {
public:
    // Tuning.
    bool hasConnectionMessage = false;
    // Left null while hasConnectionMessage is true, it makes the connection reply an invalid
    // payload error. Do not point it at the adapter itself, since the two would then keep each
    // other alive.
    std::shared_ptr<Adapter> replacement;  // what the connection message answers
    bool hasDescriptionsMessage = true;
    bool setMessagesAreNotCommands = false;  // set and step messages of another container type
    bool survivesShutter = false;
    double settle = 0.5;
    // When set, it takes precedence over messageLiveView.
    std::shared_ptr<PTPStreamingLiveViewAdapter> streamLiveView;
    std::shared_ptr<MessageLiveView> messageLiveView = std::make_shared<MessageLiveView>();
    PTPFileTransferStrategy strategy = PTPFileTransferStrategy::partialObject;
    QString name = QStringLiteral("first");

    TWLErrorCameraDomain responseCodeDomain() const override { return TWLErrorCameraDomain::PTP; }
    int cameraFamily() const override { return 3; }
    std::optional<PTPMessageWithResponsePayloadAdapter<std::shared_ptr<PTPAdapter>>> connectionMessage() const override {
        if (!hasConnectionMessage) return std::nullopt;
        // The function captures this copy instead of the adapter, which may be gone by the time
        // the reply arrives, as the reply is what replaces it.
        auto next = replacement;
        return PTPMessageWithResponsePayloadAdapter<std::shared_ptr<PTPAdapter>>{
            {PTP::MessageType::command, PTP::OperationCode(0x1001), {}, {}},
            [next](const QByteArray& info) -> std::variant<std::shared_ptr<PTPAdapter>, PayloadAdaptingError> {
                // The device info is parsed only as a check that the reply is well formed; its
                // content does not influence which adapter is returned.
                if (!TWLPTPDeviceInfo::fromDeviceInfoPayload(info) || !next) return PayloadAdaptingError::invalidPayload;
                return next;
            }};
    }
    QStringList diagnosticsReportAdditions() const override { return {QStringLiteral("Adapter: ") + name}; }
    QList<TWLCameraAvailableCommandCategory> supportedCommandCategories() const override {
        using CC = TWLCameraAvailableCommandCategory;
        return {CC::StillsShooting | CC::FilesystemAccess, CC::VideoRecording | CC::FilesystemAccess};
    }
    TWLCameraAvailableCommandCategory currentCommandCategories(const PTPPropertyDescriptors& d) const override {
        const auto it = d.constFind(Sim::propCommandCategories);
        // No categories are reported until the property has been read.
        if (it == d.constEnd() || !it->currentValue) return TWLCameraAvailableCommandCategory::None;
        // The property uses the same numbers as the library's flags, and the change message sends
        // them in the same form. Changing either side alone would break the match between what is
        // requested and what is read back.
        return static_cast<TWLCameraAvailableCommandCategory>(it->currentValue->value().toUInt());
    }
    std::optional<PTPMessageAdapter> commandCategoriesChangeMessage(TWLCameraAvailableCommandCategory to,
                                                                    const PTPPropertyDescriptors&) const override {
        return command(Sim::opSetCommandCategories, {quint32(rawValue(to))});
    }
    TWLCameraSupportedFunctionality supportedFunctionality(const TWLPTPDeviceInfo& info,
                                                           const PTPPropertyDescriptors&) const override {
        auto f = TWLCameraSupportedFunctionality::CameraInitiatedTransfer;
        // Autofocus is announced only when the camera lists the operation. engageAutoFocusMessage
        // does not check this, so callers have to look at the functionality first.
        if (info.supportsOperation(Sim::opAutoFocus)) f = f | TWLCameraSupportedFunctionality::AutoFocusControl;
        return f;
    }
    QList<PTPVirtualPropertyDescriptor> virtualProperties() const override {
        // Lists the codes virtualPropertyValue reads. A further input there has to be added here
        // too, since this is the only place that declares the dependency.
        return {{TWLPropertyIdentifier::ReadyForCapture, {Sim::propBattery, Sim::propBufferState}}};
    }
    // Ready while the battery holds and the buffer has room (fewer than 2 waiting).
    TWLPropertyValuePtr virtualPropertyValue(const PTPPropertyDescriptors& d, TWLPropertyIdentifier) const override {
        const auto battery = d.constFind(Sim::propBattery);
        // Without a battery reading readiness is unknown, not false. A missing buffer state only
        // counts as an empty buffer.
        if (battery == d.constEnd()) return nullptr;
        const auto buffer = d.constFind(Sim::propBufferState);
        const int depth = buffer == d.constEnd() ? 0 : int(buffer->currentValue->value().toUInt() & 0x7FFF);
        // The mask above removes the ready bit, so 0x8001 is a depth of 1. With battery 11 that
        // gives 1; with 0x8002, or with battery at 10, it gives 0. Both descriptors need a current
        // value, which readDescriptions sets on each one it makes.
        return std::make_shared<Value>(battery->currentValue->value().toUInt() > 10 && depth < 2 ? 1 : 0);
    }
    std::optional<TWLPropertyIdentifier> propertyIdentifier(PTP::PropertyCode code) const override {
        switch (code.rawValue) {
        case Sim::propISO: return TWLPropertyIdentifier::ISOSpeed;
        case Sim::propFNumber: return TWLPropertyIdentifier::Aperture;
        case Sim::propExposureBias: return TWLPropertyIdentifier::ExposureCompensation;
        case Sim::propBattery: return TWLPropertyIdentifier::BatteryLevel;
        case Sim::propExposureMode: return TWLPropertyIdentifier::AutoExposureMode;
        case Sim::propShutterSpeed: return TWLPropertyIdentifier::ShutterSpeed;
        // Buffer state, recording, video timer and command categories get no identifier; they are
        // read through their own methods below and above.
        default: return std::nullopt;
        }
    }
    QList<TWLPropertyIdentifier> additionalPropertyIdentifiers(PTP::PropertyCode code) const override {
        // One camera property serves two identifiers. propertyIdentifier can name only one, so the
        // second is added here and overridingPropertyCode leads back from it.
        if (code == Sim::propISO) return {TWLPropertyIdentifier::VideoISOSpeed};
        return {};
    }
    std::optional<PTP::PropertyCode> propertyCode(TWLPropertyIdentifier identifier) const override {
        // Searches by running the forward mapping on each code, so the two directions cannot
        // disagree. A property added to the switch must also join this list, or it can be read but
        // not found by identifier. VideoISOSpeed matches nothing here.
        for (quint16 code : {Sim::propISO, Sim::propFNumber, Sim::propExposureBias, Sim::propBattery, Sim::propExposureMode,
                             Sim::propShutterSpeed})
            if (propertyIdentifier(code) == identifier) return PTP::PropertyCode(code);
        return std::nullopt;
    }
    std::optional<PTP::PropertyCode> overridingPropertyCode(TWLPropertyIdentifier identifier) const override {
        if (identifier == TWLPropertyIdentifier::VideoISOSpeed) return PTP::PropertyCode(Sim::propISO);
        return std::nullopt;
    }
    TWLPropertyValuePtr universalValue(const BasicPTPPropertyValue& v, PTP::PropertyCode code) const override {
        const auto n = v.value().toLongLong();
        if (code == Sim::propISO) return iso(int(n));
        if (code == Sim::propFNumber) return aperture(int(n));
        if (code == Sim::propShutterSpeed) return std::make_shared<ShutterValue>(n);
        // The rest, exposure compensation included, are plain numbers without an exposure value,
        // so a compensation of -333 thousandths stays -333.
        return std::make_shared<Value>(n);
    }
    std::optional<PTPMessageWithResponsePayloadAdapter<QList<PTPPropertyDescription>>> allPropertyDescriptionsMessage()
        const override {
        if (!hasDescriptionsMessage) return std::nullopt;
        return PTPMessageWithResponsePayloadAdapter<QList<PTPPropertyDescription>>{
            {PTP::MessageType::command, PTP::OperationCode(Sim::opGetAllPropertyDescriptions), {}, {}},
            [](const QByteArray& data) -> std::variant<QList<PTPPropertyDescription>, PayloadAdaptingError> {
                if (auto list = readDescriptions(data)) return *list;
                return PayloadAdaptingError::invalidPayload;
            }};
    }
    std::optional<PropertySetMessage> propertySetMessage(const PTPPropertyDescription& d) const override {
        // Read-only properties get no set message.
        if (d.valueSetType == TWLPropertyValueSetType::None) return std::nullopt;
        const quint16 code = d.propertyCode.rawValue;
        const auto kind = setMessagesAreNotCommands ? PTP::MessageType::response : PTP::MessageType::command;
        // Shared by the three messages below so that the type override applies to stepping and
        // enumeration alike. kind is captured by value, which fixes the type when the message is
        // made.
        auto message = [kind](quint16 op, QList<quint32> params, std::optional<QByteArray> data = {}) {
            auto m = command(op, std::move(params), std::move(data));
            m.message.type = kind;
            return m;
        };
        // A step names only the property and carries no value, so both messages can be built now.
        if (d.valueSetType == TWLPropertyValueSetType::Stepping)
            return PropertySetMessage::stepping(message(Sim::opStepUp, {code}), message(Sim::opStepDown, {code}));
        // The new value is known only when it is set, so this hands back a function that builds
        // the message then. It captures by value and so outlives both this call and the adapter.
        return PropertySetMessage::enumeration([code, message](const BasicPTPPropertyValue& v) -> std::optional<PTPMessageAdapter> {
            // Encoded in the value's own data type, so the value must have the type the property
            // was described with; a u16 property needs a two-byte value.
            return message(0x1016, {code}, PTP::encode(v.dataType(), v.value()));
        });
    }
    QSet<PTP::PropertyCode> autoExposureResultPropertyCodes() const override {
        return {Sim::propISO, Sim::propFNumber};
    }
    std::shared_ptr<TWLCameraAEResult> autoExposureResult(const PTPPropertyDescriptors& d) const override {
        const auto i = d.constFind(Sim::propISO);
        const auto a = d.constFind(Sim::propFNumber);
        // Both properties are needed, the same two that autoExposureResultPropertyCodes names.
        // With one missing there is no result at all, not a partial one.
        if (i == d.constEnd() || a == d.constEnd()) return nullptr;
        auto result = std::make_shared<TWLCameraAEResult>();
        const int n = int(i->currentValue->value().toUInt());
        // In automatic ISO the camera reports 0xFFFF and not the speed it chose, so the ISO is
        // left unset and the result carries the aperture alone.
        if (n != 0xFFFF) result->ISOValue = Exvara::TWLISOValue::initWithNumericISOValue(n);
        result->apertureValue = Exvara::TWLApertureValue::initWithApproximateDecimalValue(a->currentValue->value().toUInt() / 100.0);
        return result;
    }
    std::optional<PTPMessageAdapter> focusDriveMessage(TWLFocusDriveDirection, TWLFocusDriveAmount) const override {
        return std::nullopt;
    }
    std::optional<PTPMessageAdapter> engageAutoFocusMessage() const override { return command(Sim::opAutoFocus, {1}); }
    std::optional<PTPMessageAdapter> disengageAutoFocusMessage() const override { return command(Sim::opAutoFocus, {2}); }
    std::optional<PTPMessageAdapter> engageShutterMessage() const override { return command(Sim::opShutter, {1}); }
    double shutterSettleInterval() const override { return settle; }
    std::optional<PTPMessageAdapter> disengageShutterMessage() const override { return command(Sim::opShutter, {2}); }
    std::optional<PTPMessageAdapter> startVideoRecordingMessage() const override { return command(Sim::opStartVideo); }
    std::optional<PTPMessageAdapter> endVideoRecordingMessage() const override { return command(Sim::opEndVideo); }
    std::optional<PTPPropertyWithValueAdapter<bool>> videoRecordingStateAdapter() const override {
        return PTPPropertyWithValueAdapter<bool>{Sim::propRecording, [](const BasicPTPPropertyValue& v) {
                                                     // Only the value 1 counts as recording. The function
                                                     // never yields an error.
                                                     return std::variant<bool, PropertyParameterError>(v.value().toUInt() == 1);
                                                 }};
    }
    std::optional<PTPPropertyWithValueAdapter<std::shared_ptr<TWLVideoTimerValue>>> videoTimerAdapter() const override {
        return PTPPropertyWithValueAdapter<std::shared_ptr<TWLVideoTimerValue>>{
            Sim::propVideoTimer, [](const BasicPTPPropertyValue& v) {
                return std::variant<std::shared_ptr<TWLVideoTimerValue>, PropertyParameterError>(
                    std::make_shared<TWLBasicVideoTimerValue>(TWLVideoTimerType::CountingUp, v.value().toDouble()));
            }};
    }
    bool liveViewSurvivesShutterEngagement() const override { return survivesShutter; }
    QList<PTPMessageAdapter> liveViewStartMessages(const QVariantMap&) const override { return {}; }
    PTPLiveViewAdapterChoice liveViewAdapter(const AdaptablePTPCamera&) const override {
        // The same object is returned on each call, so a test that kept its pointer can look at
        // made() or seen afterwards. The cast below picks the message-based kind by its interface
        // type.
        if (streamLiveView) return streamLiveView;
        return std::static_pointer_cast<PTPMessageLiveViewAdapter>(messageLiveView);
    }
    QList<PTPMessageAdapter> liveViewEndMessages() const override { return {}; }
    std::optional<PTPMessageAdapter> liveViewZoomCenterMessage(const PTPPropertyDescriptors&, double, double) const override {
        return std::nullopt;
    }
    bool supportsTouchAF(const PTPPropertyDescriptors&, const TWLPTPDeviceInfo&) const override { return false; }
    std::optional<PTPMessageAdapter> touchAFMessage(const PTPPropertyDescriptors&, double, double) const override {
        return std::nullopt;
    }
    PTP::EventCode propertyChangedEventCode() const override { return Sim::eventPropertyChanged; }
    std::optional<PTPPropertyWithValueAdapter<PTPInCameraBufferState>> inCameraBufferStateAdapter() const override {
        return PTPPropertyWithValueAdapter<PTPInCameraBufferState>{
            Sim::propBufferState, [](const BasicPTPPropertyValue& v) {
                // One number holds both parts: 0x8002 is ready with two objects waiting, and
                // 0x0001 is one object waiting but not ready.
                const auto raw = v.value().toUInt();
                return std::variant<PTPInCameraBufferState, PropertyParameterError>(
                    PTPInCameraBufferState{(raw & 0x8000) != 0, qint64(raw & 0x7FFF)});
            }};
    }
    PTP::ObjectHandle inCameraBufferObjectHandle() const override { return Sim::bufferObjectHandle; }
    std::pair<bool, bool> bufferedImageFlags(const PTP::ObjectInfo&) const override { return {false, true}; }
    PTPMessageWithResponsePayloadAdapter<PTP::ObjectInfo> objectInfoMessage(PTP::ObjectHandle handle) const override {
        return {{PTP::MessageType::command, PTP::OperationCode(0x1008), {handle.rawValue}, {}},
                [](const QByteArray& data) -> std::variant<PTP::ObjectInfo, PayloadAdaptingError> {
                    // A dataset that cannot be parsed is reported as an invalid payload, so the
                    // caller never gets a half-filled ObjectInfo.
                    if (auto info = PTP::ObjectInfo::fromData(data)) return *info;
                    return PayloadAdaptingError::invalidPayload;
                }};
    }
    PTPFileTransferStrategy fileTransferStrategy(PTP::ObjectHandle, const PTP::ObjectInfo&) const override {
        return strategy;
    }
    static PTPMessageWithResponsePayloadAdapter<QByteArray> bytesMessage(quint16 code, QList<quint32> params) {
        // Passes the reply on unchanged and accepts any length, including fewer bytes than a
        // partial read asked for. Comparing the length with the request is left to the caller.
        return {{PTP::MessageType::command, PTP::OperationCode(code), std::move(params), {}},
                [](const QByteArray& data) -> std::variant<QByteArray, PayloadAdaptingError> { return data; }};
    }
    std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> objectDataMessage(PTP::ObjectHandle h) const override {
        return bytesMessage(0x1009, {h.rawValue});
    }
    std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> partialObjectDataMessage(PTP::ObjectHandle h, quint32 offset,
                                                                                             quint32 length) const override {
        // Offset and length are 32-bit parameters, so a partial read cannot start at 4 GiB or
        // beyond.
        return bytesMessage(0x101B, {h.rawValue, offset, length});
    }
    std::optional<PTPEventAdapter<quint32>> objectAddedEventAdapter() const override {
        return PTPEventAdapter<quint32>{Sim::eventObjectAdded, [](const QList<quint32>& p) -> std::optional<quint32> {
                                            // The handle is the first event parameter. An event
                                            // without parameters is turned down here, since
                                            // first() must not be called on an empty list.
                                            if (p.isEmpty()) return std::nullopt;
                                            return p.first();
                                        }};
    }
    std::optional<PTPEventAdapter<quint32>> shotTakenEventAdapter() const override { return std::nullopt; }
    PTPImageDestination imageDestination(const PTPPropertyDescriptors&) const override { return PTPImageDestination::hostOnly; }
    std::optional<std::pair<PTPImageDestination, bool>> objectAddedDisposition(PTP::ObjectHandle,
                                                                               const PTP::ObjectInfo&) const override {
        return std::pair{PTPImageDestination::hostAndCamera, false};
    }
    std::optional<PTPEventAdapter<quint32>> objectRemovedEventAdapter() const override {
        return PTPEventAdapter<quint32>{Sim::eventObjectRemoved, [](const QList<quint32>& p) -> std::optional<quint32> {
                                            if (p.isEmpty()) return std::nullopt;
                                            return p.first();
                                        }};
    }
    PTPObjectRemovalAction objectRemovalAction(PTP::ObjectHandle) const override {
        // The action is the same for each handle, whether or not that object was the one last
        // transferred.
        return {PTPObjectRemovalAction::InvalidateLastInitiatedTransfer{}};
    }
};

}  // namespace fixtureadapter
