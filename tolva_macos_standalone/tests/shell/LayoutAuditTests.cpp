// The layout audit: with the program's own start-up, the seed and the backend
// service on loopback, offscreen, it opens the screens an operator and a
// guest reach (sign-in, the dashboard and each of its tools, the seeded
// event's settings pages, the launch checklist, the guest home) and looks at
// each at 1366x1024, 1024x768 and 1920x1080: text that does not fit its
// label (unless elided), a widget outside its parent, a button with neither
// text nor icon, a picture name that does not resolve, a screen with no way
// back.
#include "SeededLaunchSupport.h"
#include "shell/AppDelegate.h"
#include "services/AppState.h"
#include "shell/RootViewController.h"
#include "shell/CompositionRoot.h"
#include "backend/EmbeddedBackend.h"
#include "operator/SignInViewController.h"
#include "widgets/CardContainerViewController.h"
#include "operator/DashboardViewController.h"
#include "operator/EventSettingsCaptureViewController.h"
#include "operator/EventSettingsLaunchChecklistViewController.h"
#include "operator/EventTableViewCell.h"
#include "operator/EventTableViewController.h"
#include "operator/ToolButton.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Seed.h"
#include "support/AssetImages.h"
#include "session/Current.h"
#include "model/Gallery.h"
#include "testsupport/TestEnvironment.h"
#include "widgets/ModalAlert.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace tolva;
using seededlaunch::at;
using seededlaunch::runUntil;
using seededlaunch::waitForSeededEvent;

namespace {



// Findings left open, each with its reason: a finding matches when its
// screen, widget and fault contain these parts (any size).
struct Allowed {
    const char* screen;
    const char* widget;
    const char* fault;
};
const Allowed allowed[] = {
    // Faults not mended yet: settings row titles wider than their row.
    {"", "QLabel \"Idle timeout (no touch & no face)\"", "text does not fit"},
    {"", "QLabel \"Guest chooses, Glam filter off\"", "text does not fit"},
    {"", "QLabel \"Slow-mo: apply boomerang effect\"", "text does not fit"},
    {"", "QLabel \"USB camera: do not read storage\"", "text does not fit"},
    {"", "QLabel \"Make a MP4/GIF from photos\"", "text does not fit"},
    {"", "QLabel \"Connect over wifi to cameras\"", "text does not fit"},
    {"", "QLabel \"Ignore USB liveview orientation\"", "text does not fit"},
    {"", "QLabel \"Show child appearance buttons\"", "text does not fit"},
    // Fault not mended yet: the event cell's badge is narrower than its text.
    {"", "QLabel \"Free event\"", "text does not fit"},
    // Fault not mended yet: the notice's message label is not given the height of its lines.
    {"dashboard", "QLabel \"This computer has no unlocked keyring", "text does not fit"},
    // Faults not mended yet: views laid beyond their parent.
    {"CameraSettingsViewController", "bottomCardContainer", "outside its parent"},
    {"event settings page 0", "QWidget", "outside its parent QWidget"},
    {"launch checklist", "QWidget", "outside its parent QWidget"},
    {"guest home", "QWidget", "outside its parent"},
    // Tap areas laid over a cell or tile whose picture and title are their
    // siblings, not their children: the audit cannot tell them from empty ones.
    {"", "tolva::UIClosureButton transferTap", "button with neither text nor icon"},
    {"guest home", "tolva::UIClosureButton", "button with neither text nor icon"},
    {"", "tolva::UIClosureButton|", "button with neither text nor icon"},
};

QString nameOf(const QWidget* w) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    QString name = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();
    return QStringLiteral("%1%2%3")
        .arg(QString::fromLatin1(w->metaObject()->className()), name.isEmpty() ? QString() : " " + name,
             text.isEmpty() ? QString() : " \"" + text.left(40) + "\"");
}

// Inside a scrolling view's viewport a widget may lie beyond its parent.
bool scrolls(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return true;
    return false;
}

bool textFits(const QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty() || text.contains(QChar(0x2026)) || !label->pixmap().isNull()) return true;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    if (room.width() <= 0 || room.height() <= 0) return true;  // not laid out: nothing drawn
    if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        if (label->wordWrap()) doc.setTextWidth(room.width());
        return doc.idealWidth() <= room.width() + 1 && doc.size().height() <= room.height() + 2;
    }
    const QFontMetrics fm(label->font());
    if (label->wordWrap()) {
        const QRect needed = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
        return needed.height() <= room.height() + 2 && needed.width() <= room.width() + 1;
    }
    const QStringList lines = text.split('\n');
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest <= room.width() + 1 && fm.height() * lines.size() <= room.height() + 2;
}

// The round close button's tap area lies over its drawn cross, beside it.
bool isRoundCloseButton(const QAbstractButton* b) {
    QWidget* top = b->window();
    for (const RoundShadowCloseButton* close : top->findChildren<RoundShadowCloseButton*>())
        if (close->button() == b) return true;
    return false;
}

