// The action operation, its vocabulary and records, the date format.
#include "ActionsTestSupport.h"
#include "Actions/Core/DateFormatter.h"
#include "testsupport/MainLoop.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace actionstest;
using testsupport::spinUntil;

namespace {

// An action whose outcome is fixed and whose run is counted.
class FixedAction : public Action {
public:
    explicit FixedAction(R r, bool finishes = true) : Action(QUuid::createUuid()), r_(r), finishes_(finishes) {}
    R result() const override { return r_; }
    void run() override {
        // Counted before finishing, so a thread that sees the action finished also sees the run.
        ++runs;
        if (finishes_) finishOperation();
    }
    // Atomic because a queue may run the action on another thread while the test reads the count.
    std::atomic<int> runs{0};

private:
    R r_;
    bool finishes_;
};

}  // namespace

TEST(Action, CancelledActionFinishesWithoutRunning) {
    auto a = std::make_shared<FixedAction>(R::success);
    std::atomic<bool> sawFinished{false};
    auto token = a->observe("isFinished", [&](const platform::Observable::Change& c) { sawFinished = c.newValue.toBool(); });
    // Cancelled before start(): starting then goes straight to finished, so the observer still
    // gets its isFinished change although run() is not entered.
    a->cancel();
    a->start();
    EXPECT_TRUE(sawFinished.load());
    EXPECT_TRUE(a->isFinished());
    EXPECT_FALSE(a->isExecuting());
    EXPECT_EQ(a->runs.load(), 0);
}

TEST(Action, RunsOnlyWhenEveryActionDependencySucceeded) {
    LogCapture log;
    struct Case {
        std::vector<R> depResults;
        bool withPlainOperation;
        bool runs;
        int failedLines;
    };
    const std::vector<Case> cases = {
        {{R::success, R::success}, true, true, 0},
        {{R::failureIsFinal, R::failureNotFinal}, false, false, 2},
        {{R::none}, false, false, 1},
        {{}, true, true, 0},  // a plain operation never blocks
    };
    for (const auto& c : cases) {
        const int before = log.count("detected failed dependency");
        auto a = std::make_shared<FixedAction>(R::success);
        for (R r : c.depResults) {
            auto d = std::make_shared<FixedAction>(r);
            // Started by hand, without a queue, so the dependency has finished with its fixed
            // result before a looks at it.
            d->start();
            a->addDependency(d);
        }
        // This block is not started, and it still does not hold a back: start() is called
        // directly, and the check looks at the results of actions, which a plain operation lacks.
        if (c.withPlainOperation) a->addDependency(platform::BlockOperation::make([] {}));
        a->start();
        // A failed dependency skips run(), but a still finishes. With two failing dependencies the
        // log gains two lines, so the check does not stop at the first.
        EXPECT_EQ(a->runs.load(), c.runs ? 1 : 0);
        EXPECT_TRUE(a->isFinished());
        EXPECT_EQ(log.count("detected failed dependency") - before, c.failedLines);
    }
}

