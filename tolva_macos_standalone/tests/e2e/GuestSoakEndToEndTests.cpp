// A day at an event, shortened: the whole program on a display (Xvfb) with
// the seed and the backend service on loopback, guests one after another
// through each capture type the event offers (photo, GIF, boomerang, slow
// motion, video), each sending itself by e-mail. After each guest, back on
// the home screen with the guest's sends done, the program's resident memory
// and its processor use over an idle stretch are measured. The resident
// memory after the last guest may exceed that after the first by 100 MB at
// most, and no idle stretch may use more than a tenth of a core.
//
// TOLVA_SOAK_GUESTS sets the number of guests (30 unless set) and
// TOLVA_SOAK_IDLE_MS the idle stretch (3000 unless set); the figures of each
// guest are printed as a table row.
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/guest/KeyTestSupport.h"
#include "testsupport/ProcessMemory.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <ctime>

using namespace tolva;
using namespace tolva::e2e;

namespace {

// The event offers every capture type a guest records with the synthetic
// camera, short recordings, uploads and e-mail sharing, no take-more card.
QString soakSeed(const QTemporaryDir& dir) {
    return writeSeed(dir, seedWithEvent([](QJsonObject& data) {
        data.insert("settings", QJsonObject{{"captureTypes", QJsonArray{"photo", "gif", "boomerang", "slowmo", "video"}},
                                            {"countdownTimer", 1},
                                            {"soundEnabled", true},
                                            {"actions", QJsonArray{"email"}},
                                            {"gifNumberOfFrames", 3},
                                            {"videoMaxDuration", 2},
                                            {"slowmoDuration", 1},
                                            {"takeMoreEnabled", false},
                                            {"brismereEnabled", true}});
    }));
}

// The capture buttons' names, in the order the guests take them.
const QStringList captureButtons{QStringLiteral("Photo"), QStringLiteral("GIF"), QStringLiteral("Boomerang"),
                                 QStringLiteral("Slowmo"), QStringLiteral("Video")};

// This process's processor time so far (all its threads), in seconds.
double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Idle {
    double residentMB = 0;
    double coreShare = 0;  // of one core, 0..1 per core
};

// The program left alone for `ms` in its main loop as it runs it (waiting
// for events, not polling): its processor use over that time and its
// resident memory at the end.
Idle measureIdle(int ms) {
    const double before = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {double(testsupport::processMemory("VmRSS:")) / (1024.0 * 1024.0), (processorSeconds() - before) / wall};
}

// One guest: the capture type behind `captureButton`, the looks, the share
// card, an e-mail address sent, then Done and the next guest's home screen.
void guestSendsByEmail(ProgramRun& run, const QString& captureButton) {
    ASSERT_NO_FATAL_FAILURE(run.takePhoto(captureButton));
    // A recording's review comes first where the preview offers one: it
    // looks good.
    CardContainerViewController* cards = run.preview->bottomCardContainer();
    const auto reviewCard = [&] { return qobject_cast<GuestExperienceReviewOnlyCard*>(cards->currentCard.data()); };
    ASSERT_TRUE(runUntil([&] {
        return cards->currentCard && (!reviewCard() || button(reviewCard()->view(), QStringLiteral("Looks good")));
    })) << "the preview shows no card";
    if (reviewCard()) button(reviewCard()->view(), QStringLiteral("Looks good"))->click();
    GuestExperienceActionsCardViewController* card = nullptr;
    ASSERT_NO_FATAL_FAILURE(goToShareCard(run, [](const std::function<bool()>& done) { return runUntil(done); }, card));
    const auto onCard = [&] { return card->view(); };
    QWidget* screen = run.guest->current->view();
    const auto entryField = [&]() -> QLineEdit* {
        const auto& state = card->state();
        return state && state->kind == GuestExperienceActionsCardViewController::State::Kind::userInput ? state->input.textfield.data()
                                                                                                         : nullptr;
    };
    const QString email = QStringLiteral("guest@example.com");
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Email")));
    ASSERT_TRUE(runUntil([&] { return entryField() && entryField()->isVisible(); }));
    keytest::keyClicks(entryField(), email);
    ASSERT_NO_FATAL_FAILURE(tap([&] { return screen; }, QStringLiteral("Send")));
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Confirm")));
    ASSERT_TRUE(runUntil([&] {
        auto* status = card->view()->findChild<QLabel*>(QStringLiteral("actionsStatus"));
        return status && status->text() == QStringLiteral("Email will be sent to %1!").arg(email);
    }));
    ASSERT_NO_FATAL_FAILURE(tap(onCard, QStringLiteral("Done")));
    ASSERT_TRUE(runUntil([&] {
        auto* home = shown<GuestExperienceHomeViewController>(run.guest->current);
        return home && home->appeared && !run.guest->isLoadingNext;
    }));
}

// A positive number from the environment, else `fallback`.
int fromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

}  // namespace

TEST(GuestSoakEndToEnd, MemoryAndIdleProcessorStayFlatFromGuestToGuest) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    QTemporaryDir seedDir;
    const QString seedFile = soakSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());

    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());
    const int idleMs = fromEnvironment("TOLVA_SOAK_IDLE_MS", 3000);
    const Idle home = measureIdle(idleMs);
    std::printf("soak: guest type resident-MB idle-core-%%\nsoak: 0 home %.1f %.1f\n", home.residentMB, 100 * home.coreShare);
    EXPECT_LT(home.coreShare, 0.10) << "the home screen before any guest";

    const int guests = fromEnvironment("TOLVA_SOAK_GUESTS", 30);
    std::optional<Idle> first;
    Idle last;
    for (int g = 1; g <= guests; ++g) {
        const QString type = captureButtons[(g - 1) % captureButtons.size()];
        ASSERT_NO_FATAL_FAILURE(guestSendsByEmail(run, type)) << "guest " << g << " (" << type.toStdString() << ")";
        // The guest's uploads and sends done: what is left running is idle.
        ASSERT_TRUE(runUntil([] { return actionsPending() == 0; })) << "guest " << g << ": " << actionsPending() << " left to send";
        last = measureIdle(idleMs);
        if (!first) first = last;
        std::printf("soak: %d %s %.1f %.1f\n", g, qPrintable(type), last.residentMB, 100 * last.coreShare);
        std::fflush(stdout);
        EXPECT_LT(last.coreShare, 0.10) << "idle after guest " << g << " (" << type.toStdString() << ")";
    }
    EXPECT_LE(last.residentMB - first->residentMB, 100.0)
        << "resident memory after guest 1: " << first->residentMB << " MB, after guest " << guests << ": " << last.residentMB << " MB";
}
