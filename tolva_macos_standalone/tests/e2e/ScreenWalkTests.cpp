// Every screen as a person meets it, in the whole program on a display
// (Xvfb) of the size the run gives it (1024x768, 1366x1024, 1920x1080): the
// program starts on the seed with its service in-process; the operator signs
// in and opens the dashboard's tools, the account, the notifications, the
// log, the event's settings pages and what they open, the launch checklist;
// a guest goes from the home screen through the countdown, the preview's
// cards and the share card's ways to share; the operator opens the event
// menu, the camera settings and the gallery from it, leaves the event with
// its passcode and opens the sharing station. Each screen is opened with the
// program's own buttons and keys, checked (ScreenWalkSupport.h), kept as a
// screenshot in the build's test-results/screen-walk/<size>/ and left again.
// The run fails on any finding not in `knownFailures`, naming the screen
// and the size; a crash names the screen on stderr.
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/e2e/LoopbackPrinterSupport.h"
#include "tests/e2e/ScreenWalkSupport.h"

#include "guest/GalleryViewController.h"
#include "guest/GuestExperienceCaptureViewController.h"
#include "model/DeviceSettingsGlobal.h"
#include "operator/EventMenuViewController.h"
#include "operator/EventRehydrationViewController.h"
#include "operator/GlobalButton.h"
#include "operator/ShareStationPrelaunchViewController.h"
#include "operator/SharingStationRootViewController.h"
#include "operator/ToolButton.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/ui/AlertController.h"
#include "web/WKViewController.h"
#include "widgets/PickerScreen.h"
#include "widgets/UIClosureSlider.h"

#include <QInputMethod>
#include <QJsonArray>
#include <QTabBar>
#include <QTest>
#include <QWebEngineView>
#include <unistd.h>

using namespace tolva;
using namespace tolva::e2e;
using namespace tolva::e2e::walk;

namespace {

// The web engine shares GL contexts with the widgets: set before the
// application object exists. Its sandbox cannot run as root.
const bool shareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

// What the walk finds today: faults of the screens named with their cause
// (each entry goes once its fix has landed), and screens the walk does not
// reach yet. A "crash" entry keeps the walk from opening that screen at all
// (the process would end there).
const std::vector<KnownFailure> knownFailures{};

// The machine's cameras for the walk: the synthetic camera, and a second one
// (an ultra-wide) at each position, as a machine with two cameras has, so
// that the camera settings offer their device picker. Restored at the end.
struct TwoCameras {
    TwoCameras() {
        using namespace platform::capture;
        auto devices = std::make_shared<std::map<std::pair<QString, int>, CaptureDevicePtr>>();
        CaptureDeviceDiscovery::setVideoProvider([devices](const QString& type, DevicePosition position) -> CaptureDevicePtr {
            const bool wide = type == DeviceType::builtInWideAngleCamera || type == DeviceType::external;
            if (!wide && type != DeviceType::builtInUltraWideCamera) return nullptr;
            CaptureDevicePtr& device = (*devices)[{type, int(position)}];
            if (!device) device = SyntheticCamera::make(wide ? 1 : 2, SyntheticCamera::standardFormats(), type, position);
            return device;
        });
    }
    ~TwoCameras() { platform::capture::CaptureDeviceDiscovery::setVideoProvider({}); }
};

// Labels and buttons whose text a screen cuts on purpose.
const QList<AllowedClip> allowedClips = {
    {"*", "accountEmail", "the account's address is elided in the middle when long"},
};

bool knownCrash(const QString& screen, const QString& size) {
    for (const KnownFailure& k : knownFailures)
        if (k.matches(Finding{screen, size, QStringLiteral("crash"), {}})) return true;
    return false;
}

// Printed for finding the names of a screen's buttons when extending the walk.
void listButtons(const QString& screen, QWidget* in) {
    if (qEnvironmentVariableIntValue("TOLVA_WALK_LIST_BUTTONS") != 1) return;
    std::printf("[walk] buttons on %s: %s\n", qUtf8Printable(screen), qUtf8Printable(buttonsIn(in).join(QStringLiteral(" | "))));
    std::fflush(stdout);
}

// The seed's event offering photos and GIFs, a short countdown, the take-more
// card and every way to share, written into `dir`.
QString walkSeed(const QTemporaryDir& dir) {
    return writeSeed(dir, seedWithEvent([](QJsonObject& data) {
        data.insert("settings", QJsonObject{{"captureTypes", QJsonArray{"photo", "gif"}},
                                            {"countdownTimer", 3},
                                            {"takeMoreEnabled", true},
                                            {"actions", QJsonArray{"email", "sms", "qrCode", "print"}},
                                            {"gifNumberOfFrames", 3},
                                            {"brismereEnabled", true}});
    }));
}

class Walk {
public:
    Walk(ProgramRun& run, Walker& walker) : run(run), w(walker) {}

    QWidget* window() const { return w.window(); }

