#pragma once
// Tells the action delegate that cloud data its waiting actions may need has
// arrived. The composition root installs the delegate's (throttled) handler
// at start; until then the call does nothing. One handler per context.

#include <functional>

namespace tolva {

void setFirebaseDataDidChangeHandler(std::function<void()> handler);
bool hasFirebaseDataDidChangeHandler();
void firebaseDataDidChange();

}  // namespace tolva
