/*
 * Describes a camera's dialect as data paired with functions: a message with the reader of its
 * reply, a property code with the reader of its value, an event code with the reader of its
 * parameters. PTPAdapter hands these out, and sendAdapterMessage() is what sends such a message
 * and applies its reader. Live view takes one of two forms, a stream or a polled message, chosen
 * through a variant. Optional returns let an adapter decline a feature without a separate query.
 */
#pragma once
// What the adaptable PTP camera asks of a vendor adapter: which messages to
// send, which property codes mean what, how raw values become library
// values, which events signal what and how live view is fetched. An adapter
// only describes; the camera sends. Its functions run on whatever queue the
// answer they adapt arrives on.

#include "TarnwellCore/AdaptablePTP/PTPPropertyDescription.h"
#include "TarnwellCore/Core/TWLCameraAEResult.h"
#include "TarnwellCore/Core/TWLCameraAvailableCommandCategory.h"
#include "TarnwellCore/Core/TWLCameraSupportedFunctionality.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLFocusDriveAmount.h"
#include "TarnwellCore/Core/TWLFocusDriveDirection.h"
#include "TarnwellCore/Core/TWLPropertyIdentifier.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "TarnwellCore/Core/TWLVideoTimerValue.h"
#include "TarnwellCore/TransportHelpers/PTPMessage.h"
#include "TarnwellCore/TransportHelpers/PTPObjectInfo.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace TarnwellCore {

class AdaptablePTPCamera;
class TWLCameraLiveViewFrame;
class TWLPTPDeviceInfo;

// Must stay a type of its own: sendAdapterMessage() recognises a failure by this alternative of
// the result, so it cannot also serve as a payload type.
enum class PayloadAdaptingError { invalidPayload };
enum class PropertyParameterError { invalidValue };

// A message to send and how to read the data of its OK response. The empty
// payload (std::monostate) is for messages answered by the code alone.
template <class Payload>
struct PTPMessageWithResponsePayloadAdapter {
    using Result = std::variant<Payload, PayloadAdaptingError>;
    // Has to be of the command type; sendAdapterMessage() answers any other with InvalidInput and
    // sends nothing.
    PTP::Message<PTP::OperationCode> message;
    // Called by sendAdapterMessage() only for an OK response with non-empty data. It may be left
    // empty when the data does not matter: the answer is then success without a payload, the same
    // as for an OK response without data.
    std::function<Result(const QByteArray& data)> adaptResponsePayload;
};
using PTPMessageAdapter = PTPMessageWithResponsePayloadAdapter<std::monostate>;

// The same, with a setting the caller supplies when the response arrives.
template <class Setting, class Payload>
struct PTPMessageWithResponsePayloadAndSettingAdapter {
    using Result = std::variant<Payload, PayloadAdaptingError>;
    PTP::Message<PTP::OperationCode> message;
    // The setting is an argument rather than a capture, so one adapter object can read successive
    // responses under different settings.
    std::function<Result(const Setting& setting, const QByteArray& data)> adaptResponsePayload;
};

// A property the camera watches and what its value means.
template <class Value>
struct PTPPropertyWithValueAdapter {
    using Result = std::variant<Value, PropertyParameterError>;
    PTP::PropertyCode propertyCode;
    // Answers invalidValue for a raw value it cannot interpret, which keeps an unreadable value
    // apart from a legitimate one such as false.
    std::function<Result(const BasicPTPPropertyValue& value)> adaptValue;
};

// An event the adapter recognises and what its parameters carry.
template <class Value>
struct PTPEventAdapter {
    PTP::EventCode eventCode;
    // An empty answer means the parameters carry no usable value. The list's length is not fixed
    // by the type, so an implementation has to check it before indexing.
    std::function<std::optional<Value>(const QList<quint32>& parameters)> adaptParameters;
};

// How a property's value is changed: by sending a message for a chosen value,
// or one step up or down.
struct PropertySetMessage {
    struct Enumeration {
        // May answer none for a particular value, so having the Enumeration form does not promise
        // a message for each value.
        std::function<std::optional<PTPMessageAdapter>(const BasicPTPPropertyValue& value)> setMessageAdapter;
    };
    // For a property that can only be nudged: both messages are fixed when this is built and
    // neither names a target value.
    struct Stepping {
        PTPMessageAdapter incrementMessage;
        PTPMessageAdapter decrementMessage;
    };
    std::variant<Enumeration, Stepping> form;