TEST(Action, RawValuesAndKindsDecodeStrictly) {
    EXPECT_FALSE(platform::fromRawValue<Need>(0));
    EXPECT_FALSE(platform::fromRawValue<Need>(4));
    EXPECT_EQ(platform::fromRawValue<Need>(2), Need::internetRequiredOfflineable);
    EXPECT_EQ(platform::fromRawValue<R>("failureNotFinal"), R::failureNotFinal);
    EXPECT_FALSE(platform::fromRawValue<R>("Success"));

    // The test kind is the largest 64-bit value and must survive JSON exactly.
    const Action::Types kind = ActionInput::TestAction::testKind;
    // A double holds 53 bits of precision and would turn this value into 9223372036854775808, so
    // the kind has to travel as an integer in both directions. Compact output leaves no spaces to
    // compare.
    const QByteArray json = QJsonDocument(ActionKeyStruct{kind}.toJson()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(json, "{\"type\":9223372036854775807}");
    EXPECT_EQ(ActionKeyStruct::fromJson(QJsonDocument::fromJson(json).object())->type, kind);
    EXPECT_FALSE(ActionKeyStruct::fromJson(QJsonDocument::fromJson("{\"type\":\"32\"}").object()));

    Action::Types set{32};
    // insert tells whether the set changed: 64 is new, 32 is already there. The bits combine to 32
    // + 64 = 96, and remove hands back the member it took out, leaving 64.
    EXPECT_TRUE(insert(set, Action::Types(64)));
    EXPECT_FALSE(insert(set, Action::Types(32)));
    EXPECT_EQ(rawValue(set), 96);
    EXPECT_TRUE(isSubset(Action::Types(32), set));
    EXPECT_EQ(rawValue(*remove(set, Action::Types(32))), 32);
    EXPECT_EQ(set, Action::Types(64));
    EXPECT_EQ(platform::fromRawValue<Action::Types>(qint64(-5)), Action::Types(-5));  // an open set: any integer
    EXPECT_EQ(description(Action::Types(3)), "Types(rawValue: 3)");
}

TEST(Action, NothingIsLoggedWithoutALogFunction) {
    // The log function is static, not part of one action, so start() has to cope with its being
    // unset for the process.
    Action::setLogFunction({});
    auto a = std::make_shared<FixedAction>(R::success);
    a->start();
    EXPECT_EQ(a->runs.load(), 1);
}

TEST(TestActionRecord, DecodesEveryKeyButVersionStrictly) {
    const QJsonObject good = QJsonDocument::fromJson(
        R"({"version":7,"type":9223372036854775807,"desiredResult":"success","shouldRequireInternet":2,"canStart":false,"delay":0.5})")
                                 .object();
    const auto in = ActionInput::TestAction::fromJson(good);
    ASSERT_TRUE(in);
    // The input says 7, yet the record holds 1: the key's value is not taken over, and the key may
    // even be missing, as shown below.
    EXPECT_EQ(in->version, 1);
    EXPECT_EQ(in->desiredResult, R::success);
    EXPECT_EQ(in->shouldRequireInternet, Need::internetRequiredOfflineable);
    EXPECT_FALSE(in->canStart);
    EXPECT_DOUBLE_EQ(in->delay, 0.5);
    EXPECT_EQ(ActionInput::TestAction::fromJson(in->toJson())->toJson(), in->toJson());

    for (const char* key : {"type", "desiredResult", "shouldRequireInternet", "canStart", "delay"}) {
        QJsonObject missing = good;
        missing.remove(key);
        EXPECT_FALSE(ActionInput::TestAction::fromJson(missing)) << key;
        QJsonObject wrong = good;
        // Null keeps the key present but with the wrong type, a different case from the missing
        // key above.
        wrong.insert(key, QJsonValue(QJsonValue::Null));
        EXPECT_FALSE(ActionInput::TestAction::fromJson(wrong)) << key;
    }
    QJsonObject noVersion = good;
    noVersion.remove("version");
    EXPECT_TRUE(ActionInput::TestAction::fromJson(noVersion));
    QJsonObject badNeed = good;
    // The type is right here, but 0 is no raw value of Need, so the decoder must check the range
    // too.
    badNeed.insert("shouldRequireInternet", 0);
    EXPECT_FALSE(ActionInput::TestAction::fromJson(badNeed));
}

TEST(DateFormat, WritesTheOffsetAndReadsAnyOffset) {
    struct Case {
        const char* text;
        const char* utc;  // nullptr: does not parse
    };
    // Offsets are subtracted to reach UTC: 10:00 at +02:00 is 08:00, and 10:00 at -05:30 is 15:30.
    // A space instead of the T, month 13 and empty text give no date.
    const Case cases[] = {
        {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00-05:30", "2024-05-01T15:30:00Z"},
        {"2024-05-01 10:00:00Z", nullptr},
        {"2024-13-01T10:00:00Z", nullptr},
        {"", nullptr},
    };
    const auto f = ISO8601Formatter();
    for (const auto& c : cases) {
        const auto d = f.date(c.text);
        if (!c.utc) {
            EXPECT_FALSE(d) << c.text;
            continue;
        }
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->toUTC().toString(Qt::ISODate), c.utc);
    }
    const QDateTime t = QDateTime::fromString("2023-01-02T03:04:05Z", Qt::ISODate);
    const QString text = f.string(t);
    EXPECT_TRUE(text.endsWith('Z') || text.contains(QRegularExpression("[+-]\\d\\d:\\d\\d$"))) << text.toStdString();
    // QDateTime equality compares the moment, so the text may carry another offset than t.
    EXPECT_EQ(f.date(text), t);
}

// The operations of one action: its dependency tree in post-order, the
// action, then the completion operation; and what a missing provider does.
TEST(ActionQueues, BuildsPostOrderAndReportsTheOutcome) {
    QTemporaryDir dir;
    Harness h(dir.path());

    class WithDeps : public FixedAction {
    public:
        using FixedAction::FixedAction;
        std::vector<ActionPtr> deps;
        std::vector<ActionPtr> createDependencies() override { return deps; }
    };
    auto c = std::make_shared<WithDeps>(R::success);
    auto b = std::make_shared<WithDeps>(R::success);
    b->deps = {c};
    auto d = std::make_shared<WithDeps>(R::success);
    d->deps = {c};  // shared with b: listed once
    auto a = std::make_shared<WithDeps>(R::none);
    // b and d both depend on c, and a on b and d. Post-order puts dependencies first and drops the
    // repeat: c, b, d, a.
    a->deps = {b, d};

    std::atomic<int> reported{-1};
    auto ops = h.queues->createOpsForAction(a, [&](RunResult r) { reported = static_cast<int>(r); });
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0], c);
    EXPECT_EQ(ops[1], b);
    EXPECT_EQ(ops[2], d);
    EXPECT_EQ(ops[3], a);
    EXPECT_EQ(ops[4]->dependencies(), std::vector<platform::OperationPtr>{a});
    EXPECT_EQ(b->dependencies(), std::vector<platform::OperationPtr>{c});
    EXPECT_EQ(d->dependencies(), std::vector<platform::OperationPtr>{c});
    h.queues->runOps(ops);
    ASSERT_TRUE(spinUntil([&] { return reported.load() >= 0; }));
    EXPECT_EQ(reported.load(), static_cast<int>(RunResult::executedWithFailureIsFinal));  // "none" counts as final
    // The dependencies succeeded, so a did run; the reported outcome comes from its result, not
    // from whether it ran.
    EXPECT_EQ(a->runs.load(), 1);
    EXPECT_EQ(c->runs.load(), 1);

    h.queues->setDelegate({});
    auto lone = std::make_shared<FixedAction>(R::success);
    std::atomic<bool> called{false};
    auto loneOps = h.queues->createOpsForAction(lone, [&](RunResult) { called = true; });
    ASSERT_EQ(loneOps.size(), 2u);
    h.queues->runOps(loneOps);
    // The completion waits on the lone action, which no queue holds: an
    // operation added after it runs while both stay untouched.
    auto later = platform::BlockOperation::make([] {});
    h.queues->completionBlockQueue()->addOperation(later);
    // Adding to the same queue afterwards and waiting for it shows the queue had its chance to run
    // the completion, with no fixed sleep.
    ASSERT_TRUE(spinUntil([&] { return later->isFinished(); }));
    EXPECT_FALSE(loneOps.back()->isFinished());
    EXPECT_EQ(lone->runs.load(), 0);
    EXPECT_FALSE(called.load());
}
