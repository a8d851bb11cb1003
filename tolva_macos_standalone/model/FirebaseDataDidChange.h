#pragma once
// Tells the action delegate that cloud data its waiting actions may need has
// arrived. The delegate installs its (throttled) handler at start-up; until
// then the call does nothing.

#include <functional>

namespace tolva {

void setFirebaseDataDidChangeHandler(std::function<void()> handler);
void firebaseDataDidChange();

}  // namespace tolva