    // Taking the parameter type from the field keeps this factory in step if the function's
    // signature changes.
    static PropertySetMessage enumeration(decltype(Enumeration::setMessageAdapter) adapter) {
        return {Enumeration{std::move(adapter)}};
    }
    static PropertySetMessage stepping(PTPMessageAdapter increment, PTPMessageAdapter decrement) {
        return {Stepping{std::move(increment), std::move(decrement)}};
    }
    // Points into this object, so the pointer lasts no longer than the PropertySetMessage or its
    // current form. Null when the other form is held; a caller tries both accessors to find which
    // applies.
    const Enumeration* asEnumeration() const { return std::get_if<Enumeration>(&form); }
    const Stepping* asStepping() const { return std::get_if<Stepping>(&form); }
};

// A property the body lacks, computed from the listed PTP properties.
struct PTPVirtualPropertyDescriptor {
    TWLPropertyIdentifier identifier;
    QList<PTP::PropertyCode> dependentProperties;

    bool operator==(const PTPVirtualPropertyDescriptor&) const = default;
    // Feeds each hash in as the seed of the next, so the order of the codes counts, as it does in
    // the list comparison of operator==. Equal descriptors therefore hash alike, which QSet and
    // QHash rely on; a field added to the struct joins the defaulted comparison by itself but has
    // to be added here by hand.
    friend size_t qHash(const PTPVirtualPropertyDescriptor& d, size_t seed = 0) {
        size_t h = qHashMulti(seed, rawValue(d.identifier), d.dependentProperties.size());
        for (auto code : d.dependentProperties) h = qHashMulti(h, code.rawValue);
        return h;
    }
};

// The value read through inCameraBufferStateAdapter(). A default one says nothing is ready and the
// depth is zero.
struct PTPInCameraBufferState {
    bool isReadyForTransfer = false;
    qint64 bufferDepth = 0;

    bool operator==(const PTPInCameraBufferState&) const = default;
    friend size_t qHash(const PTPInCameraBufferState& s, size_t seed = 0) {
        return qHashMulti(seed, s.isReadyForTransfer, s.bufferDepth);
    }
};

// Settled for each object by fileTransferStrategy(). Reading in parts corresponds to
// partialObjectDataMessage(), which takes an offset and a length; reading whole corresponds to
// objectDataMessage(), which takes the handle alone.
enum class PTPFileTransferStrategy { partialObject, wholeObject };

// The numbers are spelled out because rawValue() and fromRawValue() expose them; reordering the
// names must not change them.
enum class PTPImageDestination : int { hostOnly = 0, cameraOnly = 1, hostAndCamera = 2 };
constexpr int rawValue(PTPImageDestination d) { return static_cast<int>(d); }
// The range is checked before the cast, since a cast alone would accept numbers that name no
// destination: 2 gives hostAndCamera, while 3 and -1 give none. A new enumerator needs the upper
// bound raised. The unused tag argument selects this overload, as an int alone cannot say which
// enum is wanted.
constexpr std::optional<PTPImageDestination> fromRawValue(platform::RawTag<PTPImageDestination>, int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<PTPImageDestination>(raw);
}

// What follows an object-removed event.
struct PTPObjectRemovalAction {
    // Stands first in the variant, so a default-constructed action does nothing.
    struct None {};
    struct InvalidateLastInitiatedTransfer {};
    // Carries a complete event message, letting an adapter answer a removal with another event to
    // be handled.
    struct HandleEvent {
        PTP::Message<PTP::EventCode> event;
    };
    std::variant<None, InvalidateLastInitiatedTransfer, HandleEvent> action;
};

// Declared ahead because the choice below names them before their definitions; shared_ptr accepts
// an incomplete type here.
class PTPStreamingLiveViewAdapter;
class PTPMessageLiveViewAdapter;
using PTPLiveViewAdapterChoice =
    std::variant<std::shared_ptr<PTPStreamingLiveViewAdapter>, std::shared_ptr<PTPMessageLiveViewAdapter>>;

// Each query is const, and what depends on the camera's present state is passed in, mostly as
// property descriptors. An implementation can thus answer from its arguments, without a copy of
// the camera's state that could go stale.
class PTPAdapter {
public:
    virtual ~PTPAdapter() = default;

