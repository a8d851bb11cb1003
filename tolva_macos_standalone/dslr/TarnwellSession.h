#pragma once
// One pending capture of the dedicated camera: an id of its own and the
// completion that receives its result (or nothing).

#include "dslr/TarnwellManager.h"

#include <QUuid>
#include <atomic>
#include <functional>
#include <optional>

namespace tolva {

class TarnwellSession {
public:
    using Output = TarnwellSessionOutput;
    using CompletionBlock = std::function<void(std::optional<Output>)>;

    explicit TarnwellSession(CompletionBlock completion = {});

    const QUuid id;
    CompletionBlock completionBlock;

    // With soft exposure simulation on and stored settings for the camera's
    // model, puts the simulation values back first and then calls the block
    // on a global queue; otherwise calls it at once on this thread. The
    // session is completed at most once: later calls do nothing.
    void complete(std::optional<Output> output);

private:
    std::atomic<bool> completed_{false};
};

}  // namespace tolva
