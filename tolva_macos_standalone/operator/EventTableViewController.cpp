/*
 * Shows a snapshot of the cached events as a scrolling column of rows and rebuilds the whole
 * column when the data changes. viewDidLoad builds the widgets and registers for change notices
 * last; from then on dataDidUpdate debounces the notices, refreshData takes a new snapshot and
 * reloadRows swaps in the new rows. Mouse events on the grabber strip or the list's viewport pass
 * through eventFilter to didPan, which turns a vertical drag into a new card height. The view for
 * an empty list leads through an alert to the web dashboard.
 */
#include "operator/EventTableViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "backend/APITolvaEvents.h"
#include "model/DataChangeMetadataKey.h"
#include "operator/EventTableViewCell.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ModalAlert.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureButton.h"
#include "support/WeakAsync.h"

#include <QMouseEvent>
#include <cmath>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tolva {

namespace {

// The shortest decimal text that reads back as the same double.
QString shortest(double value) {
    // The first precision that survives the round trip wins: 126 fails as 1e+02 and 1.3e+02, then
    // comes out as 126. A value such as 100 already matches at one digit and so reads 1e+02.
    for (int digits = 1; digits < 17; ++digits) {
        const QString text = QString::number(value, 'g', digits);
        if (text.toDouble() == value) return text;
    }
    // Seventeen significant digits restore any finite double, so this last step needs no
    // comparison.
    return QString::number(value, 'g', 17);
}

// Strict about the type: a missing key gives an invalid QVariant and counts as false, and so does
// a number or a string such as "true".
bool metadataFlag(const QVariantMap& metadata, const QString& key) {
    const QVariant value = metadata.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

}  // namespace

// The address is joined into the text before localizedString is called, so changing it here also
// changes the strings that are looked up.
QString EventTableViewController::webDashboardAddress() { return QStringLiteral("app.tolva.events"); }

// The index is a position within data, so the two are read together here and again in refreshData;
// replacing one alone would put the boundary line at the wrong row.
EventTableViewController::EventTableViewController()
    : dataRefreshed(platform::Clock::shared().currentDate()),
      data(Event::sortedEvents()),
      dataSortedIndexBetweenFutureAndPast(Event::sortedEventsIndex()) {}

EventTableViewController::~EventTableViewController() = default;

void EventTableViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAutoFillBackground(true);
    root->setStyleSheet(QStringLiteral("background: white;"));

    auto* list = new QScrollArea(root);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWidgetResizable(true);
    tableview = list;
    // A scroll area receives its mouse events on the viewport, so a filter on the list itself
    // would miss the drags.
    list->viewport()->installEventFilter(this);

    auto* grabberArea = new QWidget(root);
    grabberArea->setFixedHeight(36);
    auto* grabber = new QWidget(grabberArea);
    grabber->setObjectName(QStringLiteral("grabber"));
    grabber->setAttribute(Qt::WA_StyledBackground);
    grabber->setStyleSheet(QStringLiteral("#grabber { background: #D8D8D8; border-radius: 3px; }"));
    grabber->setFixedSize(40, 6);
    grabberArea_ = grabberArea;
    grabberArea->installEventFilter(this);

