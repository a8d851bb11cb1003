#pragma once
// The fragment functions of the numbered looks ("Filter1Fragment" ...
// "Filter9Fragment"), registered with the kernel registry. Each takes the
// input as its first image, its lookup images in binding order after it, and
// the float parameter "strength" (0: the input, 1: the full look).

namespace tolva {

void registerLookKernels();

}  // namespace tolva
