/*
 * Draws one event's row in the operator's list and keeps its badges current. build() lays the row
 * out from the cached event, starts the guest and media counts and registers for data changes;
 * later answers come in through deliverCount(), which compares the event id they were asked for
 * with the one the cell shows now. Refreshes are gathered by updateAfterPause(), which rereads the
 * caches after half a second of quiet. A press goes to a flat button lying under the whole row.
 * eventId must be set before build(), which otherwise leaves the row empty.
 */
#include "operator/EventTableViewCell.h"

#include "operator/EventLaunchChecks.h"
#include "operator/EventThumbnail.h"
#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "model/AttractScreen.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "operator/EventTableViewController.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/QuerySnapshot.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/WLog.h"
#include "widgets/BadgeLabel.h"
#include "widgets/UIClosureButton.h"
#include "support/WeakAsync.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolva {

namespace {

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }
// The system's red, as the launch-problem badge is tinted with it.
const QColor systemRed(0xFF, 0x3B, 0x30);
double bySize(double pad, double other) { return isPad() ? pad : other; }

// Midnight at the start of the current day, taken from the shared clock so that it follows the
// same time as the refresh stamps.
QDateTime startOfToday() { return QDateTime(platform::Clock::shared().currentDate().date(), QTime(0, 0)); }

// Dated no more than a week ago, or in the future.
bool isRecent(const Event& event) {
    // An undated event counts as not recent, so its counts are fetched once instead of being
    // listened to.
    if (!event.date) return false;
    // secsTo is negative for a future date, which passes. The limit is 7 * 86400 seconds: an event
    // 8 days back gives 691200 and fails.
    return event.date->secsTo(platform::Clock::shared().currentDate()) <= 604800;
}

QLabel* label(const QString& text, double size, const QColor& color) {
    auto* l = new QLabel(text);
    l->setFont(idiomFont(size, QFont::DemiBold));
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    // Lets a press on the text fall through to the button under the row.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// Gives null for a missing id as well as for an event not in the cache. The pointer aims into the
// cache itself, so use it at once and look it up again after any pause.
const Event* cachedEvent(const std::optional<QString>& id) {
    if (!id) return nullptr;
    const auto it = Event::cache().constFind(*id);
    return it == Event::cache().constEnd() ? nullptr : &*it;
}

const Gallery* cachedGallery(const Event& event) {
    if (!event.galleryId) return nullptr;
    const auto it = Gallery::cache().constFind(*event.galleryId);
    return it == Gallery::cache().constEnd() ? nullptr : &*it;
}

}  // namespace

int EventTableViewCell::leadingMargin() {
    static const int margin = isPad() ? 30 : 20;
    return margin;
}

EventTableViewCell::EventTableViewCell(QWidget* parent)
    : QWidget(parent), dataRefreshed(platform::Clock::shared().currentDate()) {
    // The button is a child of the cell but never enters the layout, so clear() leaves it in place
    // and one button serves every build.
    auto* button = new UIClosureButton(this);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    QPointer<EventTableViewCell> weak(this);
    button->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->wholeCellButtonPressed();
    };
    wholeCellButton = button;
    setLayout(new QVBoxLayout);
}

// The observer lists are given a plain pointer to this cell, so it has to leave them before it
// goes.
EventTableViewCell::~EventTableViewCell() { stopObserving(); }

void EventTableViewCell::updateHeightConstraint() { setFixedHeight(int(fixedHeight)); }

void EventTableViewCell::resizeEvent(QResizeEvent*) {
    if (wholeCellButton) {
        wholeCellButton->setGeometry(rect());
        // Keeps the button beneath the row's content, which build() creates later; labels that
        // ignore the mouse pass their presses down to it.
        wholeCellButton->lower();
    }
    if (separator) separator->setGeometry(leadingMargin(), height() - 1, width() - 2 * leadingMargin(), 1);
}