    // A tap on the button named `name` inside `in` (found within a bound).
    bool tapNamed(const std::function<QWidget*()>& in, const QString& name, int ms = 10000) {
        QWidget* b = nullptr;
        // Scrolled into view as a person scrolls to it.
        if (!testsupport::spinUntil([&] { return (b = findTappable(in(), name)) != nullptr; }, ms)) {
            std::printf("[walk] no button %s among: %s\n", qUtf8Printable(name), qUtf8Printable(buttonsIn(in()).join(" | ")));
            return false;
        }
        Walker::tapWidget(b);
        return true;
    }

    // Opens the screen behind the button `name` of `in`, checks it and goes back.
    void visitButton(const QString& screen, const std::function<QWidget*()>& in, const QString& name,
                     const std::function<void()>& inside = {}) {
        if (knownCrash(screen, size())) {
            std::printf("[walk] not opening %s at %s: a known crash\n", qUtf8Printable(screen), qUtf8Printable(size()));
            return;
        }
        if (!waitForTappable(in, name)) {
            w.find(screen, QStringLiteral("unreached"), QStringLiteral("no button \"%1\" among: %2").arg(name, buttonsIn(in()).join(" | ")));
            return;
        }
        // Found again at the tap, as the page may rebuild meanwhile.
        w.visit(screen, [&] { Walker::tapWidget(waitForTappable(in, name)); }, inside);
    }

    QString size() const {
        const QSize screen = window()->screen()->size();
        return QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    }

    // --- The operator's screens -------------------------------------------------

    void signInScreen() {
        ASSERT_TRUE(runUntil([&] {
            return at(run.root->lastState, AppState::Case::signInStart) && !run.root->isLoadingNext && run.root->current;
        }, 30000));
        w.settle();
        w.check(QStringLiteral("Sign-in"));
        listButtons("Sign-in", window());
    }

    void dashboard() {
        ASSERT_TRUE(runUntil([&] {
            run.dashboard = shown<DashboardViewController>(run.root->current);
            return run.dashboard && run.dashboard->eventTVC && !run.root->isLoadingNext && seedCell();
        }, 60000)) << "no dashboard with the seeded event";
        w.settle();
        // A notice over the dashboard on its first showing (where the sign-in is kept).
        if (auto* notice = run.dashboard->presentedViewController()) {
            Shown withNotice = w.shown();
            w.check(QStringLiteral("Dashboard notice"), notice);
            Shown without = withNotice;
            without.path.removeLast();
            without.screens.removeLast();
            w.goBack(QStringLiteral("Dashboard notice"), without, notice);
        }
        w.check(QStringLiteral("Dashboard and event list"));
        listButtons("Dashboard", window());
    }

    EventTableViewCell* seedCell() const {
        if (!run.dashboard || !run.dashboard->eventTVC) return nullptr;
        for (EventTableViewCell* c : run.dashboard->eventTVC->cells())
            if (c->eventId == QStringLiteral("seed-event") && c->isVisible()) return c;
        return nullptr;
    }

    void dashboardTools() {
        using Kind = ToolButton::Tool::Kind;
        const std::pair<Kind, QString> tools[] = {{Kind::camera, QStringLiteral("Camera settings")},
                                                  {Kind::audio, QStringLiteral("Audio tracks")},
                                                  {Kind::language, QStringLiteral("Guest text and language")},
                                                  {Kind::bluetooth, QStringLiteral("LED lights")}};
        for (const auto& entry : tools) {
            const Kind kind = entry.first;
            const QString screen = entry.second;
            // Looked up when tapped: the dashboard builds its tools anew.
            const auto tool = [&]() -> ToolButton* {
                ToolButton* found = nullptr;
                for (ToolButton* b : run.dashboard->view()->findChildren<ToolButton*>())
                    if (b->contents.tool.kind == kind && seen(b)) found = b;
                return found;
            };
            if (!tool()) {
                w.find(screen, QStringLiteral("unreached"), QStringLiteral("no tool button on the dashboard"));
                continue;
            }
            w.visit(screen, [&] { Walker::tapWidget(tool()); }, [&] {
                if (kind == Kind::camera) cameraSettingsPickers(screen);
                else listButtons(screen, window());
            });
        }
    }

    // The camera settings screen's pickers, each opened from its button.
    void cameraSettingsPickers(const QString& screen) {
        auto* settings = qobject_cast<platform::ui::ViewController*>(topPresented());
        listButtons(screen, settings ? settings->view() : window());
        const auto in = [this] {
            platform::ui::ViewController* top = topPresented();
            return top ? top->view() : nullptr;
        };
        // The setting tiles by their captions; the device switch by its name.
        visitButton(QStringLiteral("Shutter speed picker"), in, QStringLiteral("Shutter"),
                    [this] { listButtons(QStringLiteral("Shutter speed picker"), window()); });
        visitButton(QStringLiteral("Camera device picker"), in, QStringLiteral("switchCameraButton"), [this] { pickOtherCamera(); });
    }

