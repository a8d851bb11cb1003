#pragma once
// What the guest root hands the actions screen, and a weak reference to the
// screen that hosts it.

#include "guest/GuestExperienceActionsRoot.h"

#include <QObject>
#include <QPointer>

namespace tolva {

struct ActionsVCInput {
    bool reviewOnlyShown = false;
    bool canShowActions = false;
    bool loadBackground = false;
    bool exitGestureAlreadyLoaded = false;
    bool openedInGuestContext = false;
    bool operator==(const ActionsVCInput&) const = default;
};

// Null once the host object has gone.
class WeakActionsRoot {
public:
    WeakActionsRoot() = default;
    WeakActionsRoot(QObject* object, GuestExperienceActionsRoot* root) : object_(object), root_(root) {}
    GuestExperienceActionsRoot* get() const { return object_ ? root_ : nullptr; }
    explicit operator bool() const { return get() != nullptr; }

private:
    QPointer<QObject> object_;
    GuestExperienceActionsRoot* root_ = nullptr;
};

}  // namespace tolva
