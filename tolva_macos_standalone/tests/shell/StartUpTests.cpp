// Starting the program: the window opens on its first screen, which is drawn
// (not blank), and the temporary folder of the program is emptied while the
// system's is left alone. The process keeps the main thread's larger buffers
// in its heap, whose first stretch is advised for huge pages.
#include "shell/AppDelegate.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/Animation.h"
#include "tests/support/QueueDrain.h"
#include "testsupport/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <cstdlib>
#include <optional>
#include <unistd.h>

using namespace tolva;

namespace {

// Distinct colours on a 4-pixel grid: a blank screen has one or two.
int colourCount(const QImage& shot) {
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
    return int(colours.size());
}

// Posted layout work has run and no animation moves.
bool settled() {
    return testdrain::drainMain() && testsupport::spinUntil([] { return platform::ui::runningAnimationCount() == 0; });
}

}  // namespace

TEST(StartUp, OpensTheWindowOnADrawnFirstScreen) {
    QDir().mkpath(platform::Folders::temporary());
    QFile leftover(platform::Folders::temporary() + "/leftover.jpg");
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    // A name of this run only: runs side by side share the system's folder.
    QTemporaryFile keep(QDir::tempPath() + "/tolva-startup-keep-XXXXXX.txt");
    ASSERT_TRUE(keep.open());
    keep.close();
    const QString systemTemp = keep.fileName();

    AppDelegate delegate;
    ASSERT_TRUE(delegate.didFinishLaunching());
    EXPECT_FALSE(QFile::exists(platform::Folders::temporary() + "/leftover.jpg"));
    EXPECT_TRUE(QFile::exists(systemTemp));
    QFile::remove(systemTemp);

    auto* root = delegate.window()->rootViewController();
    ASSERT_TRUE(root);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        auto* r = static_cast<RootViewController*>(root);
        return r->lastState && !r->isLoadingNext;
    }));
    // The first screen's own fades end and it is drawn.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return platform::ui::runningAnimationCount() == 0 && colourCount(delegate.window()->grab().toImage()) > 2;
    }));
    const QImage shot = delegate.window()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    shot.save(qEnvironmentVariable("TOLVA_TEST_HOME") + "/first-screen.png");
    if (qEnvironmentVariableIsSet("TOLVA_SCREENSHOT")) shot.save(qEnvironmentVariable("TOLVA_SCREENSHOT"));
    EXPECT_GT(colourCount(shot), 2) << "the first screen is blank";
}

#include "shell/ProgramStart.h"
#include <sys/stat.h>

// Folders an earlier version left open to other users are narrowed at start.
// The test environment starts as the program does (prepareProgramProcess).
TEST(StartUp, LargeBuffersComeFromTheHeapWhoseFirstStretchIsAdvisedForHugePages) {
    // A window-sized buffer lies below the break, not in a mapping of its own.
    void* volatile buffer = std::malloc(size_t(1366) * 1024 * 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_LT(static_cast<char*>(buffer), static_cast<char*>(sbrk(0)));
    std::free(buffer);

    QFile setting(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!setting.open(QIODevice::ReadOnly) || setting.readAll().contains("[never]"))
        GTEST_SKIP() << "this system offers no huge pages";
    // A heap mapping of at least 32 MB is eligible for them.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    ASSERT_TRUE(smaps.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    const uintptr_t brk = reinterpret_cast<uintptr_t>(sbrk(0));
    bool found = false;
    uintptr_t from = 0, to = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.isEmpty() && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QList<QByteArray> range = fields[0].split('-');
            from = range.value(0).toULongLong(nullptr, 16);
            to = range.value(1).toULongLong(nullptr, 16);
        } else if (line.startsWith("THPeligible:") && line.simplified().endsWith(" 1") && to <= brk &&
                   to - from >= (uintptr_t(32) << 20) && to > brk - (uintptr_t(512) << 20)) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(StartUp, TheProgramsFoldersAreMadePrivate) {
    const QStringList folders{platform::Folders::applicationSupport(), platform::Folders::caches(),
                              platform::Folders::config()};
    for (const QString& folder : folders) ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    makeProgramFoldersPrivate();
    for (const QString& folder : folders) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0) << qPrintable(folder);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << qPrintable(folder);
    }
}

// As root the web engine's sandbox cannot start: the program turns it off
// then, and only then, unless the environment already says.
TEST(StartUp, WebPagesRunAsRootWithoutTheSandbox) {
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const struct {
        bool root;
        std::optional<QByteArray> before;
        bool turnedOff;
        std::optional<QByteArray> after;
    } cases[] = {
        {false, std::nullopt, false, std::nullopt},
        {true, std::nullopt, true, QByteArray("1")},
        {true, QByteArray("0"), false, QByteArray("0")},
        {false, QByteArray("1"), false, QByteArray("1")},
    };
    for (const auto& c : cases) {
        if (c.before) qputenv("QTWEBENGINE_DISABLE_SANDBOX", *c.before);
        else qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        EXPECT_EQ(allowWebPagesAsRoot(c.root), c.turnedOff) << c.root;
        EXPECT_EQ(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"), c.after.has_value()) << c.root;
        if (c.after) {
            EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), *c.after);
        }
    }
    if (wasSet) qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    else qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
}

// Blocking screen and modal alert as a person sees them (saved beside the
// first screen for a look; the check is that they draw).
#include "shell/JailViewControllerPermissions.h"
#include "services/Permissions.h"
#include "widgets/ModalAlert.h"

TEST(StartUp, BlockingScreenAndAlertDraw) {
    JailViewControllerPermissions jail;
    jail.jail = AppJail::waitingForPermissions;
    jail.view()->resize(1024, 768);
    jail.view()->show();
    ASSERT_TRUE(settled());
    const QImage screen = jail.view()->grab().toImage();
    std::unique_ptr<ModalAlert> alert(ModalAlert::betaFeatureConfirm());
    alert->view()->resize(700, 600);
    alert->view()->show();
    ASSERT_TRUE(settled());
    const QImage sheet = alert->view()->grab().toImage();
    if (qEnvironmentVariableIsSet("TOLVA_SCREENSHOT")) {
        screen.save(qEnvironmentVariable("TOLVA_SCREENSHOT") + ".jail.png");
        sheet.save(qEnvironmentVariable("TOLVA_SCREENSHOT") + ".alert.png");
    }
    for (const QImage& shot : {screen, sheet}) EXPECT_GT(colourCount(shot), 2);
}
