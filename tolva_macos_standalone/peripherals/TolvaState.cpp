/*
 * Answers every question about a state from one constant table that holds its raw name, English
 * label and ephemeral flag. Going from a state to its row is a plain index by enum value, while
 * going from a raw name to a state scans the rows. The table must therefore keep the enum's
 * declaration order.
 */
#include "peripherals/TolvaState.h"

#include "session/LocalizedStrings.h"

namespace tolva {

namespace {

// raw is read as Latin-1 and serves as the stored key, so changing it breaks lookups of names
// already saved. label is read as UTF-8 and is for display.
struct StateRow {
    TolvaState state;
    const char* raw;
    const char* label;
    bool ephemeral;
};

// Row i must describe the state with value i: countdownToPhoto has value 9 and is the tenth row. A
// new state needs its enumerator, its row at the same position and a higher tolvaStateCount. Too
// many rows fail to compile, but too few leave zeroed rows at the end with null texts.
constexpr std::array<StateRow, tolvaStateCount> rows{{
    {TolvaState::appStart, "appStart", "App started", false},
    {TolvaState::externalCameraConnected, "externalCameraConnected", "External camera connected", true},
    {TolvaState::serverResponseReceived, "serverResponseReceived", "Server response received", true},
    {TolvaState::experienceSelection, "experienceSelection", "Guest home screen", false},
    {TolvaState::shutterScreenPhoto, "shutterScreenPhoto", "Shutter screen for photo/GIF", false},
    {TolvaState::shutterScreenBoomerang, "shutterScreenBoomerang", "Shutter screen for boomerang", false},
    {TolvaState::shutterScreenSlowMo, "shutterScreenSlowMo", "Shutter screen for slow-mo/video", false},
    {TolvaState::shutterScreenAiPhoto, "shutterScreenAiPhoto", "Shutter screen for AI Portrait", false},
    {TolvaState::waitAfterCapture, "waitAfterCapture", "After taking a photo", false},
    {TolvaState::countdownToPhoto, "countdownToPhoto", "Countdown to photo (1): started", false},
    {TolvaState::countdownToPhoto2, "countdownToPhoto2", "Countdown to photo (2): ending & photo taking", false},
    {TolvaState::countdownToAiPhoto, "countdownToAiPhoto", "Countdown to AI Portrait (1): started", false},
    {TolvaState::countdownToAiPhoto2, "countdownToAiPhoto2", "Countdown to AI Portrait (2): ending & photo taking", false},
    {TolvaState::countdownBeforeRecordVideo, "countdownBeforeRecordVideo", "Countdown before recording video", false},
    {TolvaState::recordingBoomerang, "recordingBoomerang", "Recording boomerang", false},
    {TolvaState::recordingSlowMo, "recordingSlowMo", "Recording slow-mo/video", false},
    {TolvaState::showingPreview, "showingPreview", "Preview is showing", false},
    {TolvaState::actionsScreen, "actionsScreen", "Actions Screen ie. entering email", false},
    {TolvaState::shutterButtonPressed, "shutterButtonPressed", "Shutter button pressed", false},
    {TolvaState::recordingDidEnd, "recordingDidEnd", "Slow-mo/video recording ended", false},
    {TolvaState::showingAttractScreen, "showingAttractScreen", "Attract screen is showing", false},
    {TolvaState::appBackgrounded, "appBackgrounded", "App going to background", false},
    {TolvaState::appForegrounded, "appForegrounded", "App coming to foreground", false},
    {TolvaState::noTouches, "noTouches", "No touch for 3 minutes", true},
    {TolvaState::cameraSettings, "cameraSettings", "Camera settings screen", false},
}};

// There is no range check, so the state must be a declared enumerator; a number of 25 or more cast
// to the enum would read past the table.
const StateRow& row(TolvaState state) { return rows[static_cast<std::size_t>(state)]; }

}  // namespace

QString rawValue(TolvaState state) { return QString::fromLatin1(row(state).raw); }

// Case matters, and an unknown name gives none instead of a default state. The tag argument
// carries no data and just selects this overload by type.
std::optional<TolvaState> fromRawValue(platform::RawTag<TolvaState>, const QString& raw) {
    for (const StateRow& r : rows)
        if (raw == QLatin1String(r.raw)) return r.state;
    return std::nullopt;
}

const std::array<TolvaState, tolvaStateCount>& allTolvaStates() {
    // Built from the table on the first call and then kept, so the returned reference stays valid
    // for callers.
    static const auto all = [] {
        std::array<TolvaState, tolvaStateCount> out{};
        for (std::size_t i = 0; i < rows.size(); ++i) out[i] = rows[i].state;
        return out;
    }();
    return all;
}

// The override is looked up on each call and nothing is cached here.
QString label(TolvaState state) { return localizedString(QString::fromUtf8(row(state).label)); }

bool isEphemeral(TolvaState state) { return row(state).ephemeral; }

}  // namespace tolva
