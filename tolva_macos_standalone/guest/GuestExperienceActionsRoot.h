#pragma once
// A screen that hosts the guest actions screen: the actions screen tells it
// when the guest is done with it.

namespace tolva {

class GuestExperienceActionsRoot {
public:
    virtual ~GuestExperienceActionsRoot() = default;
    virtual void actionsScreenDone(bool force) = 0;
};

}  // namespace tolva
