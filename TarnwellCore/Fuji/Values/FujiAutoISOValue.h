#pragma once
// Automatic ISO that stays at or below a cap (flag 0x8000 with the cap as the
// ISO number). Archived with "fujiISOCap" (null for no cap). Ordered before
// every numeric ISO value, and among themselves by cap (none first).

#include "Exvara/TWLAutoISOValue.h"

#include <optional>

namespace TarnwellCore {

class FujiAutoISOValue : public Exvara::TWLAutoISOValue {
public:
    static constexpr const char* archiveTag = "TWLFujiAutoISOValue";

    FujiAutoISOValue() = default;
    explicit FujiAutoISOValue(quint16 cap) : isoCap_(cap) {}
    static std::shared_ptr<FujiAutoISOValue> initWithCap(quint16 cap) { return std::make_shared<FujiAutoISOValue>(cap); }

    std::optional<quint16> isoCap() const { return isoCap_; }

    // "Automatic (Capped at ISO 800)"; a missing cap prints as 0.
    QString succinctDescription() const override;
    // "Auto (Cap 800)" in every language.
    QString localizedDisplayValue() const override;
    bool isEqual(const Exvara::TWLUniversalPropertyValue& other) const override;
    Exvara::TWLComparisonResult compare(const Exvara::TWLUniversalExposurePropertyValue& other) const override;
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<FujiAutoISOValue>(*this);
    }
    QString archiveTypeTag() const override { return QLatin1String(archiveTag); }
    void encodeWithCoder(QJsonObject& coder) const override;
    // None when "fujiISOCap" is missing or not a number or null.
    static std::shared_ptr<Exvara::TWLUniversalPropertyValue> decode(const QJsonObject& coder);

private:
    std::optional<quint16> isoCap_;
};

}  // namespace TarnwellCore