    auto* empty = new QWidget(root);
    empty->setObjectName(QStringLiteral("noEventsView"));
    empty->setAttribute(Qt::WA_StyledBackground);
    empty->setStyleSheet(QStringLiteral("#noEventsView { background: white; }"));
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(10);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(assetImage(QStringLiteral("icon-event"))));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(localizedString(QStringLiteral("No events currently downloaded.\nTouch here to create an event on ") +
                                            webDashboardAddress()));
    text->setObjectName(QStringLiteral("noEventsLabel"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(idiomFont(20, QFont::DemiBold));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(accountBrandColor3().name()));
    column->addWidget(text);
    column->addStretch(1);
    // Stays out of the layout and is created after the labels, so it stacks above them and takes a
    // press anywhere on the notice; placeViews gives it its size.
    auto* button = new UIClosureButton(empty);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    QPointer<EventTableViewController> weak(this);
    button->onTouchUpInside = [weak](UIClosureButton* b) {
        if (weak) weak->showWebsiteIntroduction(b);
    };
    noEventsButton = button;
    noEventsView = empty;
    // An empty list before the events have loaded does not count as having no events, so the
    // notice stays hidden until then.
    setNoEventsAlpha(Event::loaded() && data.empty() ? 1 : 0);

    // Sheet geometry: list, no-events view and its button cover the sheet;
    // the grabber area lies over the list's top.
    class Placer : public QObject {
    public:
        // A separate filter object keeps the root's geometry events apart from the sheet's own
        // eventFilter, which handles mouse events only. The sheet is its parent and deletes it.
        Placer(EventTableViewController* sheet) : QObject(sheet), sheet_(sheet) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize || e->type() == QEvent::Show) sheet_->placeViews();
            return false;
        }
        EventTableViewController* sheet_;
    };
    root->installEventFilter(new Placer(this));
    reloadRows();
    placeViews();

    // Registered after the widgets exist and the first rows are in place, so a refresh finds a
    // list to fill.
    Event::observersOfMultipleTypes().addObserver(this);
}

// Can run at any time, since each view is checked first. The raise order matters: the grabber goes
// above the list, then the no-events view above both, so a visible notice covers the grabber too.
void EventTableViewController::placeViews() {
    const QRect bounds = view()->rect();
    if (tableview) tableview->setGeometry(bounds);
    if (grabberArea_) {
        grabberArea_->setGeometry(0, 0, bounds.width(), 36);
        if (auto* grabber = grabberArea_->findChild<QWidget*>(QStringLiteral("grabber")))
            grabber->move((bounds.width() - 40) / 2, 10);
        grabberArea_->raise();
    }
    if (noEventsView) {
        noEventsView->setGeometry(bounds);
        noEventsView->raise();
        if (noEventsButton) noEventsButton->setGeometry(noEventsView->rect());
    }
}

// Relies on the children of rows_ being in the order in which reloadRows added them. The cast
// skips the layout, which is also a child. Before the first load rows_ is null and the list is
// empty.
QList<EventTableViewCell*> EventTableViewController::cells() const {
    QList<EventTableViewCell*> out;
    if (rows_)
        for (QObject* child : rows_->children())
            if (auto* cell = qobject_cast<EventTableViewCell*>(child)) out << cell;
    return out;
}

// Builds the new column completely before it replaces the old one. The old cells are deleted with
// their column, so pointers obtained from cells() must not be kept across a reload.
void EventTableViewController::reloadRows() {
    if (!tableview) return;
    // Ends the old rows' observing before their replacements are built.
    for (EventTableViewCell* cell : cells()) cell->stopObserving();
    auto* rows = new QWidget;
    rows->setStyleSheet(QStringLiteral("background: white;"));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 26, 0, 0);
    column->setSpacing(0);
    const int count = int(data.size());
    for (int row = 0; row < count; ++row) {
        auto* cell = new EventTableViewCell;
        // The id and the controller are set before build runs, so the cell knows its event and its
        // list by then.
        cell->eventId = data[size_t(row)].id;
        cell->controller = this;
        cell->updateHeightConstraint();
        cell->setAccessibleName(QStringLiteral("Event ") + QString::number(row));
        column->addWidget(cell);
        using Style = EventTableViewCell::SeparatorStyle;
        // The last row is tested first and gets no line even if it is the boundary. With 5 rows
        // and index 2, row 2 gets the boundary line, row 4 none and the others the normal one. An
        // empty index equals no row.
        cell->build(row == count - 1                           ? Style::none
                    : dataSortedIndexBetweenFutureAndPast == row ? Style::futurePastBoundary
                                                                 : Style::normal);
    }
    // Takes up the spare height, so a few rows stay at the top instead of spreading over the
    // sheet.
    column->addStretch(1);
    // takeWidget hands ownership to the caller, hence the delete; on the first load it returns
    // null, which delete accepts.
    delete tableview->takeWidget();
    tableview->setWidget(rows);
    rows_ = rows;
}

