/*
 * Shows a card over the current screen while an event is checked, and lets the operator go on,
 * check again or leave the event. viewWillAppear shows a waiting state and calls
 * runChecksOnCurrentEvent; runChecks looks first for missing assets, then asks for the upload
 * token status, and reports through setState. Model updates and a finished download ask for
 * another check through scheduleRunChecks, which merges bursts into one. setState is the one place
 * that fills the card, and it rebuilds rows and buttons only when they would differ. "Settings"
 * leads through the passcode prompt to dismissAndReroute.
 */
#include "operator/EventRehydrationViewController.h"
#include "guest/TemplatesCollectionViewDelegate.h"
#include "guestsession/EventCoordinator.h"

#include "services/AppState.h"
#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/Presenter.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "assets/DownloadManager.h"
#include "guest/PreviewLoader.h"
#include "guest/GuestFlowSeams.h"
#include "backend/AccountSessionManager.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "model/Event.h"
#include "guestsession/EventLaunchProblem.h"
#include "model/Gallery.h"
#include "widgets/TransferProgressView.h"
#include "operator/UploadsPendingText.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/ScreenMetrics.h"
#include "operator/PrinterSetupView.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "support/WeakAsync.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QScrollArea>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;
bool isPad() { return ScreenMetrics::isPad(); }
double padOr(double pad, double other) { return isPad() ? pad : other; }

// Does not stop the checks from running: it only changes which buttons buttonRowOf offers, so that
// "OK" is there in every state. Absent global settings count as false.
bool skipChecks() {
    const auto global = Current::deviceSettingsGlobal();
    return global && global->skipEventRehydrationChecks;
}

// Read afresh on each call, so a change of the setting takes effect at the next state change or
// tap.
bool kioskMode() {
    const auto settings = Current::deviceSettings();
    return settings && settings->kioskMode;
}

QLabel* messageLabel(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white;"));
    return label;
}

// An empty widget rather than a layout spacer, so it is cleared through discard like the other
// children.
QWidget* spacer() { return new QWidget; }

QString pleaseWait() { return localizedString(QStringLiteral("Please wait while we check this event.")); }

// Holds the function that draws the template previews. makeTemplateGrid returns a reference to it,
// so it can be replaced; setState leaves the grid out when the function is empty or returns null.
struct TemplateGridSlot {
    EventRehydrationViewController::TemplateGridMaker maker = [](const std::vector<Template>& templates) -> QWidget* {
        return TemplatesCollectionViewDelegate::makeStoredPreviewGrid(templates);
    };
};

}  // namespace

// Used for the log and also as part of rowsKey, so the text must stay in it: two waiting states
// with different messages would otherwise share a key and the old message would remain on the
// card.
QString EventRehydrationViewController::State::description() const {
    switch (kind) {
    case Case::waiting: return QStringLiteral(".waiting(") + text + QLatin1Char(')');
    case Case::cannotLaunch: return QStringLiteral(".cannotLaunch(") + text + QLatin1Char(')');
    case Case::ready: return QStringLiteral("ready");
    }
    return {};
}

EventRehydrationViewController::TemplateGridMaker& EventRehydrationViewController::makeTemplateGrid() {
    return contextSlot<TemplateGridSlot>().maker;
}

EventRehydrationViewController::EventRehydrationViewController(QList<QPointer<LongPressRecognizer>> press,
                                                               std::function<void()> closeCard)
    : longPress(std::move(press)), closeHomeCard(std::move(closeCard)), dataRefreshed(platform::Clock::shared().now()) {}