    // On the device picker, a tap on the device not in use: the camera
    // becomes that device and the picker stays.
    void pickOtherCamera() {
        const QString screen = QStringLiteral("Camera device picker");
        listButtons(screen, window());
        auto* picker = qobject_cast<UIPickerBlockyViewController*>(topPresented());
        QListWidget* rows = picker && picker->picker ? picker->picker->column(0) : nullptr;
        const std::shared_ptr<AppleCamera> before = Current::camera();
        if (!rows || rows->count() < 2 || !before) {
            w.find(screen, QStringLiteral("pick"), QStringLiteral("no two devices to pick from"));
            return;
        }
        const QString inUse = before->device()->deviceType();
        QListWidgetItem* other = nullptr;
        for (int i = 0; i < rows->count() && !other; ++i)
            if (i != rows->currentRow()) other = rows->item(i);
        rows->scrollToItem(other);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(other).center());
        const bool changed = runUntil([&] {
            const std::shared_ptr<AppleCamera> now = Current::camera();
            return now && now->device()->deviceType() != inUse;
        }, 10000);
        if (!changed) w.find(screen, QStringLiteral("pick"), QStringLiteral("picking \"%1\" left the camera as it was").arg(other->text()));
        w.settle();
    }

    // The deepest screen presented over the root.
    platform::ui::ViewController* topPresented() const {
        platform::ui::ViewController* top = nullptr;
        for (platform::ui::ViewController* p = run.root->presentedViewController(); p; p = p->presentedViewController()) top = p;
        if (run.root->current)
            for (platform::ui::ViewController* p = run.root->current->presentedViewController(); p; p = p->presentedViewController()) top = p;
        return top;
    }

    void globalPages() {
        const std::pair<GlobalButton::Global, QString> pages[] = {{GlobalButton::Global::userProfile, QStringLiteral("Account")},
                                                                  {GlobalButton::Global::notifications, QStringLiteral("Notifications")}};
        for (const auto& page : pages) {
            const GlobalButton::Global type = page.first;
            const QString screen = page.second;
            // Looked up when tapped: the header is built anew as it reloads.
            const auto button = [&]() -> GlobalButton* {
                GlobalButton* found = nullptr;
                for (GlobalButton* b : run.dashboard->view()->findChildren<GlobalButton*>())
                    if (b->globalType == type && seen(b)) found = b;
                return found;
            };
            if (!button()) {
                w.find(screen, QStringLiteral("unreached"), QStringLiteral("no header button"));
                continue;
            }
            w.visit(screen, [&] { Walker::tapWidget(button()); }, [&] { listButtons(screen, window()); });
        }
        // The log: a long press on the help button.
        QPointer<GlobalButton> help;
        for (GlobalButton* b : run.dashboard->view()->findChildren<GlobalButton*>())
            if (b->globalType == GlobalButton::Global::help && seen(b)) help = b;
        if (!help) return w.find(QStringLiteral("Log"), QStringLiteral("unreached"), QStringLiteral("no help button"));
        w.visit(QStringLiteral("Log"), [&] {
            const Shown before = w.shown();
            QTest::mousePress(help, Qt::LeftButton, {}, help->rect().center());
            testsupport::spinUntil([&] { return !(w.shown() == before); }, 5000);
            if (help) QTest::mouseRelease(help, Qt::LeftButton, {}, help->rect().center());
        });
    }

    // The event's settings: the cell opens them in the right card; each tab
    // and what its buttons open.
    void eventSettings() {
        EventTableViewCell* cell = seedCell();
        if (!cell || !cell->wholeCellButton) return w.find(QStringLiteral("Event settings"), QStringLiteral("unreached"), QStringLiteral("no event cell"));
        QPointer<QAbstractButton> open(cell->wholeCellButton);
        w.visit(QStringLiteral("Event settings: Event"), [&] { Walker::tapWidget(open); }, [&] {
            UITabBarControllerAdjustableHeight* tabs = settingsTabs();
            if (!tabs) return;
            listButtons("Event settings: Event", tabs->view());
            eventPagePickers();
            for (int i = 1; i < tabs->tabBar()->count(); ++i) {
                const QString screen = QStringLiteral("Event settings: ") + tabs->tabBar()->tabText(i);
                const Shown before = w.shown();
                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
                if (!w.waitForChange(before)) {
                    w.find(screen, QStringLiteral("unreached"), QStringLiteral("its tab does not open"));
                    continue;
                }
                w.check(screen, tabs);
                listButtons(screen, tabs->view());
                if (i == 1) capturePagePickers();
                if (i == 2) actionsPagePickers();
            }
            // Back to the first tab, where the walk began.
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
            w.settle();
        });
    }

    UITabBarControllerAdjustableHeight* settingsTabs() const {
        auto* right = run.dashboard->rightCardContainer();
        return right ? qobject_cast<UITabBarControllerAdjustableHeight*>(right->currentCard.data()) : nullptr;
    }

    QWidget* settingsPage() const {
        UITabBarControllerAdjustableHeight* tabs = settingsTabs();
        return tabs ? tabs->view() : nullptr;
    }

