/*
 * Keeps the raw form a camera delivered beside the fields derived from it. The static factories
 * fill the raw fields and call setup(), and no setter exists afterwards, so size, rate and text
 * stay in step with the packed format.
 */
#pragma once
// A Nikon video recording format: a packed 64-bit format (width, height,
// rate, scan, crop, slow motion) on newer bodies, an index into a
// model-dependent table on older ones.

#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"
#include "TarnwellCore/Nikon/TWLNikonInteroperableValue.h"

#include <QVariantList>
#include <limits>

namespace TarnwellCore {

class TWLNikonPropertyDescription;

// opaqueValue() uses shared_from_this(), so instances should come from the factories and not live
// on the stack.
class TWLNikonVideoFormatDescription final : public TWLUniversalPropertyValue,
                                             public std::enable_shared_from_this<TWLNikonVideoFormatDescription>,
                                             public TWLVideoFormatPropertyValue,
                                             public TWLNikonInteroperableValue {
public:
    // What frameRate() returns for a format without a rate. Callers must test for it before
    // calculating with the result.
    static constexpr qint64 notFound = std::numeric_limits<qint64>::max();
    // registerArchiveType() registers the decoder under this tag and archiveTypeTag() returns it,
    // so writing and reading depend on the same text.
    static constexpr const char* archiveTag = "TWLNikonVideoFormatDescription";

    static std::shared_ptr<TWLNikonVideoFormatDescription> initWithValue(const QVariant& raw,
                                                                         const TWLNikonPropertyDescription& description,
                                                                         const QString& cameraModelName);
    static std::shared_ptr<TWLNikonVideoFormatDescription> initWithModernNikonVideoFormat(quint64 format);
    static std::shared_ptr<TWLNikonVideoFormatDescription> initWithLegacyNikonVideoFormat(quint8 index, qint64 mode);
    static qint64 translationModeWithModelName(const QString& modelName, const QVariantList& allValues);
    static quint64 modernFormatFromLegacyValue(quint8 index, qint64 mode);
    // A slowRate of 0 means no slow motion and leaves the slow-motion bits clear.
    static quint64 modernFormatFromFrameWidth(quint64 width, quint64 height, quint64 rate, quint64 slowRate = 0,
                                              quint64 scanType = 0, bool cropped = false);
    static void registerArchiveType();

    quint64 modernFormatRepresentation() const { return modern_; }
    // Meaningful only if isCanonicallyLegacy() is true. Modern objects return 0 here, which is
    // also a valid index.
    quint8 legacyFormatRepresentation() const { return legacy_; }
    qint64 legacyTranslationMode() const { return mode_; }
    bool isCanonicallyLegacy() const { return isLegacy_; }

    int64_t frameRate() const override { return frameRate_; }
    QSize frameSize() const override { return frameSize_; }
    int64_t compressionLevel() const override { return 0; }
    QString localizedDisplayValue() const override { return displayValue_; }
    QString succinctDescription() const override { return displayValue_; }
    QString description() const override { return displayValue_; }
    int64_t commonValue() const override { return NoCommonValue; }
    QString stringValue() const override { return displayValue_; }
    QVariant opaqueValue() const override;
    QVariant rawNikonValue() const override;
    bool isEqual(const TWLUniversalPropertyValue& other) const override;
    bool isEqual(const TWLPropertyValue& other) const override;
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QLatin1String(archiveTag); }
    // Writes either the packed format or index plus mode, never both; decode() tells them apart by
    // the key it finds.
    void encodeWithCoder(QJsonObject& coder) const override;
    static std::shared_ptr<TWLNikonVideoFormatDescription> decode(const QJsonObject& coder);

private:
    void setup();
    bool sameRepresentation(const TWLNikonVideoFormatDescription& other) const;

    // Set for both forms; in a legacy object it is the translation of legacy_ under mode_.
    quint64 modern_ = 0;
    quint8 legacy_ = 0;
    qint64 mode_ = 0;
    bool isLegacy_ = false;
    // This field and the two below are derived in setup() and are not archived or compared.
    int64_t frameRate_ = notFound;
    QSize frameSize_;
    QString displayValue_;
};

}  // namespace TarnwellCore
