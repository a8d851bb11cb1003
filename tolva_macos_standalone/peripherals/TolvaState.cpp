#include "peripherals/TolvaState.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<TolvaState, 18> table{{
    {TolvaState::experienceSelection, "experienceSelection"},
    {TolvaState::showingAttractScreen, "showingAttractScreen"},
    {TolvaState::shutterScreenPhoto, "shutterScreenPhoto"},
    {TolvaState::shutterScreenBoomerang, "shutterScreenBoomerang"},
    {TolvaState::shutterScreenSlowMo, "shutterScreenSlowMo"},
    {TolvaState::shutterScreenAiPhoto, "shutterScreenAiPhoto"},
    {TolvaState::shutterButtonPressed, "shutterButtonPressed"},
    {TolvaState::waitAfterCapture, "waitAfterCapture"},
    {TolvaState::countdownToPhoto, "countdownToPhoto"},
    {TolvaState::countdownToPhoto2, "countdownToPhoto2"},
    {TolvaState::countdownToAiPhoto, "countdownToAiPhoto"},
    {TolvaState::countdownToAiPhoto2, "countdownToAiPhoto2"},
    {TolvaState::countdownBeforeRecordVideo, "countdownBeforeRecordVideo"},
    {TolvaState::recordingBoomerang, "recordingBoomerang"},
    {TolvaState::recordingSlowMo, "recordingSlowMo"},
    {TolvaState::recordingDidEnd, "recordingDidEnd"},
    {TolvaState::showingPreview, "showingPreview"},
    {TolvaState::actionsScreen, "actionsScreen"},
}};
}  // namespace

QString rawValue(TolvaState state) { return platform::textForCase(table, state); }
std::optional<TolvaState> fromRawValue(platform::RawTag<TolvaState>, const QString& raw) {
    return platform::caseForText(table, raw);
}

}  // namespace tolva
