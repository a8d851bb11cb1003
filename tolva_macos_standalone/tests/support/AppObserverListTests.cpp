/*
 * Tests two observer lists: AnyHasObserver, which calls a block given at registration, and
 * AnyHasObserverOfMultipleTypes, which calls dataDidUpdate with the type of the data. Recorders
 * count the calls and can run a hook during one, so the tests can see the order of telling and
 * change a list in the middle of it. Neither list keeps its observers alive; entries of observers
 * that are gone are dropped, and logged, at the next telling.
 */
#include "platform/foundation/Defaults.h"
#include "support/AnyHasObserver.h"
#include "support/AnyHasObserverOfMultipleTypes.h"
#include "support/LoggingStreamHolder.h"
#include "support/WLog.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// These types carry no data. Their typeid is what the list passes on to its observers.
struct Event {};
struct Template {};

struct Recorder : IsObserverOfMultipleTypes {
    int told = 0;
    std::vector<std::type_index> types;
    // Runs after the counts are updated, so a hook sees the current call as already recorded. It
    // may stay empty.
    std::function<void()> onTold;
    void dataDidUpdate(const QVariantMap&, std::type_index type, const QVariantMap&, const QVariantMap&) override {
        ++told;
        types.push_back(type);
        if (onTold) onTold();
    }
};

// As a QObject it can be registered by plain pointer, without a shared_ptr to show when it is
// gone.
struct ScreenRecorder : QObject, Recorder {};

// Runs body with logging on and returns what it printed.
template <class F>
std::string logged(F body) {
    // Calls can't be nested, because gtest allows one capture of standard output at a time.
    // Logging is off afterwards, whatever it was before.
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    platform::Defaults::standard().setValue(loggingEnabledKey, false);
    return out;
}

TEST(ObserverLists, TellObserversInTheOrderTheyRegistered) {
    // Enough observers that a hashed list would tell them in another order.
    constexpr int count = 40;
    // Both lists write here, the typed one through its block and the other through onTold, so it
    // is cleared between the two tellings.
    std::vector<int> order;
    AnyHasObserver<int> typed(QStringLiteral("Event"));
    AnyHasObserverOfMultipleTypes multiple;
    std::vector<std::shared_ptr<Recorder>> recorders;
    for (int i = 0; i < count; ++i) {
        auto recorder = std::make_shared<Recorder>();
        recorder->onTold = [&order, i] { order.push_back(i); };
        recorders.push_back(recorder);
    }
    // Registered back to front, so neither address nor creation order helps.
    for (int i = count - 1; i >= 0; --i) {
        typed.addObserver<Recorder>(recorders[i], [&order, i](Recorder&, const QMap<QString, int>&, const QVariantMap&) {
            order.push_back(i);
        });
        multiple.addObserver(recorders[i]);
    }
    // Recorder 39 was registered first. Its new block writes -1, so the typed list must give -1,
    // 38, 37 and so on down to 0.
    typed.addObserver<Recorder>(recorders[count - 1], [&order](Recorder&, const QMap<QString, int>&,
                                                               const QVariantMap&) { order.push_back(-1); });
    std::vector<int> expected{-1};
    for (int i = count - 2; i >= 0; --i) expected.push_back(i);

    typed.tellObserversDataDidUpdate({}, {});
    EXPECT_EQ(order, expected) << "registering again keeps the observer's place";
    order.clear();
    multiple.tellObserversDataDidUpdate({}, typeid(Event), {}, {});
    // The second list still calls the hook of recorder 39, so its first entry is 39 instead of -1.
    expected.front() = count - 1;
    EXPECT_EQ(order, expected);
}

