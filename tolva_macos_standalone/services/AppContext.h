#pragma once
// Everything the program would otherwise keep for the whole process: the
// backends' databases, each record type's cache and listener state, the
// current values, the online state, the action processor, the defaults in
// use and the clock mode. main() makes one, each test makes one (through
// testsupport::TestEnvironment); the static functions that name these
// (Template::cache(), Current::event(), Reachability::shared(), ...) forward
// to the newest living context. Destroying it stops its listeners and timers,
// empties the action processor's slot it filled, forgets the backends it
// configured and puts the clock back. Made and destroyed on the main thread.

#include "platform/cloud/CloudOptions.h"
#include "support/ContextSlots.h"

#include <memory>
#include <optional>

namespace Actions {
class ActionProcessor;
}
namespace platform {
class Defaults;
namespace cloud {
class Database;
}
}  // namespace platform

namespace tolva {

class AppContext {
public:
    struct Options {
        // Manual time for the context's life (tests).
        bool manualClock = false;
        // Backends the context configures and forgets at its end; absent:
        // left as start-up configures them.
        std::optional<platform::cloud::CloudOptions> eventBackend;
        std::optional<platform::cloud::CloudOptions> galleryBackend;
        // Fills Actions::ActionProcessor's process-wide slot.
        std::shared_ptr<Actions::ActionProcessor> actionProcessor;
        // The defaults in use; absent: the standard defaults.
        std::shared_ptr<platform::Defaults> defaults;
    };

    AppContext();
    explicit AppContext(Options options);
    ~AppContext();

    // The newest living context; stops the program when there is none.
    static AppContext& current();

    ContextSlots& contextSlots() { return *slots_; }
    platform::Defaults& defaults() const;
    // The event backend's and the gallery backend's databases (null while
    // the backend is not configured).
    std::shared_ptr<platform::cloud::Database> database() const;
    std::shared_ptr<platform::cloud::Database> galleryDatabase() const;
    const std::shared_ptr<Actions::ActionProcessor>& actionProcessor() const { return options_.actionProcessor; }

    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

private:
    Options options_;
    bool clockWasManual_ = false;
    // The backend apps end with the context unless they were there before it
    // (the program configures its own at start).
    bool endsEventApp_ = false;
    bool endsGalleryApp_ = false;
    AppContext* previous_ = nullptr;
    std::unique_ptr<ContextSlots> slots_;
};

}  // namespace tolva
