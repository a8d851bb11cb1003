// The asynchronous step runner the Sony connection goes through: steps in
// order on the queue, the first error ends the run, and the completion comes
// on the queue (an empty list too: the library's completion rule).

#include "TarnwellCore/AdaptablePTP/SequentialSteps.h"
#include "TarnwellCore/Core/TWLError.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;

TEST(SonyPTPStepRunner, StepsInOrderUntilTheFirstError) {
    testsupport::TestEnvironment env;
    struct Row {
        const char* name;
        QList<int> results;  // per step: 0 succeeds, else the error code it fails with
        QList<int> ran;
        int error;
    };
    const Row rows[] = {
        {"no steps", {}, {}, 0},
        {"three that succeed", {0, 0, 0}, {0, 1, 2}, 0},
        {"the second fails", {0, 1011, 0}, {0, 1}, 1011},
        {"the first fails", {1004, 0}, {0}, 1004},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto queue = platform::DispatchQueue::serial(QStringLiteral("step-runner-test"));
        struct Record {
            std::mutex lock;
            QList<int> ran;
            bool allOnQueue = true;
            std::optional<int> error;
            bool completionOnQueue = false;
        };
        auto record = std::make_shared<Record>();
        QList<SequentialStep> steps;
        for (int i = 0; i < r.results.size(); ++i) {
            const int result = r.results[i];
            steps << [record, queue, i, result](TWLErrorCompletion next) {
                {
                    std::lock_guard guard(record->lock);
                    record->ran << i;
                    record->allOnQueue = record->allOnQueue && queue->isCurrent();
                }
                next(result ? std::optional(TWLError::errorWithTWLErrorCode(TWLErrorCode(result))) : std::nullopt);
            };
        }
        runSequentially(steps, queue, [record, queue](const std::optional<platform::Error>& error) {
            std::lock_guard guard(record->lock);
            record->completionOnQueue = queue->isCurrent();
            record->error = error ? error->code : 0;
        });
        ASSERT_TRUE(testsupport::spinUntil([&] {
            std::lock_guard guard(record->lock);
            return record->error.has_value();
        }));
        queue->sync([] {});  // a step after the failing one would have been queued before this
        std::lock_guard guard(record->lock);
        EXPECT_EQ(record->ran, r.ran);
        EXPECT_TRUE(record->allOnQueue);
        EXPECT_TRUE(record->completionOnQueue);
        EXPECT_EQ(*record->error, r.error);
    }
}