    void eventPagePickers() {
        const auto in = [this] { return settingsPage(); };
        visitButton(QStringLiteral("Notes prompt"), in, QStringLiteral("Notes"));
        // The text prompts as a person fills them: a tap on the field brings
        // up the on-screen keyboard.
        for (const auto& [name, screen] : {std::pair{QStringLiteral("Capture message - line 1"), QStringLiteral("Capture message prompt")},
                                           std::pair{QStringLiteral("Passcode to exit events"), QStringLiteral("Exit passcode prompt")}})
            visitButton(screen, in, name, [this, screen = screen] { focusPromptField(screen); });
        // The event's tool cards: templates, attract screen, sticker set.
        using Kind = ToolButton::Tool::Kind;
        for (const auto& entry : {std::pair{Kind::templates, QStringLiteral("Templates chooser")},
                                  std::pair{Kind::attract, QStringLiteral("Attract screen chooser")},
                                  std::pair{Kind::stickerSet, QStringLiteral("Sticker set chooser")}}) {
            const Kind kind = entry.first;
            const QString screen = entry.second;
            // Found again at the tap: the page rebuilds its tool buttons
            // when the event's data arrives.
            const auto toolButton = [&]() -> ToolButton* {
                if (QWidget* page = settingsPage())
                    for (ToolButton* b : page->findChildren<ToolButton*>())
                        if (b->contents.tool.kind == kind && b->isVisibleTo(page)) return b;
                return nullptr;
            };
            if (!testsupport::spinUntil([&] { return toolButton() != nullptr; }, 15000)) {
                w.find(screen, QStringLiteral("unreached"), QStringLiteral("no tool button on the event page"));
                continue;
            }
            w.visit(screen, [&] {
                testsupport::spinUntil([&] { return toolButton() != nullptr; }, 15000);
                Walker::tapWidget(scrollIntoView(toolButton()));
            });
        }
    }

    // A tap on the open prompt's field: the on-screen keyboard comes up
    // and the prompt is checked with it.
    void focusPromptField(const QString& screen) {
        platform::ui::AlertController* alert = nullptr;
        for (auto* a : run.root->findChildren<platform::ui::AlertController*>())
            if (!a->answered() && a->isViewLoaded() && a->view()->isVisible() && !a->textFields().isEmpty()) alert = a;
        if (!alert) return w.find(screen, QStringLiteral("unreached"), QStringLiteral("no prompt with a field"));
        QPointer<QLineEdit> field = alert->textFields().first();
        // The kiosk's window has the keyboard, as a window manager gives it
        // the one window on the screen.
        window()->activateWindow();
        (void)QTest::qWaitForWindowActive(window(), 5000);
        Walker::tapWidget(field);
        setCrashScreen(screen + QStringLiteral(" with keyboard"), size());
        if (!keyboardUpFor(field)) {
            QInputMethod* keyboard = QGuiApplication::inputMethod();
            return w.find(screen, QStringLiteral("keyboard"),
                          QStringLiteral("a tap on its field brings up no on-screen keyboard (field focused: %1, keyboard shown: %2)")
                              .arg(field && field->hasFocus() ? "yes" : "no", keyboard->isVisible() ? "yes" : "no"));
        }
        w.settle();
        w.check(screen + QStringLiteral(" with keyboard"), alert);
    }

    // The on-screen keyboard up for `field`, which has the focus.
    static bool keyboardUpFor(const QPointer<QLineEdit>& field) {
        QInputMethod* keyboard = QGuiApplication::inputMethod();
        return testsupport::spinUntil([&] {
            return field && field->hasFocus() && keyboard->isVisible() && !keyboard->keyboardRectangle().isEmpty();
        }, 10000);
    }

    void capturePagePickers() {}

    void actionsPagePickers() {
        const auto in = [this] { return settingsPage(); };
        visitButton(QStringLiteral("Gallery web page"), in, QStringLiteral("viewGallery"));
    }

    // The launch checklist from the capture page's Launch Event.
    void launchChecklist(EventSettingsLaunchChecklistViewController*& checklist) {
        EventTableViewCell* cell = seedCell();
        ASSERT_TRUE(cell);
        // Leaving an event opens its settings by themselves.
        if (!settingsTabs()) {
            const Shown before = w.shown();
            Walker::tapWidget(cell->wholeCellButton);
            ASSERT_TRUE(w.waitForChange(before)) << "the event's settings did not open";
        }
        UITabBarControllerAdjustableHeight* tabs = settingsTabs();
        ASSERT_TRUE(tabs);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        ASSERT_TRUE(w.settle());
        const Shown capture = w.shown();
        ASSERT_TRUE(tapNamed([this] { return settingsPage(); }, QStringLiteral("Launch Event")));
        ASSERT_TRUE(w.waitForChange(capture));
        ASSERT_TRUE(runUntil([&] {
            checklist = shown<EventSettingsLaunchChecklistViewController>(run.dashboard->rightCardContainer()->currentCard);
            return checklist && checklist->launchButton && checklist->launchButton->isEnabled() && checklist->errorStrings.isEmpty();
        }, 30000)) << (checklist ? checklist->errorStrings.join(" | ").toStdString() : "no checklist");
        w.settle();
        w.check(QStringLiteral("Launch checklist"), checklist);
        listButtons("Launch checklist", checklist->view());
    }

