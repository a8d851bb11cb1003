#pragma once
// One Nikon DevicePropDesc dataset in two views: the camera's raw values
// (numbers, or text for the string type) and the universal values the rest
// of the library sees, converted by the camera. Range lists stop at 300
// values; a range whose step is not positive offers nothing to set.

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <optional>

namespace TarnwellCore {

class TWLNikonCamera;

class TWLNikonPropertyDescription {
public:
    static constexpr int maximumRangeValues = 300;
    enum FormType : quint8 { FormNone = 0, FormRange = 1, FormEnumeration = 2 };

    // None when the payload is too short for its fields.
    static std::shared_ptr<TWLNikonPropertyDescription> initWithPropertyDescriptionPayload(const QByteArray& payload,
                                                                                          const TWLNikonCamera* camera);

    // The raw fields of a dataset, before any conversion (none when it does not hold them).
    static std::shared_ptr<TWLNikonPropertyDescription> parseRawFields(QByteArrayView payload);

    // The data phase that writes `raw`; none unless it is one of the valid
    // values and the type is an integer of at most 64 bits.
    std::optional<QByteArray> dataPayloadForNikonValue(const QVariant& raw) const;
    void handleSuccessfulSetValueRequestWithNikonValue(const QVariant& raw, const TWLNikonCamera& camera);
    std::optional<QList<quint64>> valueAffectsUniversalValuesOfOtherProperties() const;
    void noteValueForAffectingPropertyChanged(const TWLNikonPropertyDescription& changed);
    bool validUniversalValuesDerivedFromValue() const { return universalPropertyIdentifier == 7 || universalPropertyIdentifier == 8; }
    QString succinctDescription() const;

    // Bytes per value of a data type, and whether it is signed.
    static quint64 dataLengthForType(quint16 dataType);
    static bool isSignedType(quint16 dataType) { return dataType & 1; }
    // A number of `length` little-endian bytes.
    static QVariant numberFromValue(QByteArrayView bytes, quint64 length, bool isSigned);
    // True when two raw values are the same number (or text).
    static bool rawValuesEqual(const QVariant& a, const QVariant& b);

    quint32 property = 0;
    quint16 dataType = 0;
    quint64 dataLength = 0;
    bool isReadWrite = false;
    QVariant currentNikonValue;
    std::optional<QVariantList> validSettableNikonValues;
    quint8 formType = FormNone;
    std::optional<QVariantList> validNikonValues;
    qint64 minimumValue = 0, maximumValue = 0, step = 0;
    quint64 universalPropertyIdentifier = 0;
    QVariant currentUniversalValue;
    std::optional<QVariantList> validSettableUniversalValues;
    std::optional<QVariantList> originalValidSettableUniversalValues;

private:
    void applyUniversalView(const TWLNikonCamera* camera);
};

using TWLNikonPropertyDescriptionPtr = std::shared_ptr<TWLNikonPropertyDescription>;

}  // namespace TarnwellCore