    // The domain in which a response code other than OK is reported as an error.
    virtual TWLErrorCameraDomain responseCodeDomain() const = 0;
    virtual int cameraFamily() const = 0;
    // Its payload replaces the adapter for the rest of the connection.
    virtual std::optional<PTPMessageWithResponsePayloadAdapter<std::shared_ptr<PTPAdapter>>> connectionMessage() const = 0;
    virtual QStringList diagnosticsReportAdditions() const = 0;
    virtual QList<TWLCameraAvailableCommandCategory> supportedCommandCategories() const = 0;
    virtual TWLCameraAvailableCommandCategory currentCommandCategories(const PTPPropertyDescriptors& descriptors) const = 0;
    virtual std::optional<PTPMessageAdapter> commandCategoriesChangeMessage(
        TWLCameraAvailableCommandCategory to, const PTPPropertyDescriptors& descriptors) const = 0;
    virtual TWLCameraSupportedFunctionality supportedFunctionality(const TWLPTPDeviceInfo& deviceInfo,
                                                                   const PTPPropertyDescriptors& descriptors) const = 0;
    virtual QList<PTPVirtualPropertyDescriptor> virtualProperties() const = 0;
    // Computes the value from the descriptors alone; the codes it draws on are those listed as
    // dependentProperties for this identifier in virtualProperties().
    virtual TWLPropertyValuePtr virtualPropertyValue(const PTPPropertyDescriptors& descriptors,
                                                     TWLPropertyIdentifier identifier) const = 0;
    virtual std::optional<TWLPropertyIdentifier> propertyIdentifier(PTP::PropertyCode code) const = 0;
    // One PTP code can stand for several library properties: propertyIdentifier() gives a single
    // one and this gives the further ones, so a lookup by code has to consult both.
    virtual QList<TWLPropertyIdentifier> additionalPropertyIdentifiers(PTP::PropertyCode code) const = 0;
    virtual std::optional<PTP::PropertyCode> propertyCode(TWLPropertyIdentifier identifier) const = 0;
    virtual std::optional<PTP::PropertyCode> overridingPropertyCode(TWLPropertyIdentifier identifier) const = 0;
    virtual TWLPropertyValuePtr universalValue(const BasicPTPPropertyValue& value, PTP::PropertyCode code) const = 0;
    virtual std::optional<PTPMessageWithResponsePayloadAdapter<QList<PTPPropertyDescription>>>
    allPropertyDescriptionsMessage() const = 0;
    // None: the property is read-only.
    virtual std::optional<PropertySetMessage> propertySetMessage(const PTPPropertyDescription& description) const = 0;
    virtual QSet<PTP::PropertyCode> autoExposureResultPropertyCodes() const = 0;
    virtual std::shared_ptr<TWLCameraAEResult> autoExposureResult(const PTPPropertyDescriptors& descriptors) const = 0;
    virtual std::optional<PTPMessageAdapter> focusDriveMessage(TWLFocusDriveDirection direction,
                                                               TWLFocusDriveAmount amount) const = 0;
    virtual std::optional<PTPMessageAdapter> engageAutoFocusMessage() const = 0;
    virtual std::optional<PTPMessageAdapter> disengageAutoFocusMessage() const = 0;
    virtual std::optional<PTPMessageAdapter> engageShutterMessage() const = 0;
    // Seconds between an engage-shutter answer and its completion.
    virtual double shutterSettleInterval() const = 0;
    virtual std::optional<PTPMessageAdapter> disengageShutterMessage() const = 0;
    virtual std::optional<PTPMessageAdapter> startVideoRecordingMessage() const = 0;
    virtual std::optional<PTPMessageAdapter> endVideoRecordingMessage() const = 0;
    virtual std::optional<PTPPropertyWithValueAdapter<bool>> videoRecordingStateAdapter() const = 0;
    virtual std::optional<PTPPropertyWithValueAdapter<std::shared_ptr<TWLVideoTimerValue>>> videoTimerAdapter() const = 0;
    virtual bool liveViewSurvivesShutterEngagement() const = 0;
    virtual QList<PTPMessageAdapter> liveViewStartMessages(const QVariantMap& options) const = 0;
    // The two alternatives share no base class, so the caller has to branch on the variant: a
    // streaming adapter supplies a URL to read records from, a message adapter a request to repeat
    // for each frame.
    virtual PTPLiveViewAdapterChoice liveViewAdapter(const AdaptablePTPCamera& camera) const = 0;
    virtual QList<PTPMessageAdapter> liveViewEndMessages() const = 0;
    virtual std::optional<PTPMessageAdapter> liveViewZoomCenterMessage(const PTPPropertyDescriptors& descriptors,
                                                                       double x, double y) const = 0;
    virtual bool supportsTouchAF(const PTPPropertyDescriptors& descriptors, const TWLPTPDeviceInfo& deviceInfo) const = 0;
    virtual std::optional<PTPMessageAdapter> touchAFMessage(const PTPPropertyDescriptors& descriptors, double x,
                                                            double y) const = 0;
    virtual PTP::EventCode propertyChangedEventCode() const = 0;
    virtual std::optional<PTPPropertyWithValueAdapter<PTPInCameraBufferState>> inCameraBufferStateAdapter() const = 0;
    virtual PTP::ObjectHandle inCameraBufferObjectHandle() const = 0;
    // (host is not the only destination, executing the transfer clears the buffer)
    virtual std::pair<bool, bool> bufferedImageFlags(const PTP::ObjectInfo& objectInfo) const = 0;
    // Not optional, unlike the two data messages below: an adapter has to be able to ask for the
    // object info, which fileTransferStrategy() and objectAddedDisposition() take as input.
    virtual PTPMessageWithResponsePayloadAdapter<PTP::ObjectInfo> objectInfoMessage(PTP::ObjectHandle handle) const = 0;
    virtual PTPFileTransferStrategy fileTransferStrategy(PTP::ObjectHandle handle,
                                                         const PTP::ObjectInfo& objectInfo) const = 0;
    virtual std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> objectDataMessage(
        PTP::ObjectHandle handle) const = 0;
    // The payload has to be exactly as long as the read asked for, because
    // PTPObjectReadingTransfer::readStep() fails on any other size. The last part of an object
    // therefore needs its own, smaller length: 1000 bytes in parts of 400 take 400, 400 and 200.
    virtual std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> partialObjectDataMessage(
        PTP::ObjectHandle handle, quint32 offset, quint32 length) const = 0;
    virtual std::optional<PTPEventAdapter<quint32>> objectAddedEventAdapter() const = 0;
    virtual std::optional<PTPEventAdapter<quint32>> shotTakenEventAdapter() const = 0;
    virtual PTPImageDestination imageDestination(const PTPPropertyDescriptors& descriptors) const = 0;
    virtual std::optional<std::pair<PTPImageDestination, bool>> objectAddedDisposition(
        PTP::ObjectHandle handle, const PTP::ObjectInfo& objectInfo) const = 0;
    virtual std::optional<PTPEventAdapter<quint32>> objectRemovedEventAdapter() const = 0;
    virtual PTPObjectRemovalAction objectRemovalAction(PTP::ObjectHandle handle) const = 0;
};