    // --- The guest's screens ----------------------------------------------------

    void guestScreens() {
        using HomeState = GuestExperienceHomeViewController::State;
        ASSERT_TRUE(runUntil([&] {
            run.guest = shown<GuestExperienceRootViewController>(run.root->current);
            run.home = run.guest ? shown<GuestExperienceHomeViewController>(run.guest->current) : nullptr;
            return run.home && !run.guest->isLoadingNext && run.home->appeared;
        }, 60000)) << "no guest home";
        // The launch check over the home screen.
        EventRehydrationViewController* check = nullptr;
        ASSERT_TRUE(runUntil([&] {
            check = qobject_cast<EventRehydrationViewController*>(run.home->presentedViewController());
            return check && findButton(check->view(), "OK");
        }, 30000)) << "no launch check";
        w.settle();
        w.check(QStringLiteral("Launch check"), check);
        const Shown withCheck = w.shown();
        // Its checks may run again as the event's records come in: a tap on
        // the OK shown at that moment.
        QPointer<EventRehydrationViewController> checkRef(check);
        ASSERT_TRUE(tapNamed([checkRef]() -> QWidget* { return checkRef ? checkRef->view() : nullptr; }, QStringLiteral("OK")));
        ASSERT_TRUE(w.waitForChange(withCheck, 30000)) << "OK on the launch check does nothing";
        ASSERT_TRUE(runUntil([&] { return run.home->state() != HomeState::cardChangingOrTemplateSelectionCardShowing; }, 10000));
        w.settle();
        if (run.home->state() == HomeState::cardClosed) {
            w.check(QStringLiteral("Attract screen"), run.home);
            Walker::tapWidget(run.home->view());
            ASSERT_TRUE(runUntil([&] { return run.home->state() != HomeState::cardClosed; }, 10000)) << "a tap does not wake the home screen";
            w.settle();
        }
        const auto card = [&]() -> QWidget* {
            platform::ui::ViewController* c = run.home->bottomCardContainer()->currentCard;
            return c && c->isViewLoaded() ? c->view() : nullptr;
        };
        ASSERT_TRUE(runUntil([&] { return findButton(card(), "Photo") != nullptr; }, 10000)) << buttonsIn(card()).join(" | ").toStdString();
        w.check(QStringLiteral("Guest home: capture types"), run.home);
        listButtons("Guest home", window());
        Walker::tapWidget(findButton(card(), "Photo"));
        ASSERT_TRUE(runUntil([&] {
            return run.home->state() == HomeState::showingButton && run.home->shutterButton && seen(run.home->shutterButton) &&
                   run.home->shutterButton->isEnabled();
        }, 10000));
        w.settle();
        w.check(QStringLiteral("Guest home: ready to start"), run.home);
        Walker::tapWidget(run.home->shutterButton);
        GuestExperienceCaptureViewController* capture = nullptr;
        ASSERT_TRUE(runUntil([&] {
            capture = run.guest->state == GuestExperienceRootViewController::GuestState::capture()
                          ? qobject_cast<GuestExperienceCaptureViewController*>(run.guest->current)
                          : nullptr;
            return capture && capture->countdownsStarted() == 1 && capture->digitsLabel() && seen(capture->digitsLabel());
        }, 15000)) << "no countdown";
        // The countdown runs on: checked as it stands.
        w.check(QStringLiteral("Countdown"), capture);
        previewCards();
    }