TEST(ObserverListOfMultipleTypes, TellsEachLiveObserverOnceAndDropsGoneOnes) {
    AnyHasObserverOfMultipleTypes list;
    auto kept = std::make_shared<Recorder>();
    auto gone = std::make_shared<Recorder>();
    auto* screen = new ScreenRecorder;
    list.addObserver(kept);
    list.addObserver(kept);  // registering again replaces the block
    list.addObserver(gone);
    list.addObserver(screen);
    const QVariantMap values{{"ev1", QVariant::fromValue(QString("party"))}};

    list.tellObserversDataDidUpdate(values, typeid(Event), {{"isError", false}}, {});
    EXPECT_EQ(kept->told, 1);
    EXPECT_EQ(gone->told, 1);
    EXPECT_EQ(screen->told, 1);

    // Both observers go without removeObserver: one loses its last shared pointer, the other is
    // deleted. The next telling must notice both, hence "removed 2 dead blocks".
    gone.reset();
    delete screen;
    const std::string out = logged([&] { list.tellObserversDataDidUpdate(values, typeid(Template), {}, values); });
    EXPECT_EQ(kept->told, 2);
    EXPECT_EQ(kept->types.back(), std::type_index(typeid(Template)));
    EXPECT_EQ(list.observerDataBlocks().size(), 1u);
    EXPECT_NE(out.find("HasObserverOfMultipleTypes("), std::string::npos) << out;
    EXPECT_NE(out.find("ev1"), std::string::npos) << out;
    EXPECT_NE(out.find(") tellObserversDataDidUpdate: removed 2 dead blocks"), std::string::npos) << out;

    // Nothing gone: nothing logged.
    EXPECT_EQ(logged([&] { list.tellObserversDataDidUpdate(values, typeid(Event), {}, {}); }), "");
    list.removeObserver(kept.get());
    list.removeObserver(kept.get());  // a missing entry is ignored
    list.tellObserversDataDidUpdate(values, typeid(Event), {}, {});
    // The third call came from the telling inside logged() above. The one after the removal adds
    // nothing.
    EXPECT_EQ(kept->told, 3);
}

TEST(ObserverListOfMultipleTypes, ChangesDuringATellingApplyToTheNextOne) {
    AnyHasObserverOfMultipleTypes list;
    auto self = std::make_shared<Recorder>();
    auto other = std::make_shared<Recorder>();
    auto late = std::make_shared<Recorder>();
    // The hook changes the list while the list is telling, so a telling must work on the observers
    // it had at its start. That gives 1, 1 and 0 calls for self, other and late.
    self->onTold = [&] {
        list.removeObserver(self.get());
        list.removeObserver(other.get());  // still told this time
        list.addObserver(late);            // not told this time
    };
    list.addObserver(self);
    list.addObserver(other);
    list.tellObserversDataDidUpdate({}, typeid(Event), {}, {});
    EXPECT_EQ(self->told, 1);
    EXPECT_EQ(other->told, 1);
    EXPECT_EQ(late->told, 0);
    // Only late is registered by now. The hook doesn't run again, because self is out of the list.
    list.tellObserversDataDidUpdate({}, typeid(Event), {}, {});
    EXPECT_EQ(self->told, 1);
    EXPECT_EQ(other->told, 1);
    EXPECT_EQ(late->told, 1);
}

TEST(TypedObserverList, LogsItsValuesLineOnEveryTellingAndDropsGoneObservers) {
    // The typed list needs no base class, since the block knows how to tell the observer.
    struct Screen {
        int told = 0;
    };
    AnyHasObserver<int> list("Event");
    const QMap<QString, int> cache{{"a", 1}, {"b", 2}};
    // No observer is registered yet, and the line is still expected. Its 2 is the size of the
    // cache.
    EXPECT_NE(logged([&] { list.tellObserversDataDidUpdate(cache, {}); })
                  .find("HasObserver(Event) tellObserversDataDidUpdate - 2 values"),
              std::string::npos);

    auto screen = std::make_shared<Screen>();
    // The block receives the screen as an argument. Capturing the shared pointer instead would
    // keep the screen alive and the entry would never be dropped.
    list.addObserver<Screen>(screen, [](Screen& s, const QMap<QString, int>& c, const QVariantMap&) { s.told += c.size(); });
    list.tellObserversDataDidUpdate(cache, {});
    EXPECT_EQ(screen->told, 2);
    screen.reset();
    const std::string out = logged([&] { list.tellObserversDataDidUpdate(cache, {}); });
    EXPECT_NE(out.find("HasObserver(Event) tellObserversDataDidUpdate: removed 1 dead blocks"), std::string::npos)
        << out;
    EXPECT_TRUE(list.observerDataBlocks().empty());
}

}  // namespace