void EventTableViewCell::clear() {
    QLayout* old = layout();
    // takeAt hands over the layout item but does not delete the widget it holds, so the widget is
    // deleted first and the item after it.
    while (QLayoutItem* item = old->takeAt(0)) {
        if (item->widget()) delete item->widget();
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    // The separator is placed by hand in resizeEvent() and is not in the layout, so the loop above
    // does not reach it.
    delete separator;
}

void EventTableViewCell::build(SeparatorStyle separatorStyle) {
    clear();
    if (!cachedEvent(eventId)) return;
    // Works on a copy, so the rest of the build does not depend on the cache entry staying where
    // it is.
    const Event event = *cachedEvent(eventId);
    // Compared with midnight, not with the present moment: an event from 09:00 today is still
    // drawn black at 18:00, and turns grey tomorrow. Undated events are never past.
    const bool past = event.date && *event.date < startOfToday();
    const QColor dateColor = past ? QColor(0x78, 0x78, 0x78) : QColor(Qt::black);
    const QLocale english(QLocale::English);

    // The cast relies on the constructor having set a QVBoxLayout; a different outer layout there
    // must be changed here too.
    auto* row = static_cast<QVBoxLayout*>(layout());
    row->setContentsMargins(leadingMargin(), 19, leadingMargin(), 19);
    auto* line = new QHBoxLayout;
    row->addLayout(line);

    auto* dateBlock = new QWidget;
    dateBlock->setAttribute(Qt::WA_TransparentForMouseEvents);
    dateBlock->setMinimumWidth(int(bySize(61, 45)));
    auto* dateColumn = new QVBoxLayout(dateBlock);
    dateColumn->setContentsMargins(0, 0, 0, 0);
    if (event.date) {
        auto* day = label(english.toString(event.date->date(), QStringLiteral("d")), 48, dateColor);
        day->setObjectName(QStringLiteral("dayLabel"));
        dateColumn->addWidget(day);
        dateColumn->addWidget(label(english.toString(event.date->date(), QStringLiteral("MMM")), 24, dateColor));
    } else {
        auto* day = label(QStringLiteral("TBD"), 24, dateColor);
        day->setObjectName(QStringLiteral("dayLabel"));
        dateColumn->addWidget(day);
    }
    line->addWidget(dateBlock, 0, Qt::AlignVCenter);
    line->addSpacing(int(bySize(25, 9)));

    const int thumb = int(bySize(80, 60));
    auto* image = new QLabel;
    image->setFixedSize(thumb, thumb);
    image->setObjectName(QStringLiteral("eventThumbnail"));
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Kept so that updateAfterPause() can load the picture again into the same label.
    eventImageview = image;
    loadThumbnail(event, image);
    line->addWidget(image, 0, Qt::AlignVCenter);
    line->addSpacing(int(bySize(30, 12)));

    auto* column = new QVBoxLayout;
    column->setSpacing(int(bySize(10, 4)));
    auto* nameRow = new QHBoxLayout;
    auto* name = new QLabel(event.name);
    name->setFont(idiomFont(24, QFont::DemiBold));
    name->setFixedHeight(30);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    name->setStyleSheet(QStringLiteral("color: #919191;"));
    nameLabel = name;
    nameRow->addWidget(name, 1);

    // "When" badge, pad idiom only.
    if (isPad() && event.date) {
        // Both ends are set to midnight so that whole calendar days are counted. With today the
        // 10th, an event at 09:00 on the 15th gives 5 and reads "In 5 days". A past event gives a
        // negative number, matches no case and gets no badge.
        const qint64 days = startOfToday().daysTo(QDateTime(event.date->date(), QTime(0, 0)));
        std::optional<std::pair<QString, QColor>> when;
        if (days == 0) when = {{localizedString(QStringLiteral("Today")), accountBrandColor3()}};
        else if (days == 1) when = {{localizedString(QStringLiteral("Tomorrow")), accountBrandColor3()}};
        else if (days > 0)
            when = {{localizedString(QStringLiteral("In %d days")).replace(QStringLiteral("%d"), QString::number(days)),
                     QColor(0xB2, 0xB2, 0xB2)}};
        if (when) {
            auto* badge = new BadgeLabel;
            badge->setUp(when->first);
            badge->applyColors(when->second, true);
            badgeWhen = badge;
            nameRow->addSpacing(20);
            nameRow->addWidget(badge, 0, Qt::AlignVCenter);
        }
    }
    column->addLayout(nameRow);

    auto* badges = new QWidget;
    auto* badgeRow = new QHBoxLayout(badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(13);
    if (event.idUser) {
        auto* owner = new BadgeLabel;
        owner->setUp(QStringLiteral("ID: ") + *event.idUser);
        owner->applyColors(QColor(0x78, 0x78, 0x78), true);
        badgeRow->addWidget(owner);
    }
    // Creates a badge without text and stores it in the given field, so that the later updates can
    // find it. The guest, state and type badges start hidden and are shown by their own update
    // methods.
    const auto makeBadge = [&](QPointer<BadgeLabel>& field, const QColor& color, bool filled, bool shown) {
        auto* badge = new BadgeLabel;
        badge->setUp(std::nullopt);
        badge->applyColors(color, filled);
        badge->setVisible(shown);
        field = badge;
    };
    makeBadge(badgeMediaCount, accountBrandColor3(), false, isPad());
    makeBadge(badgeGuestCount, accountBrandColor2(), false, false);
    makeBadge(badgeOpenableState, accountBrandColor1(), true, false);
    makeBadge(badgeEventType, accountBrandColor2(), false, false);
    // This list sets the order on screen, which differs from the order of creation above.
    for (BadgeLabel* badge : {badgeEventType.data(), badgeOpenableState.data(), badgeMediaCount.data(), badgeGuestCount.data()})
        badgeRow->addWidget(badge);
    badgeRow->addStretch(1);
    // The badges sit in a strip of fixed height with no visible scroll bars, so a long set of
    // badges does not make the row taller.
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setFixedHeight(30);
    scroller->setWidgetResizable(true);
    scroller->setStyleSheet(QStringLiteral("background: transparent;"));
    scroller->setWidget(badges);
    column->addWidget(scroller);
    line->addLayout(column, 1);

    if (separatorStyle != SeparatorStyle::none) {
        auto* bottom = new QWidget(this);
        bottom->setAttribute(Qt::WA_StyledBackground);
        bottom->setStyleSheet(separatorStyle == SeparatorStyle::normal ? QStringLiteral("background: #D8D8D8;")
                                                                       : QStringLiteral("background: #787878;"));
        bottom->setProperty("separatorColor", separatorStyle == SeparatorStyle::normal ? QStringLiteral("#d8d8d8")
                                                                                       : QStringLiteral("#787878"));
        separator = bottom;
        // A child added to a parent that is already visible stays hidden until it is shown.
        bottom->show();
    }

    addGuestsListener(event);
    // Without a cached gallery the media badge shows an ellipsis and no listener starts; the
    // refresh queued at the end of the build tries again. A gallery whose media list is absent
    // also shows the ellipsis until a count arrives.
    if (const Gallery* gallery = cachedGallery(event)) {
        setMediaCount(gallery->media ? int(gallery->media->size()) : 0, !gallery->media);
        addMediaListener(event, *gallery);
        updateEventType();
    } else {
        setMediaCount(0, true);
    }
    // These are the same three lists that stopObserving() leaves; a type added to one loop has to
    // be added to the other.
    for (auto* list : {&Gallery::observersOfMultipleTypes(), &Template::observersOfMultipleTypes(),
                       &AttractScreen::observersOfMultipleTypes()})
        list->addObserver(this);
    updateOpenableState();
    // Called by hand because a new separator needs its geometry even when the cell's size has not
    // changed. The event argument is not used.
    resizeEvent(nullptr);
    updateAfterPause();
}

// Ends the live updates: leaves the observer lists, then removes both cloud listeners and clears
// their fields, so a second call finds no listener left to remove.
void EventTableViewCell::stopObserving() {
    for (auto* list : {&Gallery::observersOfMultipleTypes(), &Template::observersOfMultipleTypes(),
                       &AttractScreen::observersOfMultipleTypes()})
        list->removeObserver(this);
    for (auto* listener : {&mediaListener, &guestsListener}) {
        if (*listener) (*listener)->remove();
        listener->reset();
    }
}

void EventTableViewCell::setMediaCount(int count, bool loading) {
    if (!badgeMediaCount) return;
    // The placeholder is filled after translation, so a translated text must keep "%@". A count of
    // 12 gives "12 photos/videos"; while loading, an ellipsis takes the number's place.
    badgeMediaCount->setUp(localizedString(QStringLiteral("%@ photos/videos"))
                               .replace(QStringLiteral("%@"), loading ? QStringLiteral("\u2026") : QString::number(count)));
}

void EventTableViewCell::setGuestCount(int count, bool loading) {
    // Guest counts are shown on the pad idiom only. There the first count makes the badge visible;
    // elsewhere it stays hidden.
    if (!isPad() || !badgeGuestCount) return;
    badgeGuestCount->setVisible(true);
    badgeGuestCount->setUp(localizedString(QStringLiteral("%@ guests"))
                               .replace(QStringLiteral("%@"), loading ? QStringLiteral("\u2026") : QString::number(count)));
}

// Common end of all four count requests, media or guests, live or fetched once. The id captured at
// the time of the request tells whether the cell still shows that event; if not, the number is
// dropped so that it cannot appear on another event's row.
void EventTableViewCell::deliverCount(bool media, const std::optional<QString>& capturedId, std::optional<int> count,
                                      bool fromListener) {
    if (!count) return;  // an error: the badge keeps its text
    if (eventId == capturedId) {
        if (media) setMediaCount(*count, false);
        else setGuestCount(*count, false);
        updateOpenableState();
        return;
    }
    WLog(QStringLiteral("EventTableViewCell: detected eventId change, calling updateAfterPause()"));
    // An answer from a live listener for another event also ends the listener held in the field. A
    // single fetch has none of its own, so it leaves the field alone.
    if (fromListener) {
        auto& listener = media ? mediaListener : guestsListener;
        if (listener) listener->remove();
        listener.reset();
    }
    updateAfterPause();
}

// Replaces any running media listener. A recent event gets a live one; an older event is counted
// once and the field stays empty, so each later refresh that gets through counts it again.
void EventTableViewCell::addMediaListener(const Event& event, const Gallery& gallery) {
    if (mediaListener) mediaListener->remove();
    mediaListener.reset();
    const auto collection = gallery.mediaCollection(event.tenantId);
    if (!gallery.id || !collection) return;
    QPointer<EventTableViewCell> weak(this);
    const std::optional<QString> captured = eventId;
    if (isRecent(event)) {
        mediaListener = Gallery::addMediaListener(
            *collection, *gallery.id, [weak, captured](const std::optional<std::vector<Media>>& media, const QString&) {
                if (weak) weak->deliverCount(true, captured, media ? std::optional<int>(int(media->size())) : std::nullopt, true);
            });
    } else {
        collection->getDocuments([weak, captured](const auto& snapshot, const auto&) {
            // Only the count is carried to the main queue, where the badges may be touched. A
            // missing snapshot becomes an empty count, which deliverCount() ignores.
            platform::DispatchQueue::main()->async([weak, captured, count = snapshot ? std::optional<int>(snapshot->count())
                                                                                     : std::nullopt] {
                if (weak) weak->deliverCount(true, captured, count, false);
            });
        });
    }
}

void EventTableViewCell::addGuestsListener(const Event& event) {
    if (guestsListener) guestsListener->remove();
    guestsListener.reset();
    if (!event.pathToCollection || !event.id) return;
    // The path is the event's collection, its id and "guests": "a/b" with id 7 gives
    // "a/b/7/guests".
    const auto guests = platform::cloud::Database::database()->collection(*event.pathToCollection + QLatin1Char('/') +
                                                                        *event.id + QStringLiteral("/guests"));
    QPointer<EventTableViewCell> weak(this);
    const std::optional<QString> captured = eventId;
    // Decided once and captured, so that the handler tells deliverCount() correctly whether the
    // answer came from a listener.
    const bool live = isRecent(event);
    const auto handler = [weak, captured, live](const auto& snapshot, const auto&) {
        platform::DispatchQueue::main()->async(
            [weak, captured, live, count = snapshot ? std::optional<int>(snapshot->count()) : std::nullopt] {
                if (weak) weak->deliverCount(false, captured, count, live);
            });
    };
    if (live)
        guestsListener = guests.addSnapshotListener(handler);
    else
        guests.getDocuments(handler);
}

void EventTableViewCell::updateOpenableState() {
    // Hidden first, so that an event missing from the cache leaves no old state on show.
    if (badgeOpenableState) badgeOpenableState->setVisible(false);
    const Event* event = cachedEvent(eventId);
    if (!event || !badgeOpenableState) return;
    // A problem judged on records that have not come yet greys the name.
    const std::optional<EventLaunchProblem> problem = EventLaunchChecks::shared().problemOf(*event);
    const bool problemKnown = problem && dataLoaded(*problem);
    // Black means that there is no problem or that the problem is certain; grey means that the
    // records behind the verdict are still loading.
    if (nameLabel) nameLabel->setStyleSheet(problem && !problemKnown ? QStringLiteral("color: #919191;") : QStringLiteral("color: black;"));
    const auto& seams = ServiceSeams::shared();
    const QStringList marked = seams.eventsToDownload ? seams.eventsToDownload() : QStringList();
    badgeOpenableState->setVisible(true);
    // Back to the outlined look, since an earlier pass may have left the badge filled with red.
    badgeOpenableState->applyColors(accountBrandColor1(), false);
    // This comes before the problem check: an event not marked for download asks for a touch even
    // when a problem is known. If the seam is not set, the list is empty and every event reads as
    // unmarked.
    if (!event->id || !marked.contains(*event->id)) {
        badgeOpenableState->setUp(localizedString(QStringLiteral("Touch to download")));
        return;
    }
    // A missing template shows as assets still to come.
    if (problemKnown && *problem != EventLaunchProblem::templateDoesNotExist) {
        badgeOpenableState->setUp(title(*problem));
        // An expired gallery shows its title in the plain outlined look; the other problems that
        // reach this point are filled with red.
        if (*problem != EventLaunchProblem::galleryExpired) badgeOpenableState->applyColors(tintOverWhite(systemRed, 0.7), true);
        return;
    }
    const QStringList missing = seams.assetTypesNotDownloaded ? seams.assetTypesNotDownloaded(*event->id) : QStringList();
    // Nothing missing reads as downloaded. Otherwise the connection decides between a download in
    // progress and one that has not been made.
    badgeOpenableState->setUp(missing.isEmpty() ? localizedString(QStringLiteral("Downloaded"))
                              : Reachability::shared().isOnline() ? localizedString(QStringLiteral("Downloading..."))
                                                                  : localizedString(QStringLiteral("Not downloaded")));
}

void EventTableViewCell::updateEventType() {
    const Event* event = cachedEvent(eventId);
    const Gallery* gallery = event ? cachedGallery(*event) : nullptr;
    if (!badgeEventType) return;
    if (!gallery) {
        badgeEventType->setVisible(false);
        return;
    }
    static const std::pair<const char*, QRgb> kinds[] = {
        {"Basic", 0xae850a}, {"Pro", 0x0a85ae}, {"Pro+", 0x6937b9}, {"Free event", 0xff8e5f}};
    const int kind = gallery->expiryKind();
    // The kind is used as an index into the four entries above, so anything outside 0 to 3 hides
    // the badge instead of reading past the table.
    if (kind < 0 || kind > 3) {
        badgeEventType->setVisible(false);
        return;
    }
    const QString text = QLatin1String(kinds[kind].first);
    // "Pro" and "Pro+" are shown as they stand; the other two names are translated.
    badgeEventType->setUp(kind == 1 || kind == 2 ? text : localizedString(text));
    badgeEventType->applyColors(QColor(kinds[kind].second), true);
    badgeEventType->setVisible(true);
}

// Joins bursts of refreshes into one. Each call renews the stamp and the ticket, and a block runs
// only if both are still its own. With calls at 0.0 s and 0.3 s, the block due at 0.5 s finds a
// newer ticket and returns, and the one due at 0.8 s does the work. The ticket also separates two
// calls that read the same clock time.
void EventTableViewCell::updateAfterPause() {
    const QDateTime stamp = platform::Clock::shared().currentDate();
    dataRefreshed = stamp;
    ++pendingStamp_;
    QPointer<EventTableViewCell> weak(this);
    asyncAfterIfAlive(platform::DispatchQueue::main(), 0.5, weak, [weak, stamp, ticket = pendingStamp_] {
        if (!weak || weak->dataRefreshed != stamp || weak->pendingStamp_ != ticket) return;
        ++weak->refreshes;
        // Looked up by the id the cell has now, not the one it had when the refresh was queued.
        // This is also where a gallery that reached the cache after build() gets its media count.
        if (const Event* event = cachedEvent(weak->eventId))
            if (const Gallery* gallery = cachedGallery(*event); gallery && !weak->mediaListener)
                weak->addMediaListener(*event, *gallery);
        weak->updateOpenableState();
        weak->updateEventType();
        if (const Event* event = cachedEvent(weak->eventId); event && weak->eventImageview)
            loadThumbnail(*event, weak->eventImageview);
    });
}

void EventTableViewCell::present(const QString& title, const QString& message) {
    // Without a controller there is nothing to present on, so the message is dropped.
    if (!controller) return;
    auto* alert = new platform::ui::AlertController(title, message);
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    controller->present(alert, true);
}

void EventTableViewCell::wholeCellButtonPressed() {
    if (!cachedEvent(eventId)) {
        present(localizedString(QStringLiteral("Please try again in a moment")),
                localizedString(QStringLiteral("Some data for this event has not yet been automatically downloaded to "
                                               "this device. Please make sure this device is connected to the internet, "
                                               "wait a moment, and try again.")));
        return;
    }
    // A reference into the cache, so the change below alters the cached event itself. The check
    // above matters here: the index operator would insert an empty event for an unknown id.
    Event& event = Event::cache()[*eventId];
    if (event.settings.version != 1) {
        WLog(QStringLiteral("Current setEvent: WARNING, mismatched event settings, creating new ones. This will cause "
                            "wackiness if multiple iPads are on the same event, and then later this event has changes "
                            "that are persisted and re-syncd to other devices."));
        // Settings of any version but 1 are replaced by defaults before the settings screen opens,
        // so the screen starts from the new ones. This line changes only the cached event.
        event.settings = EventSettings();
    }
    if (controller && controller->delegate) controller->delegate->openEventSettings(*eventId);
    // Queues a refresh, so that the badges and the picture are read again shortly after the press.
    updateAfterPause();
}

}  // namespace tolva