    // From the preview on: the looks, stickers and take-more cards, the
    // share card and each way to share.
    void previewCards() {
        ASSERT_TRUE(runUntil([&] {
            run.preview = run.guest->state == GuestExperienceRootViewController::GuestState::preview() && !run.guest->isLoadingNext
                              ? qobject_cast<GuestExperiencePreviewViewController*>(run.guest->current)
                              : nullptr;
            return run.preview && run.preview->bottomCardContainer()->currentCard;
        }, 60000)) << "no preview";
        CardContainerViewController* cards = run.preview->bottomCardContainer();
        const auto cardView = [cards]() -> QWidget* {
            return cards->currentCard && cards->currentCard->isViewLoaded() ? cards->currentCard->view() : nullptr;
        };
        // Each card of the preview in turn, until the actions screen: its
        // screen checked, then its button onwards.
        QStringList seenCards;
        ASSERT_TRUE(runUntil([&] {
            if (shown<GuestExperienceActionsViewController>(run.guest->current) && !run.guest->isLoadingNext) return true;
            if (run.guest->isLoadingNext || platform::ui::runningFiniteAnimationCount()) return false;
            QWidget* view = cardView();
            if (!view) return false;
            const QString name = cards->currentCard->typeName();
            for (const QString& onwards : {QStringLiteral("Choose"), QStringLiteral("Next"), QStringLiteral("Get my photo")})
                if (QAbstractButton* b = findButton(view, onwards)) {
                    if (!seenCards.contains(name)) {
                        seenCards << name;
                        w.settle(3000);
                        w.check(QStringLiteral("Preview: ") + name, cards->currentCard);
                        listButtons(name, view);
                    }
                    if ((b = findButton(cardView(), onwards))) Walker::tapWidget(b);
                    return false;
                }
            return false;
        }, 60000)) << "no actions screen; cards seen: " << seenCards.join(", ").toStdString();
        auto* actions = shown<GuestExperienceActionsViewController>(run.guest->current);
        CardContainerViewController* actionCards = actions->bottomCardContainer();
        const auto actionCard = [actionCards]() -> QWidget* {
            return actionCards->currentCard && actionCards->currentCard->isViewLoaded() ? actionCards->currentCard->view() : nullptr;
        };
        // The take-more card first where the event has one.
        ASSERT_TRUE(runUntil([&] {
            return !run.guest->isLoadingNext && (qobject_cast<GuestExperienceTakeMoreCardViewController*>(actionCards->currentCard.data()) ||
                                                 qobject_cast<GuestExperienceActionsCardViewController*>(actionCards->currentCard.data()));
        }, 30000));
        if (auto* more = qobject_cast<GuestExperienceTakeMoreCardViewController*>(actionCards->currentCard.data())) {
            ASSERT_TRUE(runUntil([&] { return more->doneButton() && seen(more->doneButton()) && more->doneButton()->isEnabled(); }, 10000));
            w.settle();
            w.check(QStringLiteral("Take more"), more);
            listButtons("Take more", more->view());
            // Print, offered here while the guest may take more.
            QPointer<GuestExperienceTakeMoreCardViewController> moreRef(more);
            visitButton(QStringLiteral("Share: print"), [moreRef]() -> QWidget* { return moreRef ? moreRef->view() : nullptr; },
                        QStringLiteral("Print"), [this] { listButtons("Share: print", window()); });
            ASSERT_TRUE(moreRef && actionCards->currentCard == more) << "the take-more card is gone after Print";
            Walker::tapWidget(more->doneButton());
        }
        GuestExperienceActionsCardViewController* share = nullptr;
        ASSERT_TRUE(runUntil([&] {
            share = qobject_cast<GuestExperienceActionsCardViewController*>(actionCards->currentCard.data());
            return share && share->isViewLoaded() && share->state() &&
                   share->state()->kind == GuestExperienceActionsCardViewController::State::Kind::showingActions && !run.guest->isLoadingNext;
        }, 30000)) << "no share card";
        w.settle();
        w.check(QStringLiteral("Share card"), share);
        listButtons("Share card", actions->view());
        const auto in = [actions] { return actions->view(); };
        // The inputs last: a way back from them is what is checked.
        for (const auto& [name, screen] : {std::pair{QStringLiteral("QR Code"), QStringLiteral("Share: QR code")},
                                           std::pair{QStringLiteral("Email"), QStringLiteral("Share: e-mail")},
                                           std::pair{QStringLiteral("Text"), QStringLiteral("Share: text message")}})
            visitButton(screen, in, name, [this, shownScreen = screen] { listButtons(shownScreen, window()); });
        // The guest is done: the next guest's home.
        if (!findButton(actionCard(), QStringLiteral("Done"))) {
            w.find(QStringLiteral("Share card"), QStringLiteral("dead end"), QStringLiteral("no Done after the ways to share: ") + w.shown().text());
            return;
        }
        ASSERT_TRUE(tapNamed([&] { return actionCard(); }, QStringLiteral("Done")));
        ASSERT_TRUE(runUntil([&] {
            run.home = shown<GuestExperienceHomeViewController>(run.guest->current);
            return run.home && !run.guest->isLoadingNext && run.home->appeared;
        }, 30000));
        w.settle();
    }

    // --- The event menu, the gallery, leaving the event -----------------------------

    // The operator's long press on the guest screen.
    EventMenuViewController* openEventMenu() {
        LongPressRecognizer* press = nullptr;
        for (LongPressRecognizer* r : run.root->view()->findChildren<LongPressRecognizer*>())
            if (auto* v = qobject_cast<QWidget*>(r->parent()); v && v->isVisible() && r->isEnabled && r->minimumPressDuration >= 1.0) press = r;
        if (!press) return nullptr;
        auto* view = qobject_cast<QWidget*>(press->parent());
        QTest::mousePress(view, Qt::LeftButton, {}, view->rect().center());
        EventMenuViewController* menu = nullptr;
        runUntil([&] { return (menu = qobject_cast<EventMenuViewController*>(run.root->presentedViewController())) != nullptr; }, 10000);
        QTest::mouseRelease(view, Qt::LeftButton, {}, view->rect().center());
        w.settle();
        return menu;
    }