using PTPAdapterPtr = std::shared_ptr<PTPAdapter>;

// Live view from an HTTP stream of records.
class PTPStreamingLiveViewAdapter {
public:
    virtual ~PTPStreamingLiveViewAdapter() = default;
    virtual QUrl url() const = 0;
    virtual QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const = 0;
    // Not const, so an implementation may keep what it needs from the descriptors; liveViewFrame()
    // is given only the record and the decode flag.
    virtual void liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) = 0;
    // A record cut by cutLiveViewRecords() still begins with its eight header bytes, so parsing
    // starts at the header, not at the image.
    virtual std::shared_ptr<TWLCameraLiveViewFrame> liveViewFrame(const QByteArray& record, bool decodeImage) = 0;
};

// Live view polled with a PTP message; the setting says whether to decode.
class PTPMessageLiveViewAdapter {
public:
    virtual ~PTPMessageLiveViewAdapter() = default;
    virtual QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const = 0;
    virtual void liveViewPropertiesDidChange(const PTPPropertyDescriptors& descriptors) = 0;
    // The bool reaches the reader with each response, so the same message serves both decoded and
    // undecoded frames.
    virtual PTPMessageWithResponsePayloadAndSettingAdapter<bool, std::shared_ptr<TWLCameraLiveViewFrame>>
    liveViewFrameMessage() const = 0;
};

}  // namespace TarnwellCore
