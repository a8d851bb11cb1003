// Starting the program: the window opens on its first screen, which is drawn
// (not blank), and the temporary folder of the program is emptied while the
// system's is left alone.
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
