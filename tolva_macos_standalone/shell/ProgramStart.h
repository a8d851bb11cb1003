#pragma once
// What main() does around the start-up, shared with the tests that run the
// whole program: the process settings made before the application object,
// the context's options and the services start-up relies on.

#include "services/AppContext.h"

namespace tolva {

// Before the application object exists: movies need the FFmpeg media back
// end (the GStreamer one here decodes no H.264); an explicit choice in the
// environment stands.
void prepareProgramProcess();

// The program's context: a standard action processor of its own.
AppContext::Options programContextOptions();

// The seams the start-up and the screens call into (account session, action
// delegate, downloads, settings pages, print copies, exit prompt, layer
// frames).
void installProgramServices();

}  // namespace tolva
