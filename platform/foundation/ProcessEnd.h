#pragma once
// Parts kept for the whole process (a queue's thread, a library's context, a
// client made once) end at its end, while the application object still
// exists: each registers how, and the program's main, and every test
// binary's after its last test, ends them, newest first, on the main thread.

#include "platform/foundation/DispatchQueue.h"

#include <QString>
#include <functional>

namespace platform {

void atProcessEnd(std::function<void()> end);
// Runs what was registered, newest first (what registers meanwhile runs
// too), then ends the process queues.
void endProcessParts();

// The serial queue kept for the process under `label`: made on first use,
// ended at the process end (its blocks drain, its thread is joined).
DispatchQueuePtr processQueue(const QString& label);

}  // namespace platform
