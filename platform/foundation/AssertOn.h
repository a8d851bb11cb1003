#pragma once
// Checks that "on this queue only" code runs on its queue. Active unless the
// build turns queue checks off (PLATFORM_QUEUE_CHECKS=0); a violation prints
// both queues' labels and aborts, so tests fail where the contract breaks.

#include "platform/foundation/DispatchQueue.h"

#include <source_location>

namespace platform {

#ifndef PLATFORM_QUEUE_CHECKS
#define PLATFORM_QUEUE_CHECKS 1
#endif

[[noreturn]] void queueCheckFailed(const DispatchQueue* expected, const std::source_location& where);

inline void assertOn(const DispatchQueue& queue,
                     const std::source_location& where = std::source_location::current()) {
#if PLATFORM_QUEUE_CHECKS
    if (!queue.isCurrent()) queueCheckFailed(&queue, where);
#else
    (void)queue;
    (void)where;
#endif
}

inline void assertOn(const DispatchQueuePtr& queue,
                     const std::source_location& where = std::source_location::current()) {
#if PLATFORM_QUEUE_CHECKS
    if (!queue || !queue->isCurrent()) queueCheckFailed(queue.get(), where);
#else
    (void)queue;
    (void)where;
#endif
}

// The main queue (the Qt main thread).
void assertOnMain(const std::source_location& where = std::source_location::current());

}  // namespace platform
