/*
 * Keeps one registered remover, replaced by each new registration; removal does nothing while it
 * is empty.
 */
#include "services/WebData.h"

namespace tolva {
namespace {
std::function<void()>& webDataRemover() {
    static std::function<void()> r;
    return r;
}
}  // namespace

void setWebDataRemover(std::function<void()> remover) { webDataRemover() = std::move(remover); }

void removeAllWebData() {
    if (webDataRemover()) webDataRemover()();
}

}  // namespace tolva
