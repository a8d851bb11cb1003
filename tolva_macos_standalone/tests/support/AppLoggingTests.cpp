/*
 * Checks what WLog leaves in three places: standard output, debug-log.txt in the documents folder,
 * and the preview items of LoggingStreamHolder. The fixture turns the stored setting off and
 * resets the log before each of its tests, so a test that wants output turns logging on itself,
 * logs, and then reads the captured output or the file back. The later tests cover threads,
 * resets, file permissions and a second process that appends to the same file.
 */
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "support/LoggingBridge.h"
#include "support/LoggingStreamHolder.h"
#include "support/WLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace tolva;

namespace {

QString logPath() { return QDir(platform::Folders::documents()).filePath("debug-log.txt"); }

// Gives an empty list when the file can't be opened, so tests assert the size before they index.
// The split keeps the empty piece after a final line feed: "a\n" gives two entries, "a" and "".
QStringList fileLines() {
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n');
}

void setLogging(bool on) { platform::Defaults::standard().setValue(loggingEnabledKey, on); }

// Group 1 is the time with four fractional digits, group 2 the rest of the line including its
// first separator. A line of another form gives an empty group 2, which fails the comparisons
// below.
const QRegularExpression lineForm(
    R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4})(.*)$)");

// Each test starts with logging off, no open stream and no file.
class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        // The setting goes off before the reset, because a reset while logging is on starts a new
        // file with a line of its own.
        setLogging(false);
        resetLogging();
    }
    void TearDown() override { setLogging(false); }
};

TEST_F(Logging, WritesNothingWhileOff) {
    testing::internal::CaptureStdout();
    WLog("RootViewController viewWillAppear()");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(LoggingStreamHolder::shared().numberOfPreviewItems(), 0);
}

TEST_F(Logging, FirstLineStartsTheFileWithItsHeader) {
    setLogging(true);
    testing::internal::CaptureStdout();
    WLog("RootViewController viewWillAppear()");
    const QStringList out = QString::fromStdString(testing::internal::GetCapturedStdout()).split('\n');
    ASSERT_GE(out.size(), 3);
    EXPECT_EQ(out[0], "**** DEBUG LOGGING TO FILE ***** Creating/Opening debug-log.txt");
    EXPECT_TRUE(out[1].startsWith("BUILD=1, ")) << out[1].toStdString();
    EXPECT_TRUE(out[1].contains(QRegularExpression(R"( running .* on .+, mem=\d+ screen\.bounds=\d+\.\d+x\d+\.\d+$)")))
        << out[1].toStdString();
    const auto m = lineForm.match(out[2]);
    ASSERT_TRUE(m.hasMatch()) << out[2].toStdString();
    EXPECT_EQ(m.captured(2), " - Main - RootViewController viewWillAppear()");

    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 4);  // START, empty, the line, and the final line feed
    // The file header is the printed build line with START in front. The "****" line goes to
    // standard output alone.
    EXPECT_EQ(lines[0], "START " + out[1]);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], out[2]);
    EXPECT_EQ(lines[3], "");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(logPath()).constData(), &st), 0);
    // The mask keeps the group and other bits: mode 0600 gives 0, while 0644 would give 044.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the log is readable by its user only";
    EXPECT_EQ(LoggingStreamHolder::shared().numberOfPreviewItems(), 1);
    EXPECT_EQ(LoggingStreamHolder::shared().previewItem(0)->toLocalFile(), logPath());
}

TEST_F(Logging, ThreadLabelsAndSeparators) {
    setLogging(true);
    // The second argument replaces " - " on both sides of the thread label.
    WLog("from main", "|");
    // The join here and the sync below wait for their line to be written, so the four lines have
    // fixed places, 2 to 5.
    std::thread([] { WLog("from a bare thread"); }).join();
    auto queue = platform::DispatchQueue::serial("camera");
    queue->sync([] { WLog("from a queue"); });
    LoggingBridge bridge;
    // The method is called by name, so a mismatch shows only at run time. Then lines[5] would be
    // the empty piece after the last line feed, and its comparison below fails.
    QMetaObject::invokeMethod(&bridge, "log", Q_ARG(QString, "from the bridge"));

    const QStringList lines = fileLines();
    ASSERT_GE(lines.size(), 6);
    const auto rest = [&](int i) { return lineForm.match(lines[i]).captured(2); };
    EXPECT_EQ(rest(2), "|Main|from main");
    EXPECT_TRUE(QRegularExpression(R"(^ - \d+ - from a bare thread$)").match(rest(3)).hasMatch())
        << rest(3).toStdString();
    EXPECT_EQ(rest(4), " - camera - from a queue");
    EXPECT_EQ(rest(5), " - Main - from the bridge");
}

