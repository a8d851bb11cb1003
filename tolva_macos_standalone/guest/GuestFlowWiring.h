#pragma once
// Joins the guest screens to the guest root and to the screens they open,
// through the seams those screens call: the home and capture screens made by
// the root, the root's operations, the template and data-collection screens,
// the gallery and the motion recorder. Installed in
// the current context by every guest root.

namespace tolva {

void installGuestFlowWiring();

}  // namespace tolva
