#pragma once
// The top-level state of the program: which screen the window shows. The root
// screen rebuilds only when a newly computed state differs from the last one.

#include "support/AppJail.h"
#include "model/AppRole.h"

#include <QString>
#include <optional>

namespace tolva {

class AppState {
public:
    enum class Case {
        jail,
        eventSettings,
        eventStarted,
        waitingOnRehydration,
        signInStart,
        signInFinish,
        dashboard,
        shareStationPreLaunch,
        kioskModeNoEvent,
    };

    static AppState jail(AppJail reason);
    static AppState eventSettings(std::optional<QString> eventId);
    static AppState eventStarted(QString eventId, AppRole role);
    static AppState waitingOnRehydration(QString eventId);
    static AppState signInStart() { return AppState(Case::signInStart); }
    static AppState signInFinish() { return AppState(Case::signInFinish); }
    static AppState dashboard() { return AppState(Case::dashboard); }
    static AppState shareStationPreLaunch() { return AppState(Case::shareStationPreLaunch); }
    static AppState kioskModeNoEvent() { return AppState(Case::kioskModeNoEvent); }

    Case kind() const { return kind_; }
    std::optional<AppJail> jailReason() const { return jail_; }
    // The event of eventSettings (may be absent), eventStarted and waitingOnRehydration.
    const std::optional<QString>& eventId() const { return eventId_; }
    std::optional<AppRole> role() const { return role_; }

    // Same case with equal values; texts compare canonically.
    bool operator==(const AppState& other) const;
    // For logs: the case name and its values, e.g. "eventStarted(ev1, camera)".
    QString description() const;

private:
    explicit AppState(Case kind) : kind_(kind) {}
    Case kind_;
    std::optional<AppJail> jail_;
    std::optional<QString> eventId_;
    std::optional<AppRole> role_;
};

}  // namespace tolva