TEST_F(Logging, LinesFromManyThreadsNeverInterleave) {
    setLogging(true);
    constexpr int threads = 8, perThread = 80;
    // The long payload gives two writers more room to mix, and the fixed count of x in the pattern
    // shows any cut or merged line.
    const QString payload(200, QChar('x'));
    testing::internal::CaptureStdout();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) WLog(QString("worker %1 line %2 ").arg(t).arg(i) + payload);
        });
    for (auto& th : pool) th.join();
    const QStringList out = QString::fromStdString(testing::internal::GetCapturedStdout()).split('\n');

    const QRegularExpression whole(R"(^ - \d+ - worker \d line \d+ x{200}$)");
    // mid(2) drops the START line and the empty line of the file. The header lines in the output
    // are passed over by their prefixes in the loop.
    for (const QStringList& lines : {fileLines().mid(2), out}) {
        int count = 0;
        for (const QString& line : lines) {
            if (line.isEmpty() || line.startsWith("**** ") || line.startsWith("BUILD=")) continue;
            ++count;
            EXPECT_TRUE(whole.match(lineForm.match(line).captured(2)).hasMatch()) << line.toStdString();
        }
        // 8 threads of 80 lines make 640 in each place, so a lost line fails even if the others
        // are whole.
        EXPECT_EQ(count, threads * perThread);
    }
}

TEST_F(Logging, ResetLeavesAFreshFileOnlyWhileLoggingIsOn) {
    setLogging(true);
    WLog("before the reset");
    resetLogging();
    QStringList lines = fileLines();
    // The four pieces are the header, an empty line, the line of the reset itself and the end
    // after the last line feed. Nothing logged earlier remains.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("START BUILD="));
    EXPECT_TRUE(lines[2].endsWith(" - Main - Logging reset."));

    setLogging(false);
    resetLogging();
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(LoggingStreamHolder::shared().numberOfPreviewItems(), 0);
}

TEST_F(Logging, AnEarlierFileReadableByOthersIsMadePrivateOnOpen) {
    {
        QFile earlier(logPath());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("START BUILD=0\n\n");
    }
    const QByteArray native = QFile::encodeName(logPath());
    // The mode is set explicitly, so the umask of the test run has no say in it.
    ASSERT_EQ(::chmod(native.constData(), 0644), 0);
    const mode_t folderBefore = [] {
        struct stat st {};
        ::stat(QFile::encodeName(platform::Folders::documents()).constData(), &st);
        return st.st_mode;
    }();
    setLogging(true);
    WLog("after an earlier run");
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    // All nine permission bits are compared, so the owner must also keep read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fileLines().last() == "" && fileLines().at(fileLines().size() - 2).endsWith("after an earlier run"));
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(platform::Folders::documents()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode, folderBefore) << "the shared folder keeps its mode";
}

// Run as a child process by the test below only.
TEST(LoggingChild, DISABLED_LogsOneLineInANewProcess) {
    // A plain TEST is used because the fixture's SetUp would reset the file that the parent has
    // just written. The variable guards against a run that merely includes disabled tests.
    if (!qEnvironmentVariableIsSet("TOLVA_LOG_CHILD")) GTEST_SKIP() << "only run by ContinuesTheFileOfAnEarlierRun";
    ASSERT_EQ(LoggingStreamHolder::shared().numberOfPreviewItems(), 0) << "no item before this process opened the file";
    WLog("second run");
    ASSERT_EQ(LoggingStreamHolder::shared().numberOfPreviewItems(), 1);
}

TEST_F(Logging, ContinuesTheFileOfAnEarlierRun) {
    setLogging(true);
    WLog("first run");
    // The child never turns logging on itself. It depends on the stored setting, which must be
    // written out before it starts.
    platform::Defaults::standard().synchronize();
    const QStringList before = fileLines();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOLVA_LOG_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=LoggingChild.*"});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

    const QStringList lines = fileLines();
    // Here before has 4 pieces: header, empty, first line, end. The child adds two line feeds, its
    // CONTINUE line, two empty lines and its own line, which makes 10.
    ASSERT_EQ(lines.size(), before.size() + 6);
    // The last old piece is left out, since it is the empty end to which the child's text is
    // joined.
    EXPECT_EQ(lines.mid(0, before.size() - 1), before.mid(0, before.size() - 1));
    const int n = before.size() - 1;  // the old content ends with a line feed
    EXPECT_EQ(lines[n], "");
    EXPECT_EQ(lines[n + 1], "");
    EXPECT_TRUE(lines[n + 2].startsWith("CONTINUE BUILD=")) << lines[n + 2].toStdString();
    EXPECT_EQ(lines[n + 3], "");
    EXPECT_EQ(lines[n + 4], "");
    EXPECT_TRUE(lines[n + 5].endsWith(" - Main - second run")) << lines[n + 5].toStdString();
}

}  // namespace
