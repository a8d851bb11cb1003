/*
 * Answers the generic PTP camera layer's questions for a Sony camera. The base class holds the
 * mode, the transport and the protocol version, and declares the answers that both versions share.
 * Two final subclasses each fix the version and replace two things: the property-code table and
 * the choice of moving an object in one piece. Methods that depend on the camera's state take the
 * current descriptors as an argument, and no member keeps a copy of them. The source of the
 * connected device's version is the one member that can be replaced after construction.
 */
#pragma once
// What the adaptable PTP camera asks of a Sony camera: the version
// handshake that picks the version-2 or version-3 adapter, the property
// codes and their values, how properties are set, the auto-exposure result,
// the shooting, focus, video and live-view messages, and the buffer
// transfers. Immutable after creation; every answer is pure.

#include "TarnwellCore/AdaptablePTP/PTPAdapter.h"
#include "TarnwellCore/Core/TWLCameraTransport.h"
#include "TarnwellCore/Sony/PTP/SonyPTPValueConversion.h"

namespace TarnwellCore {

// An instance must already be owned by a std::shared_ptr when shared_from_this is called; without
// such an owner the call throws std::bad_weak_ptr.
class SonyPTPAdapter : public PTPAdapter, public std::enable_shared_from_this<SonyPTPAdapter> {
public:
    enum class Mode { smartphoneControl = 0, pcRemote = 1 };
    // The handle that stands for the in-camera buffer. inCameraBufferObjectHandle() reports it and
    // both subclasses compare against it, so all of them have to go on using this one constant.
    static constexpr quint32 inCameraBufferHandle = 0xFFFFC001;
    static constexpr int sonyCameraFamily = 3;

    // The version given here stays for the adapter's life, since version_ has no setter. Speaking
    // another version takes another adapter object.
    SonyPTPAdapter(Mode mode, TWLCameraTransport transport, SonyConnectionVersion version)
        : mode_(mode), transport_(transport), version_(version) {}

    // The connected device's protocol version, which picks the layout of the
    // descriptions (the camera keeps the first adapter's descriptions message).
    using VersionSource = std::function<std::optional<SonyConnectionVersion>()>;
    // Until this is called the source is an empty std::function, and calling that throws
    // std::bad_function_call, so test deviceVersionSource() before using it. A source that is set
    // may still answer with an empty optional.
    void setDeviceVersionSource(VersionSource source) { deviceVersion_ = std::move(source); }
    const VersionSource& deviceVersionSource() const { return deviceVersion_; }

    Mode mode() const { return mode_; }
    TWLCameraTransport transport() const { return transport_; }
    // This is the version the adapter was built for. It can differ from the answer of the device
    // version source, which speaks for the connected device.
    SonyConnectionVersion version() const { return version_; }

    // Overridden by the version-2 and version-3 adapters.
    virtual const SonyPropertyCodeTable& propertyCodeTable() const;
    // Asked per handle, so one object can be moved whole while others are not. Both overrides
    // below say yes for the buffer handle alone.
    virtual bool prefersWholeObjectTransfer(PTP::ObjectHandle handle) const;

