#pragma once
// The camera's automatic ISO ("auto" or intelligent ISO "i_iso"), archived
// with its name under "panasonicName". Ordered before every other ISO value,
// and among themselves by name (none first).

#include "Exvara/TWLAutoISOValue.h"

#include <optional>

namespace TarnwellCore {

class PanasonicAutoISOValue : public Exvara::TWLAutoISOValue {
public:
    static constexpr const char* archiveTag = "PanasonicAutoISOValue";

    PanasonicAutoISOValue() = default;
    explicit PanasonicAutoISOValue(QString name);

    const std::optional<QString>& name() const { return name_; }
    // "i.ISO" for "i_iso", "i.Auto" otherwise; none without a name.
    const std::optional<QString>& localizedName() const { return localizedName_; }
    std::optional<QString> rawPanasonicValue() const { return name_; }

    QString localizedDisplayValue() const override;
    bool isEqual(const Exvara::TWLUniversalPropertyValue& other) const override;
    Exvara::TWLComparisonResult compare(const Exvara::TWLUniversalExposurePropertyValue& other) const override;
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<PanasonicAutoISOValue>(*this);
    }
    QString archiveTypeTag() const override { return QLatin1String(archiveTag); }
    void encodeWithCoder(QJsonObject& coder) const override;
    // None unless "panasonicName" holds a text.
    static std::shared_ptr<Exvara::TWLUniversalPropertyValue> decode(const QJsonObject& coder);

private:
    std::optional<QString> name_, localizedName_;
};

}  // namespace TarnwellCore
