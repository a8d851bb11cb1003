/*
 * Presents one raw 32-bit zoom level through two value interfaces at once. Display text, zoom
 * factor and equality are all derived from that number, which no method changes after
 * construction. Objects come from create or decode, because opaqueValue hands out a shared pointer
 * to the object itself.
 */
#pragma once
// The EOS live-view zoom property's value: the camera's raw zoom level (1 not zoomed, 5 zoomed in).

#include "TarnwellCore/Core/TWLLiveViewZoomLevelPropertyValue.h"
#include "TarnwellCore/Core/TWLUniversalPropertyValue.h"

#include <memory>

namespace TarnwellCore {

class TWLCanonLiveViewZoomLevel final : public TWLUniversalPropertyValue,
                                        public TWLLiveViewZoomLevelPropertyValue,
                                        public std::enable_shared_from_this<TWLCanonLiveViewZoomLevel> {
public:
    // Used both for registration and by archiveTypeTag, so the two cannot drift apart.
    static constexpr const char* archiveTag = "TWLCanonLiveViewZoomLevel";

    static std::shared_ptr<TWLCanonLiveViewZoomLevel> create(quint32 rawCanonValue);
    // Registers the archive tag (done once by the camera's set-up).
    static void registerArchiveType();
    quint32 rawCanonValue() const { return raw_; }

    // Levels 0 and 1 both count as not zoomed.
    bool isZoomedIn() const override { return raw_ > 1; }
    // The raw level is the magnification, so 5 gives 5.0; a raw 0 gives 0.0, which matters to a
    // caller that divides by it.
    double zoomFactor() const override { return double(raw_); }
    int64_t commonValue() const override { return NoCommonValue; }
    QString localizedDisplayValue() const override;
    QString stringValue() const override { return localizedDisplayValue(); }
    QVariant opaqueValue() const override;
    bool isEqual(const TWLPropertyValue& other) const override;

    QString succinctDescription() const override { return localizedDisplayValue(); }
    QString description() const override { return localizedDisplayValue(); }
    bool isEqual(const TWLUniversalPropertyValue& other) const override;
    // Compares without a cast when the static type is known; the other two overloads serve one
    // interface each.
    bool isEqual(const TWLCanonLiveViewZoomLevel& other) const { return other.raw_ == raw_; }
    std::shared_ptr<TWLUniversalPropertyValue> copy() const override { return create(raw_); }
    QString archiveTypeTag() const override { return QLatin1String(archiveTag); }
    // The raw level under "value"; decoding without it gives none.
    void encodeWithCoder(QJsonObject& coder) const override;
    static std::shared_ptr<TWLCanonLiveViewZoomLevel> decode(const QJsonObject& coder);

private:
    // Private so that no object lives outside a shared_ptr, where shared_from_this would throw.
    explicit TWLCanonLiveViewZoomLevel(quint32 raw) : raw_(raw) {}
    quint32 raw_;
};

}  // namespace TarnwellCore