    // ---- PTPAdapter
    TWLErrorCameraDomain responseCodeDomain() const override { return TWLErrorCameraDomain::PTP; }
    int cameraFamily() const override { return sonyCameraFamily; }
    std::optional<PTPMessageWithResponsePayloadAdapter<std::shared_ptr<PTPAdapter>>> connectionMessage() const override;
    QStringList diagnosticsReportAdditions() const override;
    QList<TWLCameraAvailableCommandCategory> supportedCommandCategories() const override;
    TWLCameraAvailableCommandCategory currentCommandCategories(const PTPPropertyDescriptors& descriptors) const override;
    std::optional<PTPMessageAdapter> commandCategoriesChangeMessage(TWLCameraAvailableCommandCategory to,
                                                                    const PTPPropertyDescriptors& descriptors) const override;
    TWLCameraSupportedFunctionality supportedFunctionality(const TWLPTPDeviceInfo& deviceInfo,
                                                           const PTPPropertyDescriptors& descriptors) const override;
    QList<PTPVirtualPropertyDescriptor> virtualProperties() const override;
    TWLPropertyValuePtr virtualPropertyValue(const PTPPropertyDescriptors& descriptors,
                                             TWLPropertyIdentifier identifier) const override;
    std::optional<TWLPropertyIdentifier> propertyIdentifier(PTP::PropertyCode code) const override;
    QList<TWLPropertyIdentifier> additionalPropertyIdentifiers(PTP::PropertyCode code) const override;
    // Runs the other way from propertyIdentifier: from identifier to camera code, with an empty
    // optional when there is no code to give.
    std::optional<PTP::PropertyCode> propertyCode(TWLPropertyIdentifier identifier) const override;
    std::optional<PTP::PropertyCode> overridingPropertyCode(TWLPropertyIdentifier identifier) const override;
    TWLPropertyValuePtr universalValue(const BasicPTPPropertyValue& value, PTP::PropertyCode code) const override;
    std::optional<PTPMessageWithResponsePayloadAdapter<QList<PTPPropertyDescription>>>
    allPropertyDescriptionsMessage() const override;
    std::optional<PropertySetMessage> propertySetMessage(const PTPPropertyDescription& description) const override;
    QSet<PTP::PropertyCode> autoExposureResultPropertyCodes() const override;
    std::shared_ptr<TWLCameraAEResult> autoExposureResult(const PTPPropertyDescriptors& descriptors) const override;
    std::optional<PTPMessageAdapter> focusDriveMessage(TWLFocusDriveDirection direction,
                                                       TWLFocusDriveAmount amount) const override;
    std::optional<PTPMessageAdapter> engageAutoFocusMessage() const override;
    std::optional<PTPMessageAdapter> disengageAutoFocusMessage() const override;
    std::optional<PTPMessageAdapter> engageShutterMessage() const override;
    double shutterSettleInterval() const override { return 0.5; }
    std::optional<PTPMessageAdapter> disengageShutterMessage() const override;
    std::optional<PTPMessageAdapter> startVideoRecordingMessage() const override;
    std::optional<PTPMessageAdapter> endVideoRecordingMessage() const override;
    std::optional<PTPPropertyWithValueAdapter<bool>> videoRecordingStateAdapter() const override;
    std::optional<PTPPropertyWithValueAdapter<std::shared_ptr<TWLVideoTimerValue>>> videoTimerAdapter() const override;
    bool liveViewSurvivesShutterEngagement() const override { return false; }
    QList<PTPMessageAdapter> liveViewStartMessages(const QVariantMap& options) const override;
    PTPLiveViewAdapterChoice liveViewAdapter(const AdaptablePTPCamera& camera) const override;
    // The empty list means that ending live view asks for no message to the camera, whatever
    // liveViewStartMessages returned.
    QList<PTPMessageAdapter> liveViewEndMessages() const override { return {}; }
    std::optional<PTPMessageAdapter> liveViewZoomCenterMessage(const PTPPropertyDescriptors& descriptors, double x,
                                                               double y) const override;
    bool supportsTouchAF(const PTPPropertyDescriptors& descriptors, const TWLPTPDeviceInfo& deviceInfo) const override;
    std::optional<PTPMessageAdapter> touchAFMessage(const PTPPropertyDescriptors& descriptors, double x,
                                                    double y) const override;
    // Has the same value as SonyPTPDevice::propertiesChangedEvent, the code of the synthetic event
    // that the device's poll hands on. The two must stay equal, or the poll would no longer count
    // as a property change.
    PTP::EventCode propertyChangedEventCode() const override { return PTP::EventCode{0xC203}; }
    std::optional<PTPPropertyWithValueAdapter<PTPInCameraBufferState>> inCameraBufferStateAdapter() const override;
    PTP::ObjectHandle inCameraBufferObjectHandle() const override { return PTP::ObjectHandle{inCameraBufferHandle}; }
    std::pair<bool, bool> bufferedImageFlags(const PTP::ObjectInfo& objectInfo) const override;
    PTPMessageWithResponsePayloadAdapter<PTP::ObjectInfo> objectInfoMessage(PTP::ObjectHandle handle) const override;
    PTPFileTransferStrategy fileTransferStrategy(PTP::ObjectHandle handle, const PTP::ObjectInfo& objectInfo) const override;
    std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> objectDataMessage(PTP::ObjectHandle handle) const override;
    std::optional<PTPMessageWithResponsePayloadAdapter<QByteArray>> partialObjectDataMessage(
        PTP::ObjectHandle handle, quint32 offset, quint32 length) const override;
    // Answers with no adapter in both versions, because neither subclass overrides it. Shot-taken
    // and object-removed events do have overrides of their own here.
    std::optional<PTPEventAdapter<quint32>> objectAddedEventAdapter() const override { return std::nullopt; }
    std::optional<PTPEventAdapter<quint32>> shotTakenEventAdapter() const override;
    PTPImageDestination imageDestination(const PTPPropertyDescriptors& descriptors) const override;
    std::optional<std::pair<PTPImageDestination, bool>> objectAddedDisposition(
        PTP::ObjectHandle handle, const PTP::ObjectInfo& objectInfo) const override;
    std::optional<PTPEventAdapter<quint32>> objectRemovedEventAdapter() const override;
    PTPObjectRemovalAction objectRemovalAction(PTP::ObjectHandle handle) const override;

    // The touch-autofocus position for a live-view point; none for a point
    // that is not a number.
    static std::optional<quint32> packedLiveViewPoint(double x, double y);

private:
    Mode mode_;
    TWLCameraTransport transport_;
    SonyConnectionVersion version_;
    // Empty until setDeviceVersionSource is called. It is written without a lock, so set it before
    // other threads can reach the adapter.
    VersionSource deviceVersion_;
};

class SonyV2PTPAdapter final : public SonyPTPAdapter {
public:
    // Passing rcp2 here keeps version() in step with the version-2 table returned below.
    SonyV2PTPAdapter(Mode mode, TWLCameraTransport transport)
        : SonyPTPAdapter(mode, transport, SonyConnectionVersion::rcp2) {}
    // Returned by reference, so the table has to outlive the adapter and everyone who keeps the
    // reference.
    const SonyPropertyCodeTable& propertyCodeTable() const override { return sonyV2PropertyCodeTable(); }
    // The transport plays no part: handle 0xFFFFC001 gives true over USB and over the network
    // alike, and handle 1 gives false.
    bool prefersWholeObjectTransfer(PTP::ObjectHandle handle) const override {
        return handle.rawValue == inCameraBufferHandle;
    }
};

class SonyV3PTPAdapter final : public SonyPTPAdapter {
public:
    SonyV3PTPAdapter(Mode mode, TWLCameraTransport transport)
        : SonyPTPAdapter(mode, transport, SonyConnectionVersion::rcp3) {}
    const SonyPropertyCodeTable& propertyCodeTable() const override { return sonyV3PropertyCodeTable(); }
    bool prefersWholeObjectTransfer(PTP::ObjectHandle handle) const override {
        // Both conditions are needed. Handle 0xFFFFC001 gives true over USB but false over another
        // transport, where version 2 would still say true; other handles give false everywhere.
        return handle.rawValue == inCameraBufferHandle && transport() == TWLCameraTransport::USB;
    }
};

}  // namespace TarnwellCore