// Finds tokens only when the card is destroyed while still shown, as viewWillDisappear empties the
// list.
EventRehydrationViewController::~EventRehydrationViewController() {
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Shows the card once for each change of event. With current "A" and nothing recorded it records
// "A" and presents; a second call for "A" returns at once, and a switch to "B" presents again. Two
// absent ids are equal too, so nothing is shown without an event at the start.
void EventRehydrationViewController::presentIfNeeded(platform::ui::ViewController* presenter,
                                                     QList<QPointer<LongPressRecognizer>> longPress,
                                                     std::function<void()> closeHomeCard) {
    if (!presenter) return;
    const std::optional<QString> current = Current::eventId();
    const std::optional<QString> checked = Current::rehydrationPromptedEventId();
    if (current == checked) return;
    // Recorded before presenting, so that another call made while the card is coming up does not
    // stack a second one.
    Current::setRehydrationPromptedEventId(current);
    auto* card = new EventRehydrationViewController(std::move(longPress), std::move(closeHomeCard));
    card->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
    card->modalInPresentation = true;
    presenter->present(card, false);
}

void EventRehydrationViewController::installSeams() {
    GuestFlowSeams& seams = GuestFlowSeams::shared();
    // This card gets no recognizers, so its loops over longPress have nothing to disable, enable
    // or delete.
    seams.makeEventRehydrationScreen = [](std::function<void()> closed) -> platform::ui::ViewController* {
        return new EventRehydrationViewController({}, std::move(closed));
    };
    seams.presentRehydrationIfNeeded = [](platform::ui::ViewController* presenter, QList<QPointer<LongPressRecognizer>> longPresses,
                                          std::function<void()> closeHomeCard) {
        presentIfNeeded(presenter, std::move(longPresses), std::move(closeHomeCard));
    };
    seams.loadSessionPreview = [](std::shared_ptr<GuestSession> session, QWidget* into, std::function<void(QWidget*)> completion) {
        // The home screen keeps the content view; the player and looper live with it.
        PreviewLoader::loadPreview(session, into, false, true, true,
                                   [completion](QWidget* container, PreviewLoader::Player player, PreviewLoader::Looper looper) {
                                       // Only a container that exists can keep the player and
                                       // looper alive. The completion is called in either case, so
                                       // the caller also hears of a null container.
                                       if (container) PreviewLoader::keepWithView(container, std::move(player), std::move(looper));
                                       if (completion) completion(container);
                                   });
    };
}

// One view serves every ready state: setState hides it when clearing the rows and shows it again
// later, instead of building a new one.
PrinterSetupView* EventRehydrationViewController::printerSetupView() {
    if (!printerSetupView_) printerSetupView_ = new PrinterSetupView(this);
    return printerSetupView_;
}

// Searches the current button row by untranslated title. Replaced buttons are not found even
// before their deletion, because discard detaches them at once. Null before the view is loaded or
// when the state has no such button.
RoundedButton* EventRehydrationViewController::button(const QString& identifier) const {
    if (!buttonContainer) return nullptr;
    for (RoundedButton* b : buttonContainer->findChildren<RoundedButton*>())
        if (b->accessibleName() == identifier) return b;
    return nullptr;
}

// Lays out only the fixed frame: a scrolling content area and a button area below it. Both stay
// empty here; setState and setButtonRow fill them, and setState refuses to run until stackview and
// buttonContainer are set.
void EventRehydrationViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAttribute(Qt::WA_StyledBackground);
    root->setObjectName(QStringLiteral("eventRehydration"));
    root->setStyleSheet(QStringLiteral("#eventRehydration { background: rgba(0, 0, 0, 128); }"));

    const QRect screen = ScreenMetrics::mainScreenBounds();
    const int width = std::min(800, screen.width() - (isPad() ? 20 : 8));
    const bool landscapePhone = !isPad() && screen.height() <= screen.width();
    // A phone lying on its side needs nearly all of its height. At 844 by 390 the card is 800 by
    // 382; upright at 390 by 844 it is 382 by 724. A 1024 by 768 pad gives 800 by 648.
    const int height = std::min(800, screen.height() - (landscapePhone ? 8 : 120));
    const int inset = int(padOr(30, 20));

    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("rehydrationCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#rehydrationCard { background: black; border-radius: 20px; }"));
    card->setFixedSize(width, height);
    auto* centre = new QVBoxLayout(root);
    centre->addWidget(card, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, inset);
    column->setSpacing(inset);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(20);
    stack->setContentsMargins(inset, inset, inset, inset);
    scroll->setWidget(content);
    stackview = content;
    column->addWidget(scroll, 1);

    auto* buttons = new QWidget;
    // The margins sit on this outer layout because setButtonRow deletes and rebuilds the layout
    // inside the button container.
    auto* buttonsMargin = new QHBoxLayout;
    buttonsMargin->setContentsMargins(inset, 0, inset, 0);
    buttonsMargin->addWidget(buttons);
    column->addLayout(buttonsMargin);
    buttonContainer = buttons;
}

void EventRehydrationViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Keeps the long press from acting under the card; viewWillDisappear enables the recognizers
    // again.
    for (const auto& press : longPress)
        if (press) press->isEnabled = false;
    // Comes before the checks, so the card has content while the upload token status is still on
    // its way.
    setState(State::waiting(pleaseWait()));
    QPointer<EventRehydrationViewController> weak(this);
    // The list is empty on the first appearance and after each disappearance. Without this test a
    // repeated call would register every observer twice.
    if (tokens_.isEmpty()) {
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const QString& name : {QStringLiteral("ActionProgressUpdated"), QString::fromLatin1(Reachability::wentOfflineToOnline),
                                    QString::fromLatin1(Reachability::wentOnlineToOffline)})
            tokens_ << center.addObserver(name, nullptr, nullptr, [weak](const auto&) {
                if (weak) weak->updateUploadsRemainingLabel();
            });
        tokens_ << center.addObserver(QString::fromLatin1(DownloadManager::downloadProgressNotification), nullptr, nullptr,
                                      [weak](const auto&) {
                                          if (weak) weak->downloadProgress();
                                      });
    }
    DownloadManager::shared().start();
    // A change to an event, a gallery or a template arrives in dataDidUpdate. These are registered
    // before the first check, so a change during that check leads to another one.
    Event::observersOfMultipleTypes().addObserver(this);
    Gallery::observersOfMultipleTypes().addObserver(this);
    Template::observersOfMultipleTypes().addObserver(this);
    runChecksOnCurrentEvent();
}

void EventRehydrationViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    for (const auto& press : longPress)
        if (press) press->isEnabled = true;
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    tokens_.clear();
}

// The details of the update are ignored, since the checks read the current event anew. Going
// through scheduleRunChecks keeps a burst of updates from starting a check for each.
void EventRehydrationViewController::dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) {
    scheduleRunChecks();
}

// Fetches the event on each run instead of keeping one, so a delayed check sees the latest data.
// If the event has gone in the meantime, the card closes.
void EventRehydrationViewController::runChecksOnCurrentEvent() {
    WLog(QStringLiteral("EventRehydrationVC runChecks()"));
    if (const auto event = Current::event())
        runChecks(*event);
    else
        dismiss(false);
}

// Debounces by counting: each request takes the next number and starts its own timer, and a timer
// acts only if its number is still the newest. Requests 5, 6 and 7 in quick succession give three
// timers, of which only the one for 7 runs the checks. Requests closer together than
// debounceSeconds therefore keep pushing the check back.
void EventRehydrationViewController::scheduleRunChecks() {
    dataRefreshed = platform::Clock::shared().now();
    // Two requests at one instant of a stopped clock still count as two.
    const std::uint64_t generation = ++refreshGeneration_;
    QPointer<EventRehydrationViewController> weak(this);
    asyncAfterIfAlive(platform::DispatchQueue::main(), debounceSeconds, weak, [weak, generation] {
        if (!weak || weak->refreshGeneration_ != generation) return;
        weak->runChecksOnCurrentEvent();
    });
}

// Works in two stages, and the second starts only when no asset is missing. The token status
// arrives in a callback, so the state set before the call stays on the card until then.
void EventRehydrationViewController::runChecks(const Event& event) {
    ++checksRun_;
    const std::vector<EventAssetType> missing = assetTypesNotDownloaded(event);
    if (!missing.empty()) {
        // The progress view is handed to setState as an extra row, and setState owns it from then
        // on, whether it is shown or deleted.
        auto* progress = new TransferProgressView(TransferProgressView::TransferDirection::download, this,
                                                  surfaceColors().grey216);
        setState(State::waiting(localizedString(QStringLiteral("Assets for this event have not finished downloading:")) +
                                QLatin1Char(' ') + listDescription(missing) + QLatin1Char('.')),
                 {progress});
        // No timer is needed to come back here: downloadProgress and dataDidUpdate schedule the
        // next check.
        return;
    }
    QPointer<EventRehydrationViewController> weak(this);
    UploadTokenStatusChecker::shared().checkStatus(
        event.id.value_or(QString()),
        [weak](const UploadTokenStatusChecker::UploadTokenStatus& status, bool, const auto&, const auto&) {
            if (!weak) return;
            WLog(QStringLiteral("EventRehydrationVC checkUploadToken, status=") + status.description());
            // Only a bad status blocks the launch at this point. The others continue to
            // launchProblem, which looks at the event itself.
            if (status.kind == UploadTokenStatusChecker::UploadTokenStatus::Case::bad) {
                weak->setState(State::cannotLaunch(status.value.value_or(localizedString(QStringLiteral(
                    "There was a problem checking this event. Please check your internet connection. If you continue to "
                    "see this error message please exit the event and re-launch it.")))));
                return;
            }
            // Read again because the event may have changed or been left while the status was
            // being fetched; the event parameter is not used in this callback. If there is none
            // now, problem stays empty and State::ready() is passed on, where setState finds no
            // event and dismisses the card.
            const auto current = Current::event();
            const auto problem = current ? launchProblem(*current) : std::nullopt;
            weak->setState(problem ? State::cannotLaunch(message(*problem)) : State::ready());
        });
}

