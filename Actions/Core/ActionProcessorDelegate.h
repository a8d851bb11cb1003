#pragma once

namespace Actions {

// Told after each replay batch start (false) and each finished action
// (true after a success, false otherwise).
class ActionProcessorDelegate {
public:
    virtual ~ActionProcessorDelegate() = default;
    virtual void actionProcessorDidUpdate(bool success) = 0;
};

}  // namespace Actions