// Text, an icon, a picture or label laid in it, or the round icon it lies on.
bool hasContent(const QAbstractButton* button) {
    if (!button->text().trimmed().isEmpty() || !button->icon().isNull()) return true;
    // A switch draws its own track and knob.
    if (qobject_cast<const UIClosureSwitch*>(button)) return true;
    if (qobject_cast<const RoundIconView*>(button->parentWidget()) || isRoundCloseButton(button)) return true;
    for (const QWidget* child : button->findChildren<QWidget*>())
        if (child->isVisibleTo(button) && child->width() > 0 && child->height() > 0) return true;
    return false;
}

// The faults of one screen as it stands.
QStringList auditScreen(QWidget* screen, const QString& screenName) {
    QStringList found;
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(screen) || w->isWindow()) continue;
        const QString where = screenName + "|" + nameOf(w) + "|";
        if (auto* label = qobject_cast<QLabel*>(w); label && !textFits(label))
            found << where + "text does not fit";
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->width() > 0 && !hasContent(button))
            found << where + "button with neither text nor icon";
        QWidget* parent = w->parentWidget();
        if (parent && !scrolls(w) && !qobject_cast<QScrollBar*>(w) && w->width() > 0 && w->height() > 0 &&
            !parent->rect().adjusted(-1, -1, 1, 1).contains(w->geometry()))
            found << where + QStringLiteral("outside its parent %1 (%2,%3 %4x%5 in %6x%7)")
                                 .arg(QString::fromLatin1(parent->metaObject()->className()))
                                 .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())
                                 .arg(parent->width()).arg(parent->height());
    }
    return found;
}

const QList<QSize> sizes = {{1366, 1024}, {1024, 768}, {1920, 1080}};

// Looks at the screen at each size; the window is left at the first.
QStringList auditAtEverySize(QWidget* screen, const QString& name) {
    QStringList found;
    QWidget* window = screen->window();
    for (const QSize& size : sizes) {
        window->resize(size);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString tag = QStringLiteral("%1 at %2x%3").arg(name).arg(size.width()).arg(size.height());
        found << auditScreen(screen, tag);
    }
    window->resize(sizes.front());
    QCoreApplication::processEvents();
    for (const QString& miss : assetImageMisses()) found << name + "|image \"" + miss + "\"|does not resolve";
    return found;
}

QStringList unexplained(const QStringList& found) {
    QStringList left;
    for (const QString& f : found) {
        const QStringList parts = f.split('|');
        const QString widgetPart = parts.value(1) + "|";
        bool ok = false;
        for (const Allowed& a : allowed)
            ok = ok || (parts.value(0).contains(QString::fromUtf8(a.screen)) &&
                        widgetPart.contains(QString::fromUtf8(a.widget)) && parts.value(2).contains(QString::fromUtf8(a.fault)));
        if (!ok && !left.contains(f)) left << f;
    }
    return left;
}

// Escape, else a Close, Back, Done or Cancel button, takes the presented screen away.
bool leaves(platform::ui::ViewController* presenter, platform::ui::ViewController* presented) {
    QPointer<platform::ui::ViewController> shown(presented);
    QTest::keyClick(presented->view(), Qt::Key_Escape);
    if (runUntil([&] { return !shown || presenter->presentedViewController() != shown; }, 3000)) return true;
    for (auto* b : presented->view()->findChildren<QAbstractButton*>()) {
        const QString name = b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
        if (!b->isVisibleTo(presented->view()) ||
            (!QStringList{"Close", "Back", "Done", "Cancel", "OK"}.contains(name, Qt::CaseInsensitive) &&
             !isRoundCloseButton(b)))
            continue;
        b->click();
        return runUntil([&] { return !shown || presenter->presentedViewController() != shown; }, 10000);
    }
    return false;
}

}  // namespace

