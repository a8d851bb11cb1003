/*
 * Builds the values that say which screen the window shows, compares them and writes them out for
 * logs. A factory sets the case and just the values that belong to it, leaving the other optionals
 * empty; equality and the log text both rely on this. The tables at the top supply the texts of
 * the jail reasons and the cases.
 */
#include "services/AppState.h"

#include "platform/foundation/RawValue.h"

namespace tolva {

namespace {

constexpr platform::CaseTextTable<AppJail, 5> kJails{{
    {AppJail::waitingForPermissions, "waitingForPermissions"},
    {AppJail::requiredPermissionsMissing, "requiredPermissionsMissing"},
    {AppJail::versionBelowMinimumChecking, "versionBelowMinimumChecking"},
    {AppJail::versionBelowMinimumConfirmed, "versionBelowMinimumConfirmed"},
    {AppJail::versionUpdateAvailable, "versionUpdateAvailable"},
}};

// A case added to the enum needs a row here and a higher count, because description() looks up the
// name before it switches on the case.
constexpr platform::CaseTextTable<AppState::Case, 9> kCases{{
    {AppState::Case::jail, "jail"},
    {AppState::Case::eventSettings, "eventSettings"},
    {AppState::Case::eventStarted, "eventStarted"},
    {AppState::Case::waitingOnRehydration, "waitingOnRehydration"},
    {AppState::Case::signInStart, "signInStart"},
    {AppState::Case::signInFinish, "signInFinish"},
    {AppState::Case::dashboard, "dashboard"},
    {AppState::Case::shareStationPreLaunch, "shareStationPreLaunch"},
    {AppState::Case::kioskModeNoEvent, "kioskModeNoEvent"},
}};

// Two absent texts are equal, but an absent text differs from an empty one. Composing both sides
// first makes "é" held as one character equal to "e" followed by a combining accent.
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a || !b) return !a && !b;
    return a->normalized(QString::NormalizationForm_C) == b->normalized(QString::NormalizationForm_C);
}

}  // namespace

QString rawValue(AppJail jail) { return platform::textForCase(kJails, jail); }
std::optional<AppJail> fromRawValue(platform::RawTag<AppJail>, const QString& raw) { return platform::caseForText(kJails, raw); }

AppState AppState::jail(AppJail reason) {
    AppState s(Case::jail);
    s.jail_ = reason;
    return s;
}

AppState AppState::eventSettings(std::optional<QString> eventId) {
    AppState s(Case::eventSettings);
    s.eventId_ = std::move(eventId);
    return s;
}

AppState AppState::eventStarted(QString eventId, AppRole role) {
    AppState s(Case::eventStarted);
    s.eventId_ = std::move(eventId);
    s.role_ = role;
    return s;
}

AppState AppState::waitingOnRehydration(QString eventId) {
    AppState s(Case::waitingOnRehydration);
    s.eventId_ = std::move(eventId);
    return s;
}

bool AppState::operator==(const AppState& other) const {
    return kind_ == other.kind_ && jail_ == other.jail_ && role_ == other.role_ && sameText(eventId_, other.eventId_);
}

QString AppState::description() const {
    const QString name = platform::textForCase(kCases, kind_);
    switch (kind_) {
    case Case::jail:
        // The values here and in the cases below are read without a test because the factories
        // always fill them. Only eventSettings may lack its id, which prints as "nil".
        return name + "(" + rawValue(*jail_) + ")";
    case Case::eventSettings:
        return name + "(" + (eventId_ ? *eventId_ : QStringLiteral("nil")) + ")";
    case Case::eventStarted:
        return name + "(" + *eventId_ + ", " + rawValue(*role_) + ")";
    case Case::waitingOnRehydration:
        return name + "(" + *eventId_ + ")";
    default:
        return name;
    }
}

}  // namespace tolva
