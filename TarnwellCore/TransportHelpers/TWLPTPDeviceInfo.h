#pragma once
// What the library keeps of a camera's DeviceInfo dataset: the supported
// operations, events, properties and formats, and maker, model, version and
// serial number. Built once from the dataset bytes, then only read; callers
// that update the property list while others read serialise the two.

#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/TransportHelpers/PTPCode.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLPTPDeviceInfo : public TWLDeviceInfo {
public:
    // Most elements an array of the dataset may announce.
    static constexpr quint32 maximumArrayCount = 2000;

    // None when the dataset cannot be read to the end of SerialNumber.
    static std::shared_ptr<TWLPTPDeviceInfo> fromDeviceInfoPayload(const QByteArray& payload);

    const QList<quint16>& supportedOperations() const { return supportedOperations_; }
    void setSupportedOperations(const QList<quint16>& v) { supportedOperations_ = v; }
    const QList<quint16>& supportedEventCodes() const { return supportedEventCodes_; }
    void setSupportedEventCodes(const QList<quint16>& v) { supportedEventCodes_ = v; }
    const QList<quint16>& supportedPropertyCodes() const { return supportedPropertyCodes_; }
    void setSupportedPropertyCodes(const QList<quint16>& v) { supportedPropertyCodes_ = v; }
    const QList<quint16>& supportedCaptureFormats() const { return supportedCaptureFormats_; }
    void setSupportedCaptureFormats(const QList<quint16>& v) { supportedCaptureFormats_ = v; }
    const QList<quint16>& supportedImageFormats() const { return supportedImageFormats_; }
    void setSupportedImageFormats(const QList<quint16>& v) { supportedImageFormats_ = v; }

    // A field the dataset leaves out (count 0) or that does not decode is a
    // null text.
    QString manufacturer() const override { return manufacturer_; }
    void setManufacturer(const QString& v) { manufacturer_ = v; }
    QString model() const override { return model_; }
    void setModel(const QString& v) { model_ = v; }
    QString version() const override { return version_; }
    void setVersion(const QString& v) { version_ = v; }
    QString serialNumber() const override { return serialNumber_; }
    void setSerialNumber(const QString& v) { serialNumber_ = v; }

    bool supportsOperation(quint16 operationCode) const;
    bool supportsProperty(quint32 propertyCode) const;
    // The property list becomes the distinct union of the current and the
    // given codes.
    void updateWithSupportedVendorPropertyCodes(const QList<quint16>& codes);

    // Typed views of the code lists.
    QList<PTP::OperationCode> ptpOperationCodes() const;
    QList<PTP::PropertyCode> ptpPropertyCodes() const;
    QList<PTP::EventCode> ptpEventCodes() const;

    QString description() const;

    // The dataset readers. Each reads inside the first dataLength bytes of
    // data (never past data's own end) and returns the offset just after
    // what it read, or -1; on failure error, when given, receives Invalid
    // Input.
    qint64 readFromData(QByteArrayView data, QByteArray* into, qint64 length, qint64 offset, qint64 dataLength,
                        platform::Error* error = nullptr) const;
    // A PTP string; count 0 gives none. Undecodable units give none but the
    // read succeeds.
    qint64 readUTF16StringFromData(QByteArrayView data, std::optional<QString>* into, qint64 offset,
                                   qint64 dataLength, platform::Error* error = nullptr) const;
    // A u32 count (at most maximumArrayCount), then elements of elementSize
    // bytes (1 to 8), least significant byte first.
    qint64 readArrayOfUnsignedNumbersOfSize(int elementSize, QByteArrayView data, QList<quint64>* into,
                                            qint64 offset, qint64 dataLength,
                                            platform::Error* error = nullptr) const;

private:
    TWLPTPDeviceInfo() = default;

    QList<quint16> supportedOperations_;
    QList<quint16> supportedEventCodes_;
    QList<quint16> supportedPropertyCodes_;
    QList<quint16> supportedCaptureFormats_;
    QList<quint16> supportedImageFormats_;
    QString manufacturer_;
    QString model_;
    QString version_;
    QString serialNumber_;
};

}  // namespace TarnwellCore
