#pragma once
// Fills the shell's seams for the operator's settings: the three pages of an
// event's settings (event, capture, actions) and the dashboard's tool
// buttons (camera, audio tracks, language, lights).

namespace tolva {

void installEventSettingsPages();

}  // namespace tolva
