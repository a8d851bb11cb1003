// Crash safety with real processes: this binary, re-run as a child, stores
// actions and replays them; the test kills children with SIGKILL at several
// points of the replay and lets a last one finish over the same folders.
#include "ActionsTestSupport.h"
#include "testsupport/MainLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace actionstest;
using testsupport::spinUntil;

namespace {

const char* baseVar = "ACTIONS_CHILD_BASE";
const char* storeVar = "ACTIONS_CHILD_STORE";

QString runsFile(const QString& base) { return base + "/runs.txt"; }
QString storedFile(const QString& base) { return base + "/stored.txt"; }
QString childLog(const QString& base) { return base + "/child.log"; }

QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

std::unique_ptr<QProcess> startChild(const QString& base, int store, const char* test = "StoreAndReplay",
                                     QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    auto p = std::make_unique<QProcess>();
    env.insert(baseVar, base);
    env.insert(storeVar, QString::number(store));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(childLog(base), QIODevice::Append);
    p->start(QCoreApplication::applicationFilePath(),
             {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=ActionsChild.DISABLED_%1").arg(test)});
    return p;
}

}  // namespace

// The child: optionally stores actions while offline (listing their uuids),
// then goes online and replays until nothing is left.
TEST(ActionsChild, DISABLED_StoreAndReplay) {
    const QString base = qEnvironmentVariable(baseVar);
    ASSERT_FALSE(base.isEmpty());
    Harness h(base, 6, runsFile(base));
    const int store = qEnvironmentVariableIntValue(storeVar);
    QStringList uuids;
    for (int i = 0; i < store; ++i) {
        auto a = h.recording(i % 3 == 0 ? secondKind : firstKind, R::success, Need::internetRequiredOfflineable, 0.002);
        ASSERT_TRUE(h.serializer->saveActionData("media", a->uuid()));
        ASSERT_EQ(h.runAndWait(a).result(), RunResult::didNotExecutePending);
        uuids.append(a->uuidString());
    }
    if (store > 0) {  // appears whole: the parent acts on its existence
        QSaveFile f(storedFile(base));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(uuids.join('\n').toUtf8());
        ASSERT_TRUE(f.commit());
    }
    *h.online = true;
    h.processor->reachabilityChanged();
    ASSERT_TRUE(h.drain(110000));
}

TEST(ActionsCrash, KilledReplaysLoseNothingAndRepeatNothingRemoved) {
    QTemporaryDir dir;
    const QString base = dir.path();
    // New runs after which each child is killed; the last child finishes.
    const int killAfter[] = {0, 3, 1, 7, 4};
    for (size_t i = 0; i < std::size(killAfter); ++i) {
        const int before = static_cast<int>(readLines(runsFile(base)).size());
        auto child = startChild(base, i == 0 ? 30 : 0);
        ASSERT_TRUE(child->waitForStarted());
        const bool due = spinUntil(
            [&] {
                if (child->state() == QProcess::NotRunning) return true;
                if (!QFile::exists(storedFile(base))) return false;
                return readLines(runsFile(base)).size() >= before + killAfter[i];
            },
            60000);
        ASSERT_TRUE(due);
        // A child may have replayed everything and ended by itself: then
        // there is nothing to kill or wait for.
        if (child->state() == QProcess::NotRunning) continue;
        child->kill();  // SIGKILL
        // A killed child in an fsync dies only once the disk has answered:
        // under a loaded disk that takes seconds, so the bound only catches hangs.
        ASSERT_TRUE(child->waitForFinished(60000));
    }
    auto last = startChild(base, 0);
    // Replays fsync every step: under a loaded disk (the sanitizer build beside
    // other tests) this takes tens of seconds, so the bound only catches hangs.
    ASSERT_TRUE(last->waitForFinished(120000));
    ASSERT_EQ(last->exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(last->exitCode(), 0) << readLines(childLog(base)).join('\n').toStdString();

    const QStringList stored = readLines(storedFile(base));
    ASSERT_EQ(stored.size(), 30);
    QHash<QString, int> runs;
    QSet<QString> perProcess;
    int killedRuns = 0;
    for (const QString& line : readLines(runsFile(base))) {
        const QStringList parts = line.split(' ');
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        ++runs[parts[1]];
        // A run after the action's files were removed would find no archive.
        EXPECT_EQ(parts[2], "1") << "ran after removal: " << line.toStdString();
        EXPECT_FALSE(perProcess.contains(parts[0] + parts[1])) << "ran twice in one process: " << line.toStdString();
        perProcess.insert(parts[0] + parts[1]);
    }
    for (const QString& uuid : stored) {
        EXPECT_GE(runs.value(uuid), 1) << "never ran: " << uuid.toStdString();
        killedRuns += runs.value(uuid) - 1;
    }
    EXPECT_EQ(runs.size(), stored.size());
    // Only a run cut short by a kill may repeat: at most one batch per kill.
    EXPECT_LE(killedRuns, 6 * static_cast<int>(std::size(killAfter)));
    const QString actions = base + "/actions";
    EXPECT_TRUE(QDir(actions + "/archive").isEmpty());
    EXPECT_TRUE(QDir(actions + "/data").isEmpty());
    EXPECT_FALSE(QDir(actions + "/quarantine").exists());
}

QString payloadsFile(const QString& base) { return base + "/payloads.txt"; }

// The child: stores one action with its payload, writes a second payload
// whose action it never stores, tells the parent, and waits to be killed.
TEST(ActionsChild, DISABLED_PayloadThenKilled) {
    const QString base = qEnvironmentVariable(baseVar);
    Harness h(base);
    auto stored = h.recording(firstKind, R::success);
    ASSERT_TRUE(h.serializer->saveActionData("media", stored->uuid()));
    ASSERT_EQ(h.runAndWait(stored).result(), RunResult::didNotExecutePending);
    const QUuid orphan = QUuid::createUuid();
    ASSERT_TRUE(h.serializer->saveActionData("media", orphan));
    QSaveFile f(payloadsFile(base));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((stored->uuidString() + '\n' + uuidText(orphan)).toUtf8());
    ASSERT_TRUE(f.commit());
    spinUntil([] { return false; }, 60000);
}

// Set for the child that writes a payload as soon as it runs: within the
// same clock tick as the library's start reading, whose file time must not
// look older than that reading.
namespace {
const char* earlyVar = "ACTIONS_CHILD_EARLY_PAYLOAD";
const bool earlyPayloadWritten = [] {
    const QString base = qEnvironmentVariable(earlyVar);
    if (base.isEmpty()) return false;
    QFile early(base + "/actions/data/" + uuidText(QUuid::createUuid()));
    return early.open(QIODevice::WriteOnly);
}();
}  // namespace

// The child: has written a payload at once, writes another of its own, then
// starts the library.
TEST(ActionsChild, DISABLED_Start) {
    ASSERT_TRUE(earlyPayloadWritten);
    const QString base = qEnvironmentVariable(baseVar);
    QFile own(base + "/actions/data/" + uuidText(QUuid::createUuid()));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    Harness h(base);
}

TEST(ActionsCrash, PayloadOfAnActionNeverStoredIsRemovedAtTheNextStart) {
    QTemporaryDir dir;
    const QString base = dir.path();
    auto killed = startChild(base, 0, "PayloadThenKilled");
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(payloadsFile(base)) || killed->state() == QProcess::NotRunning; }, 20000));
    killed->kill();  // SIGKILL
    ASSERT_TRUE(killed->waitForFinished(60000));
    const QStringList payloads = readLines(payloadsFile(base));
    ASSERT_EQ(payloads.size(), 2) << readLines(childLog(base)).join('\n').toStdString();
    const QString data = base + "/actions/data/";
    ASSERT_TRUE(QFile::exists(data + payloads[1]));

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(earlyVar, base);
    auto next = startChild(base, 0, "Start", env);
    ASSERT_TRUE(next->waitForFinished(30000));
    ASSERT_EQ(next->exitCode(), 0) << readLines(childLog(base)).join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(data + payloads[1]));  // never stored: gone
    EXPECT_TRUE(QFile::exists(data + payloads[0]));   // its action is stored
    EXPECT_TRUE(QFile::exists(base + "/actions/archive/001|" + payloads[0]));
    EXPECT_EQ(QDir(data).entryList(QDir::Files).size(), 3);  // the new process's own two stay
}