    void eventMenu() {
        // The menu's own way back first.
        const Shown guestHome = w.shown();
        w.visit(QStringLiteral("Event menu"), [&] { openEventMenu(); });
        EventMenuViewController* menu = openEventMenu();
        if (!menu) {
            w.find(QStringLiteral("Event menu"), QStringLiteral("unreached"), QStringLiteral("no event menu from ") + w.shown().text());
            return;
        }
        listButtons("Event menu", menu->view());
        // What the menu opens takes its place: leaving it returns to the
        // guest screen, and the menu is opened again for the next.
        QPointer<EventMenuViewController> shownMenu(menu);
        for (const auto& [name, screen] : {std::pair{QStringLiteral("Camera Settings"), QStringLiteral("Camera settings (event menu)")},
                                           std::pair{QStringLiteral("Gallery Cloud"), QStringLiteral("Gallery")}}) {
            if (!shownMenu) shownMenu = openEventMenu();
            if (!shownMenu || !findTappable(shownMenu->view(), name)) {
                w.find(screen, QStringLiteral("unreached"), QStringLiteral("no \"%1\" on the event menu").arg(name));
                continue;
            }
            const Shown withMenu = w.shown();
            Walker::tapWidget(findTappable(shownMenu->view(), name));
            if (!w.waitForChange(withMenu)) {
                w.find(screen, QStringLiteral("unreached"), QStringLiteral("nothing opened from the event menu"));
                continue;
            }
            platform::ui::ViewController* top = topPresented();
            w.check(screen, top);
            listButtons(screen, window());
            w.goBack(screen, guestHome, top);
        }
        menu = shownMenu ? shownMenu.data() : openEventMenu();
        ASSERT_TRUE(menu) << "no event menu from " << w.shown().text().toStdString();
        const auto in = [menu] { return menu->view(); };
        // The operator leaves with the event's exit passcode, set beforehand
        // (its prompt in the settings is a screen of its own above).
        ASSERT_TRUE(Current::deviceSettingsGlobal());
        DeviceSettingsGlobal global = *Current::deviceSettingsGlobal();
        global.exitEventPasscode = QStringLiteral("2468");
        Current::setDeviceSettingsGlobal(global);
        const Shown withMenu = w.shown();
        ASSERT_TRUE(tapNamed(in, QStringLiteral("Back to Event Settings")));
        platform::ui::AlertController* passcode = nullptr;
        ASSERT_TRUE(runUntil([&] {
            passcode = qobject_cast<platform::ui::AlertController*>(menu->presentedViewController());
            return passcode && !passcode->textFields().isEmpty();
        }, 10000)) << "no passcode prompt";
        w.settle();
        w.check(QStringLiteral("Leave event: passcode"), passcode);
        QLineEdit* field = passcode->textFields().first();
        Walker::tapWidget(field);
        QTest::keyClicks(field, QStringLiteral("2468"));
        w.settle();
        w.check(QStringLiteral("Leave event: passcode typed"), passcode);
        ASSERT_TRUE(tapNamed([passcode] { return passcode->view(); }, QStringLiteral("OK")));
        ASSERT_TRUE(runUntil([&] { return shown<DashboardViewController>(run.root->current) && !run.root->isLoadingNext; }, 30000))
            << "the passcode does not lead back to the dashboard; " << w.shown().text().toStdString();
        (void)withMenu;
    }

    // --- The sharing station --------------------------------------------------------

    void sharingStation() {
        ASSERT_NO_FATAL_FAILURE(dashboard());
        EventSettingsLaunchChecklistViewController* checklist = nullptr;
        ASSERT_NO_FATAL_FAILURE(launchChecklist(checklist));
        ASSERT_TRUE(checklist->segmentControl);
        // The segment for the station, as a person picks it.
        QAbstractButton* station = nullptr;
        for (QAbstractButton* b : checklist->segmentControl->findChildren<QAbstractButton*>())
            if (b != checklist->segmentControl->findChildren<QAbstractButton*>().first()) station = b;
        ASSERT_TRUE(station);
        Walker::tapWidget(station);
        ASSERT_TRUE(runUntil([&] { return checklist->launchButton->text() == QStringLiteral("Open Share Station"); }, 5000))
            << checklist->launchButton->text().toStdString();
        w.settle();
        w.check(QStringLiteral("Launch checklist: share station"), checklist);
        Walker::tapWidget(checklist->launchButton);
        ShareStationPrelaunchViewController* prelaunch = nullptr;
        ASSERT_TRUE(runUntil([&] {
            prelaunch = shown<ShareStationPrelaunchViewController>(run.root->current);
            return prelaunch && prelaunch->shareStationButton && seen(prelaunch->shareStationButton) && !run.root->isLoadingNext;
        }, 30000));
        w.settle();
        w.check(QStringLiteral("Share station pre-launch"), prelaunch);
        listButtons("Share station pre-launch", prelaunch->view());
        Walker::tapWidget(prelaunch->shareStationButton);
        SharingStationRootViewController* root = nullptr;
        ASSERT_TRUE(runUntil([&] {
            root = shown<SharingStationRootViewController>(run.root->current);
            return root && root->webPage && !run.root->isLoadingNext;
        }, 30000));
        auto* page = qobject_cast<WKViewController*>(root->webPage.data());
        ASSERT_TRUE(page);
        ASSERT_TRUE(tapNamed([&] {
            auto* check = qobject_cast<EventRehydrationViewController*>(root->presentedViewController());
            return check ? check->view() : nullptr;
        }, QStringLiteral("OK"), 30000));
        ASSERT_TRUE(runUntil([&] { return page->webView()->title() == QStringLiteral("Gallery") && !root->presentedViewController(); }, 30000))
            << "title " << page->webView()->title().toStdString();
        // Its load ends (the cover over the page goes) within the station's request time-out.
        ASSERT_TRUE(runUntil([&] { return !page->cover(); }, int(SharingStationRootViewController::requestTimeoutSeconds * 1000)))
            << "the station's page did not finish loading";
        w.settle();
        w.check(QStringLiteral("Sharing station"), root);
    }

