#pragma once
// The web engine's stored website data (cookies, caches, visited links),
// removed at sign-out. The web engine registers how; without one there is
// nothing to remove.

#include <functional>

namespace tolva {

void setWebDataRemover(std::function<void()> remover);
// Does not wait.
void removeAllWebData();

}  // namespace tolva