void EventTableViewController::setNoEventsAlpha(double alpha) {
    noEventsAlpha_ = alpha;
    if (noEventsView) noEventsView->setVisible(alpha > 0);
}

// Also called when a running pan settles its direction, so one pan can log the init line twice.
// Clearing the session logs nothing.
void EventTableViewController::setPanSession(std::optional<PanSession> session) {
    panSession = session;
    if (!session) return;
    WLog(QStringLiteral("ETVC panSession init: initialContentOffset=(%1, %2) initialDistanceFromBottom=%3 "
                        "initialDistanceFromTop=%4 initialSizeConstraintConstant=%5")
             .arg(shortest(session->initialContentOffset.x()), shortest(session->initialContentOffset.y()),
                  shortest(session->initialDistanceFromBottom), shortest(session->initialDistanceFromTop),
                  shortest(session->initialSizeConstraintConstant)));
}

// Does nothing unless the card supplied a size constraint and a maximum. The session holds the
// values from the start of the pan, and each height is computed from those and the total
// translation, so steps do not add up rounding or clamping errors.
void EventTableViewController::didPan(PanState state, QPointF translation) {
    if (!sizeConstraint || !sizeConstraintMaxBlock) return;
    const std::optional<double> max = sizeConstraintMaxBlock();
    if (!max || !tableview) return;
    QScrollBar* bar = tableview->verticalScrollBar();
    const double offset = bar->value();
    const double fromTop = std::max(0.0, offset);
    const double fromBottom = std::max(0.0, double(bar->maximum()) - offset);
    using Direction = PanSession::Direction;
    const double tx = std::abs(translation.x()), ty = std::abs(translation.y());
    // A tie, including the zero translation at the start, leaves the direction unknown. A move of
    // (3, -8) is vertical.
    const Direction direction = tx > ty ? Direction::horizontal : tx < ty ? Direction::vertical : Direction::unknown;
    switch (state) {
    case PanState::began:
        setPanSession(PanSession{fromTop, fromBottom, sizeConstraint->constant, QPointF(0, offset), direction});
        break;
    case PanState::changed:
        // The direction is fixed by the first move that is not a tie; a pan that starts sideways
        // never resizes the card, even if it later turns vertical.
        if (panSession && panSession->direction == Direction::unknown && direction != Direction::unknown) {
            auto session = *panSession;
            session.direction = direction;
            setPanSession(session);
        }
        break;
    case PanState::ended: setPanSession(std::nullopt); break;
    }
    if (!panSession || panSession->direction != Direction::vertical) return;
    // Away from the top the drag leaves the height alone; the 5 is a tolerance for being at the
    // top.
    if (!(panSession->initialDistanceFromTop <= 5 || fromTop <= 5)) return;
    // Dragging up gives a negative y and a taller card. The starting offset is added so that the
    // way back to the list's top does not shrink the card: from offset 80 and height 300, a drag
    // down by 100 gives 80 + 300 - 100 = 280.
    const double height = panSession->initialContentOffset.y() + panSession->initialSizeConstraintConstant - translation.y();
    if (height > *max) {
        sizeConstraint->constant = *max;
    } else {
        sizeConstraint->constant = std::max(sizeConstraintMin, height);
        // While the height follows the drag, the list is held at its top so that it does not
        // scroll as well. Beyond either limit the scroll position is left alone.
        if (height >= sizeConstraintMin) bar->setValue(0);
    }
    if (auto* container = qobject_cast<CardContainerViewController*>(parentViewController())) container->layOut();
}

