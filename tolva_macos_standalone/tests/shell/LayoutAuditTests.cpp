// The layout audit: with the program's own start-up, the seed and the backend
// service on loopback, offscreen, it opens the screens an operator and a
// guest reach (sign-in, the dashboard and each of its tools, the seeded
// event's settings pages and their tools, the launch checklist, the event's
// summary, the guest home, the running event's menu and each screen it opens,
// and a guest's photo from the shutter screen through the review to the
// sharing card) and looks at each at 1366x1024, 1024x768 and 1920x1080: text
// that does not fit its label (unless elided, or under the card in front of
// its card), a widget outside its parent, a button with neither text nor
// icon, a picture name that does not resolve, a screen with no way back.
#include "SeededLaunchSupport.h"
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestViewHelpers.h"
#include "operator/EventMenuViewController.h"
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
#include "widgets/ContentCenteringScrollView.h"
#include "platform/ui/Animation.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/ViewEffects.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <vector>

using namespace tolva;
using seededlaunch::at;
using seededlaunch::runUntil;
using seededlaunch::waitForSeededEvent;
using e2e::shown;

namespace {



// Findings left open, each with the reason a screen's own design gives: a
// finding matches when its screen, widget and fault contain these parts (any
// size).
struct Allowed {
    const char* screen;
    const char* widget;
    const char* fault;
};
const std::vector<Allowed> allowed = {
    // The event menu's gallery heading is 20 points high for its 20-point
    // semibold text: a height the menu's design fixes.
    {"event menu", "QLabel \"Open Gallery\"", "text does not fit"},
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

// A centring strip's content may lie beyond the strip only when it is wider
// than the strip, and then never past its own start or end.
bool withinItsStrip(const QWidget* w) {
    auto* strip = qobject_cast<const ContentCenteringScrollView*>(w->parentWidget());
    if (!strip || strip->contentView() != w || w->width() <= strip->width()) return false;
    const int inset = int(strip->horizontalInset);
    return w->x() <= inset + 1 && w->x() + w->width() >= strip->width() - inset - 1;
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

// A label with text or a picture, a button with text or an icon, or a round
// icon, shown with a size.
bool drawsGlyph(const QWidget* w) {
    if (w->width() <= 0 || w->height() <= 0) return false;
    if (auto* label = qobject_cast<const QLabel*>(w))
        return !label->text().trimmed().isEmpty() || !label->pixmap().isNull();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return !b->text().trimmed().isEmpty() || !b->icon().isNull();
    return qobject_cast<const RoundIconView*>(w) != nullptr;
}

bool showsGlyphIn(const QWidget* root, const QWidget* within, const QRect& area) {
    const auto shows = [&](const QWidget* w) {
        return w->isVisibleTo(within) && drawsGlyph(w) &&
               QRect(w->mapTo(within, QPoint(0, 0)), w->size()).intersects(area);
    };
    if (shows(root)) return true;
    for (const QWidget* w : root->findChildren<QWidget*>())
        if (shows(w)) return true;
    return false;
}

// Text, an icon, a glyph laid in it, the round icon it lies on, or, for a
// clear tap area laid over or under a cell's or tile's content, the text or
// picture that shares its place.
bool hasContent(const QAbstractButton* button) {
    if (!button->text().trimmed().isEmpty() || !button->icon().isNull()) return true;
    // A switch draws its own track and knob.
    if (qobject_cast<const UIClosureSwitch*>(button)) return true;
    if (qobject_cast<const RoundIconView*>(button->parentWidget()) || isRoundCloseButton(button)) return true;
    // A shape its style draws: a filled disc or box inside a solid border.
    static const QRegularExpression border(QStringLiteral("border:\\s*[1-9][0-9]*px\\s+solid"));
    if (border.match(button->styleSheet()).hasMatch() && button->styleSheet().contains(QStringLiteral("background:")) &&
        !button->styleSheet().contains(QStringLiteral("background: transparent")))
        return true;
    for (const QWidget* child : button->findChildren<QWidget*>())
        if (child->isVisibleTo(button) && drawsGlyph(child)) return true;
    QWidget* parent = button->parentWidget();
    if (!parent) return false;
    for (QObject* sibling : parent->children()) {
        auto* w = qobject_cast<QWidget*>(sibling);
        if (w == button) continue;
        if (w && !w->isWindow() && showsGlyphIn(w, parent, button->geometry())) return true;
    }
    return false;
}

// Neither the view nor a view it lies in is faded out (a button waiting for
// its title is kept at alpha 0).
bool drawnIn(const QWidget* w, const QWidget* screen) {
    for (const QWidget* q = w; q && q != screen->parentWidget(); q = q->parentWidget())
        if (platform::ui::displayedAlpha(q) <= 0.0) return false;
    return true;
}

// A view of the card behind another that shows nothing past the card in
// front: only the behind card's edge shows there, and it does not scroll.
bool underTheCardInFront(const QWidget* w) {
    RootViewController* root = RootViewController::shared();
    if (!root) return false;
    for (const CardContainerViewController* c : root->findChildren<CardContainerViewController*>()) {
        if (!c->behindCard || !c->currentCard || !c->behindCard->isViewLoaded() || !c->currentCard->isViewLoaded()) continue;
        const QWidget* behind = c->behindCard->view();
        const QWidget* front = c->currentCard->view();
        if (w != behind && !behind->isAncestorOf(w)) continue;
        const QWidget* container = front->parentWidget();
        if (!container || !container->isAncestorOf(w)) continue;
        // The part of it its scroll views and its card let show.
        const QRect shown = w->visibleRegion().boundingRect();
        const QRect place(w->mapTo(container, shown.topLeft()), shown.size());
        if (shown.isEmpty() || front->geometry().contains(place)) return true;
    }
    return false;
}

// The faults of one screen as it stands.
QStringList auditScreen(QWidget* screen, const QString& screenName) {
    QStringList found;
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(screen) || w->isWindow()) continue;
        const QString where = screenName + "|" + nameOf(w) + "|";
        // Text under the card in front is not seen.
        if (auto* label = qobject_cast<QLabel*>(w); label && !underTheCardInFront(label) && !textFits(label))
            found << where + "text does not fit";
        if (auto* button = qobject_cast<QAbstractButton*>(w);
            button && button->width() > 0 && drawnIn(button, screen) && !hasContent(button))
            found << where + "button with neither text nor icon";
        QWidget* parent = w->parentWidget();
        // A pulse swells a view for a moment: its place is its model frame.
        const QRect place = hasAnimation(w, pulseAnimationKey) ? platform::ui::frame(w) : w->geometry();
        if (parent && !scrolls(w) && !withinItsStrip(w) && !qobject_cast<QScrollBar*>(w) && w->width() > 0 && w->height() > 0 &&
            !parent->rect().adjusted(-1, -1, 1, 1).contains(place))
            found << where + QStringLiteral("outside its parent %1 (%2,%3 %4x%5 in %6x%7)")
                                 .arg(QString::fromLatin1(parent->metaObject()->className()))
                                 .arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())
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
        // A screen still moving into place is measured where it comes to rest.
        runUntil([] { return platform::ui::runningAnimationCount() == 0; }, 2000);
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

// Escape, else a Close, Back, Done or Cancel button, makes `gone` true.
bool leavesBy(platform::ui::ViewController* screen, const std::function<bool()>& gone) {
    QTest::keyClick(screen->view(), Qt::Key_Escape);
    if (runUntil(gone, 3000)) return true;
    for (auto* b : screen->view()->findChildren<QAbstractButton*>()) {
        const QString name = b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
        if (!b->isVisibleTo(screen->view()) ||
            (!QStringList{"Close", "Back", "Done", "Cancel", "OK"}.contains(name, Qt::CaseInsensitive) &&
             !isRoundCloseButton(b)))
            continue;
        b->click();
        return runUntil(gone, 10000);
    }
    return false;
}

// The presented screen is taken away.
bool leaves(platform::ui::ViewController* presenter, platform::ui::ViewController* presented) {
    QPointer<platform::ui::ViewController> shown(presented);
    return leavesBy(presented, [&] { return !shown || presenter->presentedViewController() != shown; });
}

// A tool of an event's settings page: the chooser it lays over the settings
// card, or the screen it presents, and the way back from it.
QStringList auditSettingsTool(ToolButton* tool, CardContainerViewController* settings, DashboardViewController* dashboard) {
    QStringList found;
    platform::ui::ViewController* card = settings->currentCard;
    tool->click();
    platform::ui::ViewController* opened = nullptr;
    if (!runUntil([&] {
            if (settings->currentCard != card) opened = settings->currentCard;
            else opened = settings->presentedViewController();
            return opened && opened->isViewLoaded();
        }, 10000))
        return {QStringLiteral("settings tool %1||opens nothing").arg(tool->accessibleName())};
    const bool isCard = settings->currentCard == opened;
    const QString name = QStringLiteral("settings tool %1").arg(opened->typeName());
    found << auditAtEverySize(isCard ? dashboard->view() : opened->view(), name);
    const bool back = isCard ? leavesBy(opened, [&] { return settings->currentCard == card && platform::ui::runningAnimationCount() == 0; })
                             : leaves(settings, opened);
    if (!back) {
        found << name + "||no way back";
        if (isCard) settings->popCard();
        else opened->dismiss(false);
        runUntil([&] { return settings->currentCard == card && !settings->presentedViewController(); }, 5000);
    }
    return found;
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
        // Its tools (the camera's screen is the dashboard's, seen above).
        // A page may build its buttons anew on coming back: each is looked up again.
        const auto toolOf = [&](ToolButton::Tool::Kind kind) -> ToolButton* {
            for (ToolButton* tool : page->view()->findChildren<ToolButton*>())
                if (tool->isVisibleTo(page->view()) && tool->contents.tool.kind == kind) return tool;
            return nullptr;
        };
        QList<ToolButton::Tool::Kind> kinds;
        for (ToolButton* tool : page->view()->findChildren<ToolButton*>())
            if (tool->isVisibleTo(page->view()) && tool->contents.tool.kind != ToolButton::Tool::Kind::camera)
                kinds << tool->contents.tool.kind;
        for (ToolButton::Tool::Kind kind : kinds)
            if (ToolButton* tool = toolOf(kind)) found << auditSettingsTool(tool, settings, dashboard);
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
    auto* guest = qobject_cast<GuestExperienceRootViewController*>(root->current.data());
    ASSERT_TRUE(guest);
    // The event's summary over the guest home, once its checks have run: it
    // leads on to the guests with OK.
    GuestExperienceHomeViewController* home = nullptr;
    ASSERT_TRUE(runUntil([&] {
        home = shown<GuestExperienceHomeViewController>(guest->current);
        return home && !guest->isLoadingNext && home->appeared;
    }));
    runUntil([&] { return home->presentedViewController() != nullptr; }, 3000);
    if (platform::ui::ViewController* summary = home->presentedViewController()) {
        const auto okShown = [&] {
            for (auto* b : summary->view()->findChildren<QAbstractButton*>())
                if (b->accessibleName() == QStringLiteral("OK") && b->isVisibleTo(summary->view())) return true;
            return false;
        };
        EXPECT_TRUE(runUntil(okShown, 30000)) << "the event's summary never became ready";
        found << auditAtEverySize(summary->view(), "event summary " + summary->typeName());
        if (!leaves(home, summary)) found << "event summary||no way back";
    }
    found << auditAtEverySize(root->current->view(), "guest home");

    // The running event's menu (the long press on the guest home), and each
    // screen it opens, with its way back.
    // The press is off while the event's files are still being fetched.
    const auto openMenu = [&]() -> EventMenuViewController* {
        LongPressRecognizer* press = nullptr;
        runUntil([&] {
            for (auto* r : guest->view()->findChildren<LongPressRecognizer*>())
                if (r->isEnabled) press = r;
            return press != nullptr;
        }, 30000);
        if (!press) return nullptr;
        longPressedToLeaveGuestUX(press);
        EventMenuViewController* menu = nullptr;
        runUntil([&] {
            menu = qobject_cast<EventMenuViewController*>(root->presentedViewController());
            return menu && menu->isViewLoaded() && menu->view()->isVisible();
        }, 10000);
        return menu;
    };
    EventMenuViewController* menu = openMenu();
    ASSERT_TRUE(menu) << "the event menu did not open" << [&] {
        std::string d;
        for (platform::ui::ViewController* vc : {static_cast<platform::ui::ViewController*>(root), static_cast<platform::ui::ViewController*>(guest), guest->current.data()})
            d += " | " + (vc ? vc->typeName().toStdString() + " presents " + (vc->presentedViewController() ? vc->presentedViewController()->typeName().toStdString() : "none") : "null");
        for (auto* r : guest->view()->findChildren<LongPressRecognizer*>()) d += r->isEnabled ? " on" : " off";
        return d;
    }();
    found << auditAtEverySize(menu->view(), "event menu");
    QStringList entries;
    for (auto* b : menu->view()->findChildren<RoundedButton*>())
        if (b->isVisibleTo(menu->view()) && !b->accessibleName().isEmpty() && b != menu->exitButton.data())
            entries << b->accessibleName();
    if (!leaves(root, menu)) found << "event menu||no way back";
    for (const QString& entry : entries) {
        menu = openMenu();
        ASSERT_TRUE(menu) << "the event menu did not open again before " << entry.toStdString();
        RoundedButton* b = menu->button(entry);
        ASSERT_TRUE(b) << entry.toStdString();
        b->click();
        platform::ui::ViewController* screen = nullptr;
        if (!runUntil([&] {
                screen = root->presentedViewController();
                return screen && screen != menu && screen->isViewLoaded() && screen->view()->isVisible();
            }, 10000)) {
            found << "event menu " + entry + "||opens nothing";
            continue;
        }
        const QString name = "event menu " + entry + " " + screen->typeName();
        found << auditAtEverySize(screen->view(), name);
        if (!leaves(root, screen)) {
            found << name + "||no way back";
            screen->dismiss(false);
            runUntil([&] { return root->presentedViewController() == nullptr; }, 5000);
        }
    }

    // A guest's photo: the capture type's card, the shutter screen, the
    // capture screen as the countdown starts, the review of the stored photo,
    // then the take-more and sharing cards.
    using HomeState = GuestExperienceHomeViewController::State;
    ASSERT_TRUE(runUntil([&] {
        home = shown<GuestExperienceHomeViewController>(guest->current);
        return home && !guest->isLoadingNext && home->appeared && home->state() != HomeState::cardChangingOrTemplateSelectionCardShowing;
    }));
    if (home->state() == HomeState::cardClosed) {
        ASSERT_TRUE(home->tapShouldBegin());
        home->tapped();
    }
    UIClosureButton* start = nullptr;
    ASSERT_TRUE(runUntil([&] {
        platform::ui::ViewController* card = home->bottomCardContainer()->currentCard;
        start = card && card->isViewLoaded() ? e2e::ProgramRun::captureTypeButton(card->view(), {}) : nullptr;
        return start && start->isVisible() && start->isEnabled();
    }));
    start->click();
    ASSERT_TRUE(runUntil([&] {
        return home->state() == HomeState::showingButton && home->shutterButton && home->shutterButton->isVisible() &&
               home->shutterButton->isEnabled();
    }));
    found << auditAtEverySize(guest->view(), "guest shutter");
    home->shutterButton->click();
    ASSERT_TRUE(runUntil([&] { return guest->state == GuestExperienceRootViewController::GuestState::capture() && !guest->isLoadingNext; }));
    // The countdown runs on: the capture screen is looked at once, as it stands.
    if (QPointer<platform::ui::ViewController> capture = guest->current; capture && capture->isViewLoaded())
        found << auditScreen(capture->view(), "guest capture at 1366x1024");
    GuestExperiencePreviewViewController* preview = nullptr;
    ASSERT_TRUE(runUntil([&] {
        preview = guest->state == GuestExperienceRootViewController::GuestState::preview() && !guest->isLoadingNext
                      ? qobject_cast<GuestExperiencePreviewViewController*>(guest->current)
                      : nullptr;
        QWidget* picture = preview && preview->isViewLoaded() ? viewWithTag(preview->view(), 100) : nullptr;
        return picture && picture->isVisible() && platform::ui::displayedAlpha(picture) == 1.0;
    }, 60000)) << "state: " << guest->state.debugDescription().toStdString();
    found << auditAtEverySize(guest->view(), "guest review");

    guest->setState(GuestExperienceRootViewController::GuestState::actions({.canShowActions = true, .openedInGuestContext = true}),
                    false);
    GuestExperienceTakeMoreCardViewController* takeMore = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* actions = shown<GuestExperienceActionsViewController>(guest->current);
        takeMore = actions ? qobject_cast<GuestExperienceTakeMoreCardViewController*>(actions->bottomCardContainer()->currentCard)
                           : nullptr;
        return takeMore && takeMore->doneButton() && takeMore->doneButton()->isEnabled() && !guest->isLoadingNext;
    }));
    found << auditAtEverySize(guest->view(), "guest take more");
    takeMore->doneButton()->click();
    ASSERT_TRUE(runUntil([&] {
        auto* actions = shown<GuestExperienceActionsViewController>(guest->current);
        auto* card = actions ? qobject_cast<GuestExperienceActionsCardViewController*>(actions->bottomCardContainer()->currentCard)
                             : nullptr;
        return card && card->isViewLoaded() && card->view()->isVisible() && !guest->isLoadingNext;
    }));
    found << auditAtEverySize(guest->view(), "guest share");

    const QStringList left = unexplained(found);
    EXPECT_TRUE(left.isEmpty()) << left.size() << " findings:\n" << left.join('\n').toStdString();
}
