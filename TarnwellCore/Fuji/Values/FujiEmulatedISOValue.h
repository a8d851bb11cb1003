#pragma once
// An ISO sensitivity the camera marks as emulated (flag 0x4000), outside its
// native range. Archived with "fujiType": "emulated".

#include "Exvara/TWLISOValue.h"

namespace TarnwellCore {

class FujiEmulatedISOValue : public Exvara::TWLISOValue {
public:
    static constexpr const char* archiveTag = "TWLFujiEmulatedISOValue";

    explicit FujiEmulatedISOValue(Exvara::TWLExposureStops stopsFromISO100) : TWLISOValue(stopsFromISO100) {}

    // None where Exvara has no ISO value.
    static std::shared_ptr<FujiEmulatedISOValue> initWithStopsFromISO100(Exvara::TWLExposureStops stops);
    static std::shared_ptr<FujiEmulatedISOValue> initWithNumericISOValue(double iso);

    bool isEqual(const Exvara::TWLUniversalPropertyValue& other) const override;
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override {
        return std::make_shared<FujiEmulatedISOValue>(*this);
    }
    QString archiveTypeTag() const override { return QLatin1String(archiveTag); }
    void encodeWithCoder(QJsonObject& coder) const override;
    // None unless "fujiType" is "emulated" and the ISO fields decode.
    static std::shared_ptr<Exvara::TWLUniversalPropertyValue> decode(const QJsonObject& coder);
};

}  // namespace TarnwellCore