bool EventTableViewController::eventFilter(QObject* watched, QEvent* event) {
    // Mouse events only: the list is not touched while it is being destroyed.
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse) return false;
    if (watched != grabberArea_ && (!tableview || watched != tableview->viewport())) return false;
    // Global coordinates, because the sheet changes its size under the pointer during the drag and
    // local ones would shift with it.
    const QPointF at = mouse->globalPosition();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        pressing_ = true;
        pressPoint_ = at;
        didPan(PanState::began, QPointF());
        break;
    case QEvent::MouseMove:
        if (pressing_) didPan(PanState::changed, at - pressPoint_);
        break;
    case QEvent::MouseButtonRelease:
        if (pressing_) didPan(PanState::ended, at - pressPoint_);
        pressing_ = false;
        break;
    default: break;
    }
    // The event is never consumed, so the list and its rows still receive the press.
    return false;
}

// Each notice outdates the ones before it: notices at 0, 0.3 and 0.4 s lead to one refresh at
// about 0.9 s. Only the last notice's info reaches refreshData; the flags of the earlier ones are
// dropped.
void EventTableViewController::dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap& info,
                                             const QVariantMap&) {
    const QDateTime stamp = platform::Clock::shared().currentDate();
    dataRefreshed = stamp;
    const quint64 ticket = ++pendingRefresh_;
    QPointer<EventTableViewController> weak(this);
    asyncAfterIfAlive(platform::DispatchQueue::main(), 0.5, weak, [weak, stamp, ticket, info] {
        if (weak && weak->dataRefreshed == stamp && weak->pendingRefresh_ == ticket) weak->refreshData(info);
    });
}

void EventTableViewController::refreshData(const QVariantMap& metadata) {
    data = Event::sortedEvents();
    dataSortedIndexBetweenFutureAndPast = Event::sortedEventsIndex();
    const bool isError = metadataFlag(metadata, rawValue(DataChangeMetadataKey::isError));
    const bool fromFirebase = metadataFlag(metadata, rawValue(DataChangeMetadataKey::sourceIsFirebase));
    const auto yesNo = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    WLog(QStringLiteral("EventTableViewController refreshData() reloading with event count=") + QString::number(data.size()) +
         QStringLiteral(" zeroEvents=") + yesNo(data.empty()) + QStringLiteral(" noError=") + yesNo(!isError) +
         QStringLiteral(" sourceIsFirebase=") + yesNo(fromFirebase));
    ++refreshes;
    reloadRows();
    // After an error an empty list proves nothing, so the notice is hidden rather than claiming
    // there are no events.
    setNoEventsAlpha(data.empty() && !isError ? 1 : 0);
}

void EventTableViewController::showWebsiteIntroduction(UIClosureButton* button) {
    // The alert's button may be pressed after the sheet or the source button is gone, so the
    // closure holds both weakly.
    QPointer<EventTableViewController> weak(this);
    QPointer<UIClosureButton> source(button);
    ModalAlert::Button open{localizedString(QStringLiteral("Open Dashboard in Safari")), [weak, source](RoundedButton*) {
                                if (weak) weak->openDashboardForNewEvent(source);
                            }};
    auto* alert = new ModalAlert(
        localizedString(QStringLiteral("Introducing our website")), std::nullopt,
        localizedString(QStringLiteral("Events are created and managed on the Dashboard, which is on our website ") +
                        webDashboardAddress()) +
            QStringLiteral("\n\n") +
            localizedString(QStringLiteral("Many settings are only available on the Dashboard, such as changing your "
                                           "branding for the event:")),
        assetImage(QStringLiteral("screenshot-edit-event")), QList<ModalAlert::Button>{open});
    present(alert, true);
}

// The button may be null, as the alert passes on a weak pointer. It stays disabled until the
// completion runs, which prevents a second request meanwhile. The completion does not touch the
// sheet, only the two guarded widgets.
void EventTableViewController::openDashboardForNewEvent(UIClosureButton* button) {
    QPointer<UIClosureButton> source(button);
    if (source) source->setEnabled(false);
    QPointer<QWidget> spinner = addSpinnerView(view(), false, QColor(0, 0, 0, int(0.4 * 255)));
    APITolvaEvents::shared().openDashboardPage(APITolvaEvents::DashboardPage::newEvent, std::nullopt, [spinner, source] {
        if (spinner) spinner->deleteLater();
        if (source) source->setEnabled(true);
    });
}

}  // namespace tolva
