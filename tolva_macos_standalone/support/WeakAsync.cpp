/*
 * Ends the program through qFatal, naming the owner's type, when a guard finds its lifetime or
 * thread rule broken.
 */
#include "support/WeakAsync.h"

#include <QtGlobal>

namespace tolva::weakowner {

void notHeldBySharedPtr(const char* type) {
    qFatal("queued work for an owner of type %s that no shared_ptr holds: it would never run", type);
}

void runOffItsThread(const QObject* owner) {
    qFatal("queued work for %s ran off the thread its owner lives on", owner->metaObject()->className());
}

}  // namespace tolva::weakowner