namespace {

// What the rows of a state show: rows built for the same key look the same.
QString rowsKey(const EventRehydrationViewController::State& state, const Event& event, bool skip) {
    // Anything the rows display has to be part of this key. A row added to setState that shows
    // other data needs its value here too, or the old row stays when the value changes. The upload
    // line and printer rows are left out because they are refreshed separately.
    QStringList parts{state.description(), event.name, QString::number(int(Current::isPreviewMode())), QString::number(int(skip)),
                      QString::number(int(Presenter::shared() && Presenter::shared()->currentAppRole() == AppRole::camera))};
    // The id is included as well as the name, since two templates with the same name can have
    // different previews.
    for (const Template& t : event.templates()) parts << t.id.value_or(QString()) << t.name;
    // The separator keeps neighbouring parts apart: "ab" and "c" must not give the same key as "a"
    // and "bc".
    return parts.join(QChar(0x1f));
}

// The button row of a state: the buttons by title, "stretch" for the room
// between them, "gap" for an empty row of a button's height.
QStringList buttonRowOf(EventRehydrationViewController::State::Case kind, bool skip, bool withSettings) {
    using Case = EventRehydrationViewController::State::Case;
    QStringList row;
    // With skip set, "Settings" appears only when the event cannot launch; otherwise it appears in
    // all three states. withSettings is false in kiosk mode, which removes it everywhere.
    if (withSettings && !(kind != Case::cannotLaunch && skip)) row << QStringLiteral("Settings");
    switch (kind) {
    case Case::waiting:
        // Waiting gives "Settings", "stretch" normally and "stretch", "OK" with skip. In kiosk
        // mode without skip there is no button at all, and "gap" holds the height so that the
        // content above does not jump when one arrives.
        row << QLatin1String(skip || withSettings ? "stretch" : "gap");
        if (skip) row << QStringLiteral("OK");
        break;
    // With skip the operator may go on in spite of the problem, so "OK" takes the place of "Check
    // again".
    case Case::cannotLaunch:
        row << QStringLiteral("stretch") << QLatin1String(skip ? "OK" : "Check again");
        break;
    case Case::ready:
        row << QStringLiteral("stretch") << QStringLiteral("OK");
        break;
    }
    return row;
}

// A row or button taken off the card: it goes later, a tapped button may be running.
void discard(QWidget* w) {
    // Detaching at once takes the widget out of later child searches, while the deletion waits for
    // the event loop.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

}  // namespace

// Takes ownership of extraRows on every path. It first checks that there is a card and an event to
// show, then sets the buttons, and clears and refills the rows only if their key has changed. It
// can dismiss the card, so callers that continue afterwards have to test their weak pointer.
void EventRehydrationViewController::setState(const State& next, const QList<QWidget*>& extraRows) {
    WLog(QStringLiteral("EventRehydrationVC setState(") + next.description() + QLatin1Char(')'));
    const auto event = Current::event();
    if (!stackview || !event || !buttonContainer) {
        WLog(QStringLiteral("EventRehydrationVC: WARNING, dismissing myself - event.id=") +
             (event && event->id ? *event->id : QStringLiteral("nil")));
        // No layout has taken these widgets yet, so they would leak if they were not deleted here.
        qDeleteAll(extraRows);
        dismiss(false);
        return;
    }
    // Read once, so that the button row and the rows' key are built from the same value.
    const bool skip = skipChecks();
    state = next;
    // The buttons stay while the row they make stays the same, so that a tap
    // on one as the checks run again is kept; the rows stay while they would
    // show the same.
    setButtonRow(buttonRowOf(next.kind, skip, !kioskMode()));
    // Extra rows are not described by the key, so a state that has them gets an empty one. An
    // empty key does not match, which forces a rebuild now and again for the next state.
    const QString key = extraRows.isEmpty() ? rowsKey(next, *event, skip) : QString();
    if (!key.isEmpty() && key == rowsKey_) {
        // The upload line is not part of the key and may be out of date even though the rows are
        // kept.
        updateUploadsRemainingLabel();
        return;
    }
    rowsKey_ = key;
    QLayout* stack = stackview->layout();
    // takeAt hands over the layout item but not its widget, so the two are released separately:
    // the widget is discarded or hidden, the item deleted.
    while (QLayoutItem* item = stack->takeAt(0)) {
        // The printer rows keep themselves up to date: kept for the next state showing them.
        if (QWidget* w = item->widget(); w && w == printerSetupView_) w->hide();
        else if (w) discard(w);
        delete item;
    }

    const QString headerText =
        next.kind == State::Case::cannotLaunch
            ? localizedString(QStringLiteral("Event cannot launch:"))
            : localizedString(Current::isPreviewMode() ? QStringLiteral("PREVIEWING event:") : QStringLiteral("Event launched:"));
    QLabel* header = messageLabel(headerText + QLatin1Char(' ') + event->name, idiomFont(padOr(32, 24), QFont::DemiBold));
    header->setObjectName(QStringLiteral("header"));
    header->setMinimumHeight(int(padOr(50, 40)));
    stack->addWidget(header);
    const QFont messageFont = idiomFont(padOr(18, 14));

    switch (next.kind) {
    case State::Case::waiting: {
        auto* line = new QWidget;
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(12);
        lineRow->addWidget(new ResizableContainerView<SpinnerView>(new SpinnerView(false), true, true, true, false));
        QLabel* text = messageLabel(next.text, idiomFont(14, QFont::DemiBold));
        text->setObjectName(QStringLiteral("message"));
        lineRow->addWidget(text, 1);
        lineRow->addWidget(spacer());
        stack->addWidget(line);
        // Adding a widget to the layout makes it a child of the content widget, which completes
        // the transfer of ownership.
        for (QWidget* extra : extraRows) stack->addWidget(extra);
        break;
    }
    case State::Case::cannotLaunch: {
        QLabel* text = messageLabel(next.text, messageFont);
        text->setObjectName(QStringLiteral("message"));
        stack->addWidget(text);
        for (QWidget* extra : extraRows) stack->addWidget(extra);
        stack->addWidget(spacer());
        break;
    }
    case State::Case::ready: {
        stack->addWidget(messageLabel(
            localizedString(QStringLiteral("During the event press & hold two fingers on the screen to show the menu.")), messageFont));
        if (Presenter::shared() && Presenter::shared()->currentAppRole() == AppRole::camera)
            stack->addWidget(messageLabel(localizedString(QStringLiteral("Share Station is active: camera mode.")),
                                          idiomFont(padOr(18, 14), QFont::Bold)));
        QLabel* uploads = messageLabel(QString(), messageFont);
        // updateUploadsRemainingLabel writes bold tags and escaped text, which a plain text label
        // would show literally.
        uploads->setTextFormat(Qt::RichText);
        // Has to be set before the update below, which returns at once without a label.
        uploadsRemainingLabel = uploads;
        stack->addWidget(uploads);
        updateUploadsRemainingLabel();
        PrinterSetupView* printers = printerSetupView();
        stack->addWidget(printers);
        // Needed because the clearing loop may have hidden this view for an earlier state, and
        // adding it to the layout does not undo that.
        printers->show();
        printers->setup();
        const std::vector<Template> templates = event->templates();
        QStringList names;
        for (const Template& t : templates) names << t.name;
        // Two templates named "Strip" and "Card" give "2 Templates: Strip, Card" in the
        // untranslated text.
        QLabel* templatesLine = messageLabel(
            localizedString(QStringLiteral("%d Templates")).replace(QStringLiteral("%d"), QString::number(templates.size())) +
                QStringLiteral(": ") + names.join(QStringLiteral(", ")),
            messageFont);
        templatesLine->setObjectName(QStringLiteral("templates"));
        stack->addWidget(templatesLine);
        if (const auto& maker = makeTemplateGrid()) {
            if (QWidget* grid = maker(templates)) {
                // Raises a smaller minimum to 150 and leaves a larger one as it is.
                grid->setMinimumHeight(std::max(grid->minimumHeight(), 150));
                stack->addWidget(grid);
            }
        }
        for (QWidget* extra : extraRows) stack->addWidget(extra);
        break;
    }
    }
    view()->updateGeometry();
    // Applies the new layout immediately instead of waiting for the event loop to do it.
    if (QLayout* layout = view()->layout()) layout->activate();
}

// Expects buttonContainer to exist, which setState has checked. An unchanged row returns early and
// keeps its buttons; the layout test makes sure that the first call builds one.
void EventRehydrationViewController::setButtonRow(const QStringList& row) {
    if (row == buttonRow_ && buttonContainer->layout()) return;
    buttonRow_ = row;
    // A widget accepts a new layout only after its old one is gone. Deleting the layout leaves the
    // buttons in place, so they are discarded separately.
    delete buttonContainer->layout();
    // Limited to direct children: a button takes its inner widgets along, and a deep search would
    // tear those out one by one.
    for (QWidget* w : buttonContainer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) discard(w);
    auto* layout = new QHBoxLayout(buttonContainer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    for (const QString& item : row) {
        if (item == QStringLiteral("stretch")) {
            layout->addWidget(spacer(), 1);
        } else if (item == QStringLiteral("gap")) {
            QWidget* gap = spacer();
            gap->setFixedHeight(int(RoundedButton::defaultHeight()));
            // Any title other than "Settings" and "OK" ends up as the "Check again" button, so a
            // new title in buttonRowOf needs its own case here. A null button, as
            // makeSettingsButton returns in kiosk mode, adds nothing.
            layout->addWidget(gap, 1);
        } else if (RoundedButton* b = item == QStringLiteral("Settings") ? makeSettingsButton()
                                      : item == QStringLiteral("OK")     ? makeOKButton()
                                                                         : makeCheckAgainButton()) {
            layout->addWidget(b);
        }
    }
}

namespace {

// The untranslated title becomes the accessible name, which is what button() compares.
RoundedButton* makeButton(const QString& title, const QColor& color) {
    auto* b = new RoundedButton(color, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, 12, false, false);
    b->setText(localizedString(title));
    b->setAccessibleName(title);
    if (isPad()) b->setMinimumWidth(200);
    return b;
}

}  // namespace

RoundedButton* EventRehydrationViewController::makeSettingsButton() {
    if (kioskMode()) return nullptr;
    RoundedButton* b = makeButton(QStringLiteral("Settings"), surfaceColors().white);
    b->setTitleColor(Qt::black);
    // If the image cannot be loaded, the button keeps its text and has no icon.
    if (const QImage image = assetImage(QStringLiteral("icon-arrow-back")); !image.isNull())
        b->setIcon(QIcon(QPixmap::fromImage(image)));
    QPointer<EventRehydrationViewController> weak(this);
    b->onTouchUpInside = [weak](UIClosureButton* tapped) {
        // Stays disabled while the passcode is asked for, so a second tap cannot open another
        // prompt. A refusal enables it again in dismissAndReroute.
        tapped->setEnabled(false);
        if (weak) weak->promptExitPasscode(tapped);
    };
    return b;
}

RoundedButton* EventRehydrationViewController::makeOKButton() {
    RoundedButton* b = makeButton(QStringLiteral("OK"), accountBrandColor1());
    if (const QImage image = assetImage(QStringLiteral("checkmark-circle")); !image.isNull())
        b->setIcon(QIcon(QPixmap::fromImage(image.scaled(25, 25))));
    QPointer<EventRehydrationViewController> weak(this);
    b->onTouchUpInside = [weak](UIClosureButton*) {
        if (!weak) return;
        // The callback is optional. When there is one, it runs before the dismissal, while the
        // card that owns it still exists.
        if (weak->closeHomeCard) weak->closeHomeCard();
        weak->dismiss(true);
    };
    return b;
}

RoundedButton* EventRehydrationViewController::makeCheckAgainButton() {
    RoundedButton* b = makeButton(QStringLiteral("Check again"), accountBrandColor1());
    QPointer<EventRehydrationViewController> weak(this);
    b->onTouchUpInside = [weak](UIClosureButton*) {
        // Going to the waiting state changes the button row, so this very button is discarded
        // while its closure is running; that works because discard defers the deletion. setState
        // may also dismiss the card, hence the second test of weak below.
        if (weak) weak->setState(State::waiting(pleaseWait()));
        DownloadManager::shared().start();
        if (weak) weak->runChecksOnCurrentEvent();
    };
    return b;
}

// Acts only on a finished download: 3 of 5 units returns, 5 of 5 goes on, and so does 0 of 0. A
// negative total is not treated as finished. The debounced check absorbs repeated notifications.
void EventRehydrationViewController::downloadProgress() {
    const auto& progress = DownloadManager::shared().progress();
    if (progress->totalUnitCount() < 0 || progress->completedUnitCount() < progress->totalUnitCount()) return;
    WLog(QStringLiteral("EventRehydrationVC downloadProgress(): download progress isFinished, calling runChecks()"));
    scheduleRunChecks();
}

// Does nothing until a ready state has created the label. For a device named "Desk" with uploads
// pending, the prefix and the pending text are bold and "Online. " between them is plain; with
// none pending only the prefix is bold.
void EventRehydrationViewController::updateUploadsRemainingLabel() {
    if (!uploadsRemainingLabel) return;
    const QString online = localizedString(Reachability::shared().isOnline() ? QStringLiteral("Online") : QStringLiteral("Offline"));
    const auto [pending, text] = uploadsPendingText();
    QString prefix;
    const auto& device = AccountSessionManager::shared().device();
    if (device && device->name) prefix = *device->name + QStringLiteral(": ");
    // Escapes before adding the tags, so a device name containing "<" or "&" appears as typed and
    // is not read as markup.
    const auto bold = [](const QString& s) { return QStringLiteral("<b>") + s.toHtmlEscaped() + QStringLiteral("</b>"); };
    uploadsRemainingLabel->clear();
    uploadsRemainingLabel->setText((prefix.isEmpty() ? QString() : bold(prefix)) + online.toHtmlEscaped() + QStringLiteral(". ") +
                                   (pending >= 1 ? bold(text) : text.toHtmlEscaped()));
}

// Asks for the passcode and passes the answer to dismissAndReroute. The button is held by QPointer
// because a check finishing during the prompt may replace the button row and delete it. Kiosk mode
// is tested again here, as the setting may have changed since the button was made.
void EventRehydrationViewController::promptExitPasscode(QPointer<UIClosureButton> button) {
    // In kiosk mode the event is left from the website only.
    if (kioskMode()) {
        if (button) button->setEnabled(true);
        return;
    }
    QPointer<EventRehydrationViewController> weak(this);
    const auto& prompt = ServiceSeams::shared().promptExitPasscode;
    const auto outcome = [weak, button](bool granted) {
        if (weak) weak->dismissAndReroute(granted, button);
    };
    // Without a prompt installed the answer is a refusal, so the event cannot be left without a
    // passcode check.
    if (prompt) prompt(this, outcome);
    else outcome(false);
}

// A refusal only enables the button again and leaves the card as it was. A granted exit removes
// the recognizers, closes the card, clears the event and opens the settings, in that order.
void EventRehydrationViewController::dismissAndReroute(bool granted, QPointer<UIClosureButton> button) {
    if (!granted) {
        if (button) button->setEnabled(true);
        return;
    }
    for (const auto& press : longPress)
        if (press) press->deleteLater();
    // Emptied before dismiss, so that viewWillDisappear does not enable recognizers that are about
    // to be deleted.
    longPress.clear();
    dismiss(false);
    // Read before the event is cleared on the next line, so that the settings screen receives the
    // id of the event just left.
    const std::optional<QString> id = Current::eventId();
    EventCoordinator::setEvent(std::nullopt);
    if (Presenter* root = Presenter::shared())
        root->loadNextViewController(AppState::eventSettings(id));
}

}  // namespace tolva
