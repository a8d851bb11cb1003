// The static data cacher: values made once off the main thread and handed
// over on the main queue, dropped on a memory warning, never answered for a
// released cacher.
#include "assets/StaticDataSourceCacher.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QSize>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>

using namespace tolva;
using Cacher = StaticDataSourceCacher<QString, QString, QSize>;

namespace {

struct Answer {
    bool done = false;
    std::optional<QString> value;
    bool onMain = false;
};

class StaticDataCacherTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    std::atomic<int> loads{0};
    // Loads wait (at most 10 s) until this many have started.
    int barrier = 0;
    std::mutex mutex;
    std::condition_variable started;
    std::shared_ptr<Cacher> cacher = Cacher::make({"a", "b", "none"}, [this](const QString& key, const QSize& size) {
        std::unique_lock lock(mutex);
        ++loads;
        started.notify_all();
        started.wait_for(lock, std::chrono::seconds(10), [this] { return loads >= barrier; });
        return key == "none" ? std::nullopt : std::optional<QString>(key + QString::number(size.width()));
    });
    std::vector<std::unique_ptr<Answer>> answers;

    Answer* load(std::optional<QString> key, int width = 10) {
        answers.push_back(std::make_unique<Answer>());
        Answer* a = answers.back().get();
        cacher->load(key, QSize(width, width), [a](std::optional<QString> value) {
            a->done = true;
            a->value = value;
            a->onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        return a;
    }
};

TEST_F(StaticDataCacherTest, EachKeyIsMadeOnceUntilMemoryRunsLow) {
    EXPECT_EQ(cacher->data, (std::vector<QString>{"a", "b", "none"}));
    Answer* first = load("a");
    ASSERT_TRUE(testsupport::spinUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, QString("a10"));
    EXPECT_TRUE(first->onMain);
    // The request parameter does not take part in the lookup.
    Answer* again = load("a", 99);
    ASSERT_TRUE(testsupport::spinUntil([&] { return again->done; }));
    EXPECT_EQ(again->value, QString("a10"));
    EXPECT_EQ(loads, 1);

    // Nothing made is not kept.
    Answer* none = load("none");
    ASSERT_TRUE(testsupport::spinUntil([&] { return none->done; }));
    EXPECT_FALSE(none->value);
    EXPECT_EQ(cacher->cachedCount(), 1u);

    // No key: nothing, at once, on the caller's thread.
    Answer* noKey = load(std::nullopt);
    EXPECT_TRUE(noKey->done);
    EXPECT_FALSE(noKey->value);

    platform::NotificationCenter::defaultCenter().post(memoryWarningNotification);
    EXPECT_EQ(cacher->cachedCount(), 0u);
    Answer* remade = load("a", 20);
    ASSERT_TRUE(testsupport::spinUntil([&] { return remade->done; }));
    EXPECT_EQ(remade->value, QString("a20"));
    EXPECT_EQ(loads, 3);
}

TEST_F(StaticDataCacherTest, TwoEarlyRequestsForOneKeyMakeItTwice) {
    barrier = 2;
    Answer* one = load("b");
    Answer* two = load("b");
    ASSERT_TRUE(testsupport::spinUntil([&] { return one->done && two->done; }));
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(one->value, QString("b10"));
    EXPECT_EQ(two->value, QString("b10"));
    EXPECT_EQ(cacher->cachedCount(), 1u);
}

TEST_F(StaticDataCacherTest, AReleasedCacherNeverAnswers) {
    cacher->loadQueue().setSuspended(true);
    Answer a;
    // Every copy of the completion, also one queued on the main queue, holds
    // the sentinel: once it is gone, nothing can answer any more.
    auto sentinel = std::make_shared<int>(0);
    const std::weak_ptr<int> held = sentinel;
    cacher->load("a", QSize(10, 10), [&a, sentinel = std::move(sentinel)](std::optional<QString>) { a.done = true; });
    std::weak_ptr<Cacher> weak = cacher;
    cacher.reset();
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(testsupport::spinUntil([&] { return held.expired(); }));
    EXPECT_FALSE(a.done);
    EXPECT_EQ(loads, 0);
}

}  // namespace
