/*
 * Ends the program when code runs on the wrong queue, after naming both queues and the call site
 * on stderr. The main-queue check compares threads, not queues.
 */
#include "platform/foundation/AssertOn.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace platform {

void queueCheckFailed(const DispatchQueue* expected, const std::source_location& where) {
    const DispatchQueue* running = DispatchQueue::current();
    std::fprintf(stderr, "queue check failed: %s (%s:%u) must run on \"%s\", runs on \"%s\"\n",
                 where.function_name(), where.file_name(), unsigned(where.line()),
                 expected ? qPrintable(expected->label()) : "(no queue)",
                 running ? qPrintable(running->label()) : "(no queue)");
    std::fflush(stderr);
    std::abort();
}

void assertOnMain(const std::source_location& where) {
#if PLATFORM_QUEUE_CHECKS
    auto* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the check fails
    // and prints "(no queue)" as expected.
    if (!app || QThread::currentThread() != app->thread()) {
        auto main = app ? DispatchQueue::main() : nullptr;
        queueCheckFailed(main.get(), where);
    }
#else
    (void)where;
#endif
}

}  // namespace platform
