#pragma once
// What main() does around the start-up, shared with the tests that run the
// whole program: the process settings made before the application object
// and the context's options. The hooks are filled by CompositionRoot.

#include "services/AppContext.h"

namespace tolva {

// Before the application object exists: movies need the FFmpeg media back
// end (the GStreamer one here decodes no H.264); an explicit choice in the
// environment stands. The heap keeps the main thread's larger buffers, in
// huge pages where the system offers them, and a few heaps serve all
// threads. Web pages run as root.
void prepareProgramProcess();

// The web engine's sandbox refuses to start as root: for a program run as
// root (kiosks often are) web pages run without it, said in one line on
// standard error. An explicit choice in the environment stands. True when
// this turned the sandbox off.
bool allowWebPagesAsRoot(bool runsAsRoot);

// The program's own folders (data, caches, settings) are this user's only,
// also when an earlier version left them open to others.
void makeProgramFoldersPrivate();

// The program's context: a standard action processor of its own.
AppContext::Options programContextOptions();

}  // namespace tolva
