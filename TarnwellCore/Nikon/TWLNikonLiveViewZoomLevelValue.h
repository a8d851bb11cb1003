/*
 * Holds one zoom setting in either of two raw forms, next to the display text, zoomed-in flag and
 * zoom factor that callers read. A value comes from the static factories or from decode, and the
 * public accessors only read it, so a change of zoom means a new object. The legacy flag tells
 * which raw form applies. The ratio functions also need the list of values and the model name,
 * because a ratio number alone does not fix a zoom.
 */
#pragma once
// The live-view zoom of a Nikon camera: a zoom area (0xD1BD) on newer bodies,
// an index into a model-dependent ratio list (0xD1A3) on older ones.

#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"
#include "TarnwellCore/Nikon/TWLNikonInteroperableValue.h"

#include <QVariantList>
#include <limits>

namespace TarnwellCore {

class TWLNikonPropertyDescription;

class TWLNikonLiveViewZoomLevelValue final : public TWLUniversalPropertyValue,
                                             public std::enable_shared_from_this<TWLNikonLiveViewZoomLevelValue>,
                                             public TWLLiveViewZoomLevelPropertyValue,
                                             public TWLNikonInteroperableValue {
public:
    // The largest qint64 lies far outside any real percentage, so it cannot be mistaken for a zoom
    // result such as 0 or 100.
    static constexpr qint64 notFound = std::numeric_limits<qint64>::max();
    static constexpr const char* archiveTag = "TWLNikonLiveViewZoomLevelValue";

    static std::shared_ptr<TWLNikonLiveViewZoomLevelValue> initWithValue(const QVariant& raw,
                                                                         const TWLNikonPropertyDescription& description,
                                                                         const QString& cameraModelName);
    static std::shared_ptr<TWLNikonLiveViewZoomLevelValue> initWithZoomArea(quint16 area);
    static std::shared_ptr<TWLNikonLiveViewZoomLevelValue> initWithZoomRatio(quint8 ratio, const QVariantList& validValues,
                                                                             const QString& cameraModelName);
    static qint64 zoomPercentForZoomRatio(quint8 ratio, const QVariantList& allValues, const QString& modelName);
    static int translationModeWithModelName(const QString& modelName, const QVariantList& allValues);
    // Registers the archive tag (done once by the camera's set-up).
    static void registerArchiveType();

    // Returns the stored number whichever form the value has. Check isCanonicallyLegacy() first,
    // since a field that was not set still reads as its default 0.
    quint16 modernFormatRepresentation() const { return modern_; }
    quint8 legacyFormatRepresentation() const { return legacy_; }
    bool isCanonicallyLegacy() const { return isLegacy_; }

    // ---- values
    bool isZoomedIn() const override { return zoomedIn_; }
    double zoomFactor() const override { return zoomFactor_; }
    QString localizedDisplayValue() const override { return displayValue_; }
    QString succinctDescription() const override { return displayValue_; }
    QString description() const override;
    int64_t commonValue() const override { return NoCommonValue; }
    QString stringValue() const override { return displayValue_; }
    QVariant opaqueValue() const override;
    QVariant rawNikonValue() const override;
    // Two overloads, so that a value can be compared through either property value type; both are
    // overrides and should agree.
    bool isEqual(const TWLUniversalPropertyValue& other) const override;
    bool isEqual(const TWLPropertyValue& other) const override;
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QLatin1String(archiveTag); }
    void encodeWithCoder(QJsonObject& coder) const override;
    static std::shared_ptr<TWLNikonLiveViewZoomLevelValue> decode(const QJsonObject& coder);

private:
    bool sameRepresentation(const TWLNikonLiveViewZoomLevelValue& other) const;

    quint16 modern_ = 0;
    quint8 legacy_ = 0;
    bool isLegacy_ = false;
    QString displayValue_;
    bool zoomedIn_ = false;
    // Together with zoomedIn_ = false this default describes the full, unmagnified view.
    double zoomFactor_ = 1.0;
};

}  // namespace TarnwellCore
