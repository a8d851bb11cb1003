#include "model/FirebaseDataDidChange.h"

namespace tolva {

namespace {
std::function<void()>& handler() {
    static std::function<void()> h;
    return h;
}
}  // namespace

void setFirebaseDataDidChangeHandler(std::function<void()> h) { handler() = std::move(h); }

void firebaseDataDidChange() {
    if (handler()) handler()();
}

}  // namespace tolva
