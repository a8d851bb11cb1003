#pragma once
// Sony ISO values: Exvara's ISO values carrying Sony's raw ISO code with its
// multi-frame noise-reduction flags. Archived with the code under "sonyISO".

#include "Exvara/TWLAutoISOValue.h"
#include "Exvara/TWLISOValue.h"

#include <QString>
#include <optional>

namespace TarnwellCore {

inline constexpr const char* SonyISOArchiveKey = "sonyISO";

class SonyPTPISOValue : public Exvara::TWLISOValue {
public:
    SonyPTPISOValue(Exvara::TWLExposureStops stops, quint32 raw) : TWLISOValue(stops), rawValue_(raw) {}
    // The base's range check; the raw code is the resulting ISO number.
    static std::shared_ptr<SonyPTPISOValue> initWithStopsFromISO100(Exvara::TWLExposureStops stops);

    quint32 rawValue() const { return rawValue_; }
    QString localizedDisplayValue() const override;
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QStringLiteral("TarnwellCore.SonyPTPISOValue"); }
    void encodeWithCoder(QJsonObject& coder) const override;
    static std::shared_ptr<Exvara::TWLUniversalPropertyValue> decode(const QJsonObject& coder);

protected:
    std::shared_ptr<Exvara::TWLExposureValue> makeWithStops(Exvara::TWLExposureStops stops) const override;

private:
    quint32 rawValue_;
};

class SonyPTPAutoISOValue : public Exvara::TWLAutoISOValue {
public:
    SonyPTPAutoISOValue() = default;
    explicit SonyPTPAutoISOValue(quint32 raw) : rawValue_(raw) {}

    std::optional<quint32> rawValue() const { return rawValue_; }
    QString localizedDisplayValue() const override;
    bool isEqual(const Exvara::TWLUniversalPropertyValue& other) const override;
    // Before every determinate ISO value; the same as another automatic one.
    Exvara::TWLComparisonResult compare(const Exvara::TWLUniversalExposurePropertyValue& other) const override;
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QStringLiteral("TWLSonyPTPAutoISOValue"); }
    // Without a raw code nothing is written under "sonyISO", so such a value
    // does not come back from an archive.
    void encodeWithCoder(QJsonObject& coder) const override;
    static std::shared_ptr<Exvara::TWLUniversalPropertyValue> decode(const QJsonObject& coder);

private:
    std::optional<quint32> rawValue_;
};

// A raw Sony ISO code (property 0xD21E) as an ISO value; none for 0 and for
// numbers above 999999.
std::shared_ptr<Exvara::TWLISOValue> sonyISOValue(quint32 raw);

// Adds the two classes to the value archive; safe to call more than once.
void registerSonyPTPISOValueArchiving();

}  // namespace TarnwellCore
