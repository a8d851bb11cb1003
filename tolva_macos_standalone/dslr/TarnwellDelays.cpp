/*
 * Turns the device's timing setting, which is stored as text, into pauses in seconds. Both delay
 * getters go through byTiming, which asks currentTiming, and that reads Current::deviceSettings()
 * again, so nothing is cached here.
 */
#include "dslr/TarnwellDelays.h"

#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<TarnwellDelays::Timing, 3> kTimings{{
    {TarnwellDelays::Timing::regular, "regular"},
    {TarnwellDelays::Timing::slow, "slow"},
    {TarnwellDelays::Timing::verySlow, "verySlow"},
}};

double byTiming(double regular, double slow, double verySlow) {
    // Missing device settings count as regular. The regular case leaves the switch for the last
    // return, so the function returns a value for every input.
    switch (TarnwellDelays::currentTiming().value_or(TarnwellDelays::Timing::regular)) {
    case TarnwellDelays::Timing::slow: return slow;
    case TarnwellDelays::Timing::verySlow: return verySlow;
    case TarnwellDelays::Timing::regular: break;
    }
    return regular;
}
}  // namespace

QString rawValue(TarnwellDelays::Timing timing) { return platform::textForCase(kTimings, timing); }
std::optional<TarnwellDelays::Timing> fromRawValue(platform::RawTag<TarnwellDelays::Timing>, const QString& raw) {
    return platform::caseForText(kTimings, raw);
}

TarnwellDelays::TarnwellDelays() {
    const auto settings = Current::deviceSettings();
    WLog(QStringLiteral("TarnwellDelays: INIT, timing=") + (settings ? settings->tarnwellDelaysTiming : QStringLiteral("NIL!")));
}

TarnwellDelays& TarnwellDelays::shared() { return contextSlot<TarnwellDelays>(); }

std::optional<TarnwellDelays::Timing> TarnwellDelays::currentTiming() {
    const auto settings = Current::deviceSettings();
    if (!settings) return std::nullopt;
    // Text that matches no entry of kTimings becomes regular, so an empty result from this method
    // means only that there are no device settings.
    return fromRawValue(platform::RawTag<Timing>(), settings->tarnwellDelaysTiming).value_or(Timing::regular);
}

double TarnwellDelays::settleDelay() const { return byTiming(1.0, 3.0, 5.0); }
double TarnwellDelays::busyRetryDelay() const { return byTiming(0.7, 1.5, 3.0); }

}  // namespace tolva
