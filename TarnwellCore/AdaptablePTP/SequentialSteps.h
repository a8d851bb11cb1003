#pragma once
// Asynchronous steps run one after another on a queue: each gets a
// continuation to call exactly once; the first error ends the run and goes
// to the completion (asynchronously on the queue), later steps do not run.

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "platform/foundation/DispatchQueue.h"

#include <QList>
#include <functional>

namespace TarnwellCore {

using SequentialStep = std::function<void(TWLErrorCompletion next)>;

inline void runSequentially(QList<SequentialStep> steps, platform::DispatchQueuePtr queue, TWLErrorCompletion completion) {
    if (steps.isEmpty()) {
        if (completion) queue->async([completion] { completion(std::nullopt); });
        return;
    }
    auto step = steps.takeFirst();
    queue->async([step = std::move(step), steps = std::move(steps), queue, completion]() mutable {
        step([steps = std::move(steps), queue, completion](const std::optional<platform::Error>& error) mutable {
            if (error) {
                if (completion) queue->async([completion, error] { completion(error); });
                return;
            }
            runSequentially(std::move(steps), queue, std::move(completion));
        });
    });
}

}  // namespace TarnwellCore