    ProgramRun& run;
    Walker& w;
};

}  // namespace

TEST(ScreenWalk, EveryScreenOpensFitsTheWindowAndLeadsBack) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    registerWebPageScreen();
    testsupport::IppEvePrinter printer(QStringLiteral("Booth"));
    const TwoCameras cameras;
    QTemporaryDir seedDir;
    const QString seedFile = walkSeed(seedDir);
    ASSERT_FALSE(seedFile.isEmpty());
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start(seedFile));
    QWidget* window = run.root->view()->window();
    const QSize screen = window->screen()->size();
    const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    Walker walker(run.root, size, QStringLiteral(TOLVA_RESULTS_DIR "/screen-walk/") + size, allowedClips);
    if (window->size() != screen)
        walker.find(QStringLiteral("Window"), QStringLiteral("window"),
                    QStringLiteral("%1x%2 on the display").arg(window->width()).arg(window->height()));
    // The share card changes in place to its e-mail and phone inputs.
    walker.detail = [&run]() -> QString {
        auto* guest = run.root ? shown<GuestExperienceRootViewController>(run.root->current) : nullptr;
        auto* actions = guest ? shown<GuestExperienceActionsViewController>(guest->current) : nullptr;
        auto* share = actions ? qobject_cast<GuestExperienceActionsCardViewController*>(actions->bottomCardContainer()->currentCard.data())
                              : nullptr;
        if (!share || !share->state() || !share->isViewLoaded()) return QString();
        // Its input (e-mail, phone number) shows a Send button.
        return QStringLiteral("share state %1%2").arg(int(share->state()->kind)).arg(findButton(actions->view(), "Send") ? " input" : "");
    };
    // A web page is at work while its covering spinner shows.
    walker.busy = [&run] {
        if (!run.root) return false;
        for (auto* page : run.root->findChildren<WKViewController*>())
            if (page->isViewLoaded() && page->view()->isVisible() && page->spinner() && page->spinner()->isVisible()) return true;
        return false;
    };
    Walk walk(run, walker);

    ASSERT_NO_FATAL_FAILURE(walk.signInScreen());
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    // A printer on loopback: the guest's share card offers Print.
    ASSERT_TRUE(printer.running()) << printer.failure().toStdString();
    ASSERT_NO_FATAL_FAILURE(useLoopbackPrinter(printer, QStringLiteral("Booth")));
    ASSERT_NO_FATAL_FAILURE(walk.dashboard());
    ASSERT_NO_FATAL_FAILURE(walk.dashboardTools());
    ASSERT_NO_FATAL_FAILURE(walk.globalPages());
    ASSERT_NO_FATAL_FAILURE(walk.eventSettings());
    EventSettingsLaunchChecklistViewController* checklist = nullptr;
    ASSERT_NO_FATAL_FAILURE(walk.launchChecklist(checklist));
    Walker::tapWidget(checklist->launchButton);
    ASSERT_NO_FATAL_FAILURE(walk.guestScreens());
    ASSERT_NO_FATAL_FAILURE(walk.eventMenu());
    if (shown<DashboardViewController>(run.root->current)) ASSERT_NO_FATAL_FAILURE(walk.sharingStation());
    else walker.find(QStringLiteral("Sharing station"), QStringLiteral("unreached"), QStringLiteral("the walk did not return to the dashboard"));

    // The findings: the known ones named, any other fails the run.
    std::printf("[walk] %lld screens at %s\n", qint64(walker.visited().size()), qUtf8Printable(size));
    for (const Finding& f : walker.findings()) {
        const KnownFailure* known = nullptr;
        for (const KnownFailure& k : knownFailures)
            if (k.matches(f)) known = &k;
        if (known) std::printf("[walk] known: %s (%s)\n", qUtf8Printable(f.text()), known->why);
        else ADD_FAILURE() << f.text().toStdString();
    }
    std::fflush(stdout);
}