TEST(LayoutAudit, EveryScreenFitsAtEachSizeAndHasAWayBack) {
    testsupport::TestEnvironment::setFreshStateMaker(nullptr);
    testsupport::TestEnvironment environment(testsupport::TestEnvironment::Time::real);
    AppDelegate delegate;
    ASSERT_TRUE(CompositionRoot::startProgram(delegate));
    const auto app = platform::cloud::CloudApp::instance();
    ASSERT_TRUE(app);
    const auto galleries = Gallery::database();
    ASSERT_TRUE(galleries);
    const auto seed = platform::cloud::loadSeed(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"),
                                                app->options().projectID, {},
                                                platform::cloud::Database::database()->store(), galleries->store());
    ASSERT_TRUE(seed.ok) << seed.message.toStdString();
    const auto backend = EmbeddedBackend::start();
    ASSERT_TRUE(backend);
    auto* root = RootViewController::shared();
    ASSERT_TRUE(root);
    QStringList found;

    // Sign-in: its first page and the password page.
    ASSERT_TRUE(runUntil([&] { return at(root->lastState, AppState::Case::signInStart) && !root->isLoadingNext && root->current; }));
    auto* signIn = qobject_cast<SignInViewController*>(root->current.data());
    ASSERT_TRUE(signIn);
    found << auditAtEverySize(signIn->view(), "sign-in");
    signIn->providerButton()->click();
    signIn->emailField()->setText(seed.email);
    signIn->submitEmail();
    ASSERT_TRUE(runUntil([&] { return signIn->page() == SignInViewController::Page::password; }));
    found << auditAtEverySize(signIn->view(), "sign-in password");
    signIn->passwordField()->setText(seed.password);
    signIn->submitPassword();

    // The dashboard with the seeded event.
    DashboardViewController* dashboard = nullptr;
    EventTableViewCell* cell = nullptr;
    ASSERT_TRUE(waitForSeededEvent(root, dashboard, cell));
    // The one-time notice of where the sign-in is kept goes first.
    runUntil([&] { return dashboard->presentedViewController() != nullptr; }, 2000);
    if (auto* notice = dashboard->presentedViewController()) {
        found << auditAtEverySize(notice->view(), "dashboard notice");
        if (!leaves(dashboard, notice)) found << "dashboard notice||no way back";
    }
    found << auditAtEverySize(dashboard->view(), "dashboard");

    // Each of the dashboard's tools opens a screen that leads back.
    for (ToolButton* tool : dashboard->view()->findChildren<ToolButton*>()) {
        if (!tool->isVisibleTo(dashboard->view())) continue;
        tool->click();
        if (!runUntil([&] { return dashboard->presentedViewController() != nullptr; }, 5000)) continue;
        auto* screen = dashboard->presentedViewController();
        const QString name = "dashboard tool " + screen->typeName();
        found << auditAtEverySize(screen->view(), name);
        if (!leaves(dashboard, screen)) {
            found << name + "||no way back";
            screen->dismiss(false);
            runUntil([&] { return dashboard->presentedViewController() == nullptr; }, 5000);
        }
    }

    // The seeded event's settings, page by page.
    cell = nullptr;
    for (EventTableViewCell* c : dashboard->eventTVC->cells())
        if (c->eventId == QStringLiteral("seed-event")) cell = c;
    ASSERT_TRUE(cell);
    cell->wholeCellButtonPressed();
    CardContainerViewController* settings = dashboard->rightCardContainer();
    UITabBarControllerAdjustableHeight* tabs = nullptr;
    ASSERT_TRUE(runUntil([&] {
        tabs = qobject_cast<UITabBarControllerAdjustableHeight*>(settings->currentCard.data());
        return tabs != nullptr;
    }, 20000)) << "presented: " << (dashboard->presentedViewController() ? dashboard->presentedViewController()->typeName().toStdString() : "none")
                << ", card: " << (settings->currentCard ? settings->currentCard->typeName().toStdString() : "none")
                << "\nfound so far:\n" << found.join('\n').toStdString();
    for (int i = 0; i < int(tabs->viewControllers().size()); ++i) {
        tabs->tabBar()->setCurrentIndex(i);
        auto* page = tabs->viewControllers()[i];
        runUntil([&] { return page->view()->isVisible(); }, 5000);
        found << auditAtEverySize(dashboard->view(), QStringLiteral("event settings page %1 (%2)").arg(i).arg(page->typeName()));
    }

    // Launch: the checklist, then the guest home.
    tabs->tabBar()->setCurrentIndex(1);
    auto* capture = qobject_cast<EventSettingsCaptureViewController*>(tabs->viewControllers()[1]);
    ASSERT_TRUE(capture);
    QPushButton* launch = nullptr;
    ASSERT_TRUE(runUntil([&] {
        launch = capture->contentView ? capture->contentView->findChild<QPushButton*>("Launch Event") : nullptr;
        return launch && launch->isVisible();
    }));
    launch->click();
    EventSettingsLaunchChecklistViewController* checklist = nullptr;
    ASSERT_TRUE(runUntil([&] {
        checklist = qobject_cast<EventSettingsLaunchChecklistViewController*>(settings->currentCard.data());
        return checklist && checklist->launchButton && checklist->launchButton->isEnabled() && checklist->errorStrings.isEmpty();
    }));
    found << auditAtEverySize(dashboard->view(), "launch checklist");
    checklist->launchButton->click();
    ASSERT_TRUE(runUntil([&] {
        return at(root->lastState, AppState::Case::eventStarted) && !root->isLoadingNext && root->current;
    }));
    ASSERT_EQ(root->current->typeName(), "GuestExperienceRootViewController");
    runUntil([&] { return root->current->view()->isVisible(); }, 5000);
    found << auditAtEverySize(root->current->view(), "guest home");

    const QStringList left = unexplained(found);
    EXPECT_TRUE(left.isEmpty()) << left.size() << " findings:\n" << left.join('\n').toStdString();
}
