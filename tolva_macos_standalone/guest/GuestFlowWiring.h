#pragma once
// Gives the guest root its real home, capture and preview screens and the
// forced scene's thumbnail: the makers a context starts with (tests replace
// them before making a root).

#include "guest/GuestExperienceRootViewController.h"

namespace tolva {

void installGuestFlowWiring(GuestExperienceRootViewController::ScreenMakers& makers);

}  // namespace tolva
