#pragma once

namespace Actions {

// Starts processing on the shared processor, for code that only knows this name.
struct ActionProcessorBridge {
    static void process();
};

}  // namespace Actions
