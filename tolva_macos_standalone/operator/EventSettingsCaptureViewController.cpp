/*
 * Builds and runs the page that edits an event's capture settings together with this device's
 * camera settings. build() makes the rows anew from the cached event, one method per section, and
 * the controls write back through changeEvent() or changeDeviceSettings(). Those two update the
 * shared state at once and leave persisting to a throttled save(), which also runs when the page
 * disappears. Connectivity changes and the app becoming active trigger a new build, so a control
 * can vanish while work it began is still running; such work holds it through a QPointer.
 */
#include "operator/EventSettingsCaptureViewController.h"

#include "operator/ViewFactoryLaunch.h"
#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "widgets/KeyboardHelpers.h"
#include "widgets/StyleHelpers.h"
#include "capture/AppleCamera.h"
#include "capture/CurrentCamera.h"
#include "widgets/CardContainerViewController.h"
#include "model/Event.h"
#include "model/FirebaseBackedObject.h"
#include "model/Gallery.h"
#include "operator/EventSettingsCaptureColumn.h"
#include "operator/EventSettingsCaptureRows.h"
#include "operator/ToolButton.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureSlider.h"

#include <QGuiApplication>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {

using capturerows::icon;

namespace {

using CT = EventSettings::CaptureType;
using Preset = AppleCameraSettings::CameraPreset;

// Returned without a parent; the label gets one when add() puts it into the column.
QLabel* explanationLabel() {
    auto* label = new QLabel;
    QFont italic = idiomFont(12, QFont::Normal);
    italic.setItalic(true);
    label->setFont(italic);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, greyAndAlertColors().black);
    label->setPalette(pal);
    label->setWordWrap(true);
    return label;
}

// The sliders deliver floats while the settings hold whole numbers. Halves round away from zero:
// 4.5 becomes 5, 4.4 becomes 4.
int rounded(float value) { return int(std::lround(double(value))); }

}  // namespace

EventSettingsCaptureViewController::EventSettingsCaptureViewController(QString eventId,
                                                                       CardContainerViewController* cardContainerViewController)
    : eventId(std::move(eventId)), cardContainerViewController(cardContainerViewController) {}

EventSettingsCaptureViewController::~EventSettingsCaptureViewController() {
    // A page released after its context has nothing to leave.
    if (!ContextSlots::hasCurrent()) return;
    // A page released while on screen has not said goodbye: its edits go now.
    if (isVisible()) save();
    // viewWillDisappear() normally has emptied tokens_ and left the observer lists already; this
    // covers a page destroyed without it.
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    Event::observersOfMultipleTypes().removeObserver(this);
    Gallery::observersOfMultipleTypes().removeObserver(this);
}

// Sets up the frame once: scroll area, holder and an empty column. The rows come from build(),
// which viewWillAppear() calls, and which does nothing until contentView exists.
void EventSettingsCaptureViewController::viewDidLoad() {
    QWidget* root = view();
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Qt::white);
    root->setPalette(pal);
    root->setAutoFillBackground(true);
    auto* container = new QWidget(root);
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->addWidget(container);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    scrollview = new QScrollArea(container);
    scrollview->setFrameShape(QFrame::NoFrame);
    scrollview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take the page's whole width; the bar shows over their margin.
    overlayVerticalScrollBar(scrollview);
    // Makes the holder follow the width of the scroll area, which in turn gives the column the
    // width its row heights depend on.
    scrollview->setWidgetResizable(true);
    containerLayout->addWidget(scrollview);
    // The content view and, below it, the bottom inset of 150.
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 150);
    holderLayout->setSpacing(0);
    contentView = new QWidget(holder);
    // Passing contentView as parent installs the column as that widget's layout, so the widget
    // owns it and column_ is a plain pointer.
    column_ = new EventSettingsCaptureColumn(contentView);
    holderLayout->addWidget(contentView);
    // Takes up spare height, so a short page keeps its rows at the top.
    holderLayout->addStretch(1);
    scrollview->setWidget(holder);
}

// Registers for changes and builds the rows on each appearance. All registrations made here are
// undone in viewWillDisappear(), and the two must stay in step, or a page shown twice would
// rebuild twice for one change.
void EventSettingsCaptureViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    Event::observersOfMultipleTypes().addObserver(this);
    Gallery::observersOfMultipleTypes().addObserver(this);
    build();
    QPointer<EventSettingsCaptureViewController> weak(this);
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {Reachability::wentOfflineToOnline, Reachability::wentOnlineToOffline})
        tokens_.push_back(center.addObserver(QString::fromLatin1(name), nullptr, platform::DispatchQueue::main(),
                                             [weak](const platform::Notification&) {
                                                 if (weak) weak->notificationReceived();
                                             }));
    // Under a plain QCoreApplication the cast gives null and the page simply does without the
    // rebuild on activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // The user may have changed something outside the app, such as the portrait effect,
            // which the rows read just when they are built.
            if (state == Qt::ApplicationActive) notificationReceived();
        });
}

void EventSettingsCaptureViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    tokens_.clear();
    // Drops every connection from the application object to this page, which is the one made in
    // viewWillAppear().
    if (QCoreApplication::instance()) disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
    Event::observersOfMultipleTypes().removeObserver(this);
    Gallery::observersOfMultipleTypes().removeObserver(this);
    // Writes pending edits now, without waiting for the throttler's delay.
    save();
}

void EventSettingsCaptureViewController::notificationReceived() { build(); }

// The two records are saved independently: an event that has left the cache does not keep the
// device settings from being saved, nor the other way round.
void EventSettingsCaptureViewController::save() {
    const auto e = Event::cache().constFind(eventId);
    if (e != Event::cache().constEnd()) persistChanges(*e, false);
    if (const std::optional<DeviceSettings> settings = Current::deviceSettings()) persistChanges(*settings, true);
}

void EventSettingsCaptureViewController::saveSoon() {
    // One throttler is created at the first edit and kept for the page's life. It has to be shared
    // by all edits, since a new one per call could not hold back the saves of a dragged slider.
    if (!saver_) saver_ = std::make_unique<Throttler>(platform::DispatchQueue::main(), saveDelay, Throttler::IntervalBehavior::waitUntilEnd);
    QPointer<EventSettingsCaptureViewController> weak(this);
    saver_->throttle([weak] {
        if (weak) weak->save();
    });
}

// Edits a copy of the cache and stores it back whole, so setCache() sees the change as one step.
// The change runs before this method returns, which lets callers capture locals by reference. An
// event missing from the cache is left alone and nothing is scheduled for saving.
void EventSettingsCaptureViewController::changeEvent(const std::function<void(Event&)>& change) {
    Event::Cache cache = Event::cache();
    const auto it = cache.find(eventId);
    // Kept as a bool because the iterator must not be used once the cache has been moved away
    // below.
    const bool found = it != cache.end();
    if (found) change(*it);
    // Storing the cache back also fetches the sticker sets.
    Event::setCache(std::move(cache));
    if (found) saveSoon();
}

// Same pattern for the device settings: copy, change, set as a whole, save later. Without current
// settings the edit is dropped, as there is no record to put it in.
void EventSettingsCaptureViewController::changeDeviceSettings(const std::function<void(DeviceSettings&)>& change) {
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    change(*settings);
    Current::setDeviceSettings(settings);
    saveSoon();
}

void EventSettingsCaptureViewController::add(QWidget* element, int offset, int inset) {
    column_->addElement(element, offset, inset);
}

// Throws all rows away and makes them again from the cached event, so no row has to track changes
// itself. If the event is no longer cached, the settings card is closed instead. The order of the
// add calls is the order on the page, and addAdvanced() must stay last because collapsing cuts off
// whatever follows its header.
void EventSettingsCaptureViewController::build() {
    if (!contentView) return;
    const auto found = Event::cache().constFind(eventId);
    if (found == Event::cache().constEnd()) {
        if (cardContainerViewController) cardContainerViewController->dismiss(false);
        return;
    }
    // A copy, so the rows are built from one consistent state even if the cache is replaced
    // meanwhile.
    const Event event = *found;
    column_->clear();
    // clear() has just deleted the old rows, which turned their entries here to null. They are
    // removed before addAdvanced() appends the new ones, or the list would grow with each build.
    viewsInAdvanced.erase(std::remove_if(viewsInAdvanced.begin(), viewsInAdvanced.end(), [](const QPointer<QWidget>& v) { return !v; }),
                          viewsInAdvanced.end());

    add(ViewFactoryLaunch::makeEventHeader(factory, eventId, cardContainerViewController, this, QStringLiteral("22-event-capture-settings")), 0);
    addCaptureTypes(event);
    addCaptureSetup(event);
    addPhotoOptions(event);
    addGifOptions(event);
    addSlowmoOptions(event);
    addAdvanced();
    column_->invalidate();
    // A rebuild closes the advanced section even if it was open, which matches the new caret
    // starting at a turn of 0.
    setAdvancedExpanded(false);
}

void EventSettingsCaptureViewController::addCaptureTypes(const Event& event) {
    add(factory.makeSectionHeader(localizedString(QStringLiteral("Capture Types")), 0, true, std::nullopt, nullptr), 0);
    QPointer<EventSettingsCaptureViewController> weak(this);
    const bool portraitEffect = platform::capture::CaptureDeviceClass::shared().isPortraitEffectEnabled();
    auto typeSwitch = [&](CT type, bool on) {
        // The closure keeps its own copy of the event, to hand to setCaptureTypes() later; the set
        // being edited comes from the cached event.
        return new UIClosureSwitch(on, [weak, type, event](UIClosureSwitch* sw) {
            if (!weak) return;
            const bool isOn = sw->isOn();
            weak->changeEvent([&](Event& e) {
                // Read at the moment of the tap, so types switched earlier on the same page are
                // kept. insert() and erase() on a set also make a repeated "on" or "off" harmless
                // to the other types.
                std::set<CT> types = e.settings._captureTypes;
                if (isOn) types.insert(type);
                else types.erase(type);
                e.settings.setCaptureTypes(types, event);
            });
        });
    };
    const struct {
        QString title;
        QString icon;
        CT type;
    } rows[] = {
        {QStringLiteral("Photos"), QStringLiteral("icon-photos"), CT::photo},
        {QStringLiteral("Slow-mo"), QStringLiteral("icon-video"), CT::slowmo},
        {QStringLiteral("Boomerang"), QStringLiteral("icon-boomerang"), CT::boomerang},
        {QStringLiteral("GIF"), QStringLiteral("icon-video"), CT::gif},
        {QStringLiteral("Testimonial"), QStringLiteral("icon-video"), CT::video},
    };
    for (const auto& r : rows) {
        const bool contains = event.settings.captureTypes(event).count(r.type) > 0;
        UIClosureSwitch* sw = typeSwitch(r.type, contains);
        QString title = localizedString(r.title);
        bool multiline = false;
        if (r.type == CT::slowmo && portraitEffect) {
            WLog(QStringLiteral("Current: portaitEffectEnabled = true"));
            // Shows slow-mo as off without reporting a change, so the event's stored type is
            // untouched and a build after the effect is turned off can show it on again.
            const QSignalBlocker quiet(sw);
            sw->setChecked(false);
            sw->setEnabled(false);
            title = localizedString(QStringLiteral("Slow-mos are disabled because portrait mode is on. You can disable portrait mode below."));
            multiline = true;
        }
        sw->setObjectName(r.title);
        // The first row moves up by 12 under the section header, the later ones by 4 under the row
        // before.
        add(factory.makeSwitchRow(icon(r.icon, false), title, multiline, sw), r.type == CT::photo ? -12 : -4);
    }
    bool belowExplanation = false;
    if (Event::aiPhotoCaptureTypeAvailableToThisBuild()) {
        UIClosureSwitch* sw = typeSwitch(CT::aiPhoto, event.settings.captureTypes(event).count(CT::aiPhoto) > 0);
        sw->setObjectName(QStringLiteral("AI Portrait"));
        QWidget* row = factory.makeSwitchRow(icon(QStringLiteral("icon-photos"), false), localizedString(QStringLiteral("AI Portrait")), false, sw);
        add(row, -4);
        // The row stays visible but locked when the event cannot use the type, with one reason
        // below it. Reasons are tested in order, so an event that lacks both AI filters and a
        // guest send action shows just the template hint, and the next one after that is solved.
        if (!event.aiPhotoCaptureTypeAvailable()) {
            {
                // As with slow-mo, the switch is shown off while the event's stored types stay as
                // they are.
                const QSignalBlocker quiet(sw);
                sw->setChecked(false);
            }
            sw->setEnabled(false);
            QLabel* label = explanationLabel();
            label->setObjectName(QStringLiteral("aiPortraitExplanation"));
            if (!event.hasTemplateWithAIFilters())
                label->setText(localizedString(QStringLiteral("To activate this feature, use the template editor to add AI filters to your template.")));
            else if (!event.hasGuestSendAction())
                label->setText(localizedString(QStringLiteral("To activate this feature make sure either e-mail or text are enabled.")));
            else
                label->setText(localizedString(QStringLiteral("To activate this feature make sure you are connected to the internet.")));
            // Under the row's title: the row's lower padding less 4.
            label->setContentsMargins(int(factory.marginHorizontal) + 40, 0, int(factory.marginHorizontal) + 67, 0);
            // The label slides up into the row's lower padding: with a vertical spacing of 20 the
            // offset is 4 - 15 = -11.
            add(label, 4 - int(std::lround(factory.itemSpacingVertical * 0.75)));
            belowExplanation = true;
        }
    }
    // This header is added here and not in addCaptureSetup(), because its offset depends on
    // whether the explanation label stands above it.
    add(factory.makeSectionHeader(localizedString(QStringLiteral("Capture Setup")), 0, true, std::nullopt, nullptr),
        belowExplanation ? 0 : -4);
}

void EventSettingsCaptureViewController::addCaptureSetup(const Event& event) {
    QPointer<EventSettingsCaptureViewController> weak(this);
    auto* countdown = new UIClosureSlider(0, 9, float(event.settings.countdownTimer), [weak](UIClosureSlider* s) {
        const int v = rounded(s->value());
        if (weak) weak->changeEvent([v](Event& e) { e.settings.countdownTimer = v; });
    });
    countdown->setObjectName(QStringLiteral("Countdown timer"));
    add(factory.makeSliderRow(icon(QStringLiteral("icon-time"), false), localizedString(QStringLiteral("Countdown timer")),
                              localizedString(QStringLiteral("sec")), nullptr, countdown),
        0);
    // Each entry pairs a switch's starting value with the function that writes it, so adding a
    // switch takes one more entry. The unset optional for the template preview reads as off.
    const struct {
        QString title;
        QString icon;
        bool tinted;
        bool on;
        std::function<void(EventSettings&, bool)> write;
    } rows[] = {
        {QStringLiteral("App sounds"), QStringLiteral("icon-sound"), false, event.settings.soundEnabled,
         [](EventSettings& s, bool on) { s.soundEnabled = on; }},
        {QStringLiteral("Take more button"), QStringLiteral("icon-capture"), true, event.settings.takeMoreEnabled,
         [](EventSettings& s, bool on) { s.takeMoreEnabled = on; }},
        {QStringLiteral("Disable template preview"), QStringLiteral("icon-capture"), true,
         event.settings.templatePreviewDisabled.value_or(false), [](EventSettings& s, bool on) { s.templatePreviewDisabled = on; }},
    };
    for (const auto& r : rows) {
        // `write` is copied into the closure, since the table is gone when this method returns but
        // the switch lives on.
        auto* sw = new UIClosureSwitch(r.on, [weak, write = r.write](UIClosureSwitch* s) {
            const bool on = s->isOn();
            if (weak) weak->changeEvent([&](Event& e) { write(e.settings, on); });
        });
        sw->setObjectName(r.title);
        add(factory.makeSwitchRow(icon(r.icon, r.tinted), localizedString(r.title), false, sw), -8);
    }
}

void EventSettingsCaptureViewController::addPhotoOptions(const Event& event) {
    add(factory.makeSectionHeader(localizedString(QStringLiteral("Photos & AI Portraits")), 0, true, std::nullopt, nullptr), 4);
    // The first switch row sits 8 below what precedes it, the header or the filters button; the
    // loop then changes the offset to -8 for the next.
    int offset = 8;
    // The button needs the card container, so without one the section starts directly with the
    // switches.
    if (cardContainerViewController) {
        std::vector<ToolButton*> buttons =
            ToolButton::makeToolButtons({ToolButton::Tool::filters(eventId)}, ToolButton::Style::horizontal, cardContainerViewController,
                                        std::nullopt, 8, std::nullopt, std::nullopt, std::nullopt, false);
        if (!buttons.empty()) {
            ToolButton* first = buttons.front();
            // Appended to the button's existing style sheet; setting the border alone would
            // discard that style.
            first->setStyleSheet(first->styleSheet() + QStringLiteral(" ToolButton { border: 1px solid %1; }")
                                                           .arg(surfaceColors().grey226.name()));
            first->setObjectName(QStringLiteral("filtersToolButton"));
            add(first, 8, int(factory.marginHorizontal));
            // Just the first button goes into the column, so any others are deleted here.
            for (size_t i = 1; i < buttons.size(); ++i) delete buttons[i];
        }
    }
    QPointer<EventSettingsCaptureViewController> weak(this);
    const struct {
        QString title;
        QString icon;
        bool on;
        std::function<void(EventSettings&, bool)> write;
    } rows[] = {
        {QStringLiteral("Make a MP4/GIF from photos"), QStringLiteral("icon-boomerang"), event.settings.autoGifFromPhotos,
         [](EventSettings& s, bool on) { s.autoGifFromPhotos = on; }},
        {QStringLiteral("Show child appearance buttons"), QStringLiteral("icon-photos"), event.settings.aiPhotoChildlike.value_or(false),
         [](EventSettings& s, bool on) { s.aiPhotoChildlike = on; }},
    };
    for (const auto& r : rows) {
        auto* sw = new UIClosureSwitch(r.on, [weak, write = r.write](UIClosureSwitch* s) {
            const bool on = s->isOn();
            if (weak) weak->changeEvent([&](Event& e) { write(e.settings, on); });
        });
        sw->setObjectName(r.title);
        add(factory.makeSwitchRow(icon(r.icon, true), localizedString(r.title), false, sw), offset);
        offset = -8;
    }
}

void EventSettingsCaptureViewController::addGifOptions(const Event& event) {
    add(factory.makeSectionHeader(localizedString(QStringLiteral("GIF & Boomerang")), 0, true, std::nullopt, nullptr), 4);
    QPointer<EventSettingsCaptureViewController> weak(this);
    auto* frames = new UIClosureSlider(2, 10, float(event.settings.gifNumberOfFrames), [weak](UIClosureSlider* s) {
        const int v = rounded(s->value());
        if (weak) weak->changeEvent([v](Event& e) { e.settings.gifNumberOfFrames = v; });
    });
    frames->setObjectName(QStringLiteral("GIF: number of photos"));
    add(factory.makeSliderRow(icon(QStringLiteral("icon-video"), false), localizedString(QStringLiteral("GIF: number of photos")),
                              localizedString(QStringLiteral("Photos")), nullptr, frames),
        0);

    // The speeds' stored names, capitalised and never translated.
    using Speed = EventSettings::GifPlaybackSpeed;
    const Speed speeds[] = {Speed::slow, Speed::medium, Speed::fast};
    QStringList titles;
    int selected = 0;
    // The loop index becomes the segment index, which gifSpeedChanged() maps back. The title is
    // built from the raw name: its first letter is raised and the rest kept, so "slow" would read
    // "Slow".
    for (int i = 0; i < 3; ++i) {
        const QString name = rawValue(speeds[i]);
        titles << name.left(1).toUpper() + name.mid(1);
        if (speeds[i] == event.settings.gifPlaybackSpeed) selected = i;
    }
    auto* speed = new UIClosureSegment(titles, selected);
    speed->setObjectName(QStringLiteral("gifSpeedSegment"));
    speed->onValueChanged = [weak](UIClosureSegment* c) {
        if (weak) weak->gifSpeedChanged(c);
    };
    add(factory.makeSegmentRow(icon(QStringLiteral("icon-video"), true), localizedString(QStringLiteral("GIF & Boomerang: playback speed")),
                               false, speed),
        -4);

    auto* boomerang = new UIClosureSwitch(event.settings.gifBoomerang, [weak](UIClosureSwitch* s) {
        const bool on = s->isOn();
        if (weak) weak->changeEvent([on](Event& e) { e.settings.gifBoomerang = on; });
    });
    boomerang->setObjectName(QStringLiteral("GIF: apply boomerang effect"));
    add(factory.makeSwitchRow(icon(QStringLiteral("icon-boomerang"), false), localizedString(QStringLiteral("GIF: apply boomerang effect")),
                              false, boomerang),
        -4);
}

void EventSettingsCaptureViewController::gifSpeedChanged(UIClosureSegment* sender) {
    using Speed = EventSettings::GifPlaybackSpeed;
    const int index = sender->selectedSegmentIndex();
    if (index < 0 || index > 2) return;
    // Must follow the order of `speeds` in addGifOptions(): 0 slow, 1 medium, 2 fast. Any other
    // index has been turned away above.
    const Speed speed = index == 0 ? Speed::slow : index == 1 ? Speed::medium : Speed::fast;
    changeEvent([speed](Event& e) { e.settings.gifPlaybackSpeed = speed; });
}

void EventSettingsCaptureViewController::addSlowmoOptions(const Event& event) {
    add(factory.makeSectionHeader(localizedString(QStringLiteral("Slow-mo & Video")), 0, true, std::nullopt, nullptr), -4);
    QPointer<EventSettingsCaptureViewController> weak(this);
    auto* duration = new UIClosureSlider(2, 9, float(event.settings.slowmoDuration), [weak](UIClosureSlider* s) {
        const int v = rounded(s->value());
        if (weak) weak->changeEvent([v](Event& e) { e.settings.slowmoDuration = v; });
    });
    duration->setObjectName(QStringLiteral("Slow-mo: record time"));
    add(factory.makeSliderRow(icon(QStringLiteral("icon-time"), false), localizedString(QStringLiteral("Slow-mo: record time")),
                              localizedString(QStringLiteral("sec")), nullptr, duration),
        0);

    QLabel* label = explanationLabel();
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setObjectName(QStringLiteral("videoQualityLabel"));
    // Set before refreshVideoQualityControl() runs below, because that method writes the
    // explanation into this label.
    videoQualityLabel = label;
    // Both titles start empty and the selection at 0; the refresh call fills in the real ones, so
    // the texts are made in one place.
    auto* quality = new UIClosureSegment({QString(), QString()}, 0);
    quality->setObjectName(QStringLiteral("videoQualitySegment"));
    quality->onValueChanged = [weak](UIClosureSegment* c) {
        if (weak) weak->videoQualityChanged(c);
    };
    refreshVideoQualityControl(quality);
    add(factory.makeSegmentRow(icon(QStringLiteral("icon-video"), true), localizedString(QStringLiteral("Slow-mo")), false, quality), -4);
    // Stands in the column as an element of its own under the segment row, inset by the page
    // margin so that its right-aligned text keeps clear of the edge.
    add(label, 0, int(factory.marginHorizontal));

    const struct {
        QString title;
        QString icon;
        bool multiline;
        int offset;
        bool on;
        std::function<void(EventSettings&, bool)> write;
    } rows[] = {
        {QStringLiteral("Slow-mo: apply boomerang effect"), QStringLiteral("icon-boomerang"), false, 8, event.settings.slowmoBoomerang,
         [](EventSettings& s, bool on) { s.slowmoBoomerang = on; }},
        {QStringLiteral("Slow-mo & Boomerang: play tone while recording"), QStringLiteral("icon-sound"), true, -4,
         event.settings.soundDuringBoomerangRecord, [](EventSettings& s, bool on) { s.soundDuringBoomerangRecord = on; }},
    };
    // Unlike the tables above, this one carries its own offset and multiline flag per row, as the
    // first row follows the label and the second has a long title.
    for (const auto& r : rows) {
        auto* sw = new UIClosureSwitch(r.on, [weak, write = r.write](UIClosureSwitch* s) {
            const bool on = s->isOn();
            if (weak) weak->changeEvent([&](Event& e) { write(e.settings, on); });
        });
        sw->setObjectName(r.title);
        add(factory.makeSwitchRow(icon(r.icon, false), localizedString(r.title), r.multiline, sw), r.offset);
    }

    auto* videoMax = new UIClosureSlider(6, 120, float(event.settings.videoMaxDuration), [weak](UIClosureSlider* s) {
        const int v = rounded(s->value());
        if (weak) weak->changeEvent([v](Event& e) { e.settings.videoMaxDuration = v; });
    });
    videoMax->setObjectName(QStringLiteral("Video: max recording time"));
    add(factory.makeSliderRow(icon(QStringLiteral("icon-time"), false), localizedString(QStringLiteral("Video: max recording time")),
                              localizedString(QStringLiteral("sec")), nullptr, videoMax),
        0);
}

// The frame rate shown in the "Unlimited" title, asked of the current camera for the
// highestFrameRateFPS preset. Without a camera the answer is 60.
int EventSettingsCaptureViewController::unlimitedFrameRate() {
    const std::shared_ptr<AppleCamera> camera = Current::camera();
    if (!camera) return 60;
    const double fps = AppleCamera::maxFramerate(camera->device()->deviceType(), camera->device()->position(),
                                                 Preset::highestFrameRateFPS, camera->cameraPresetLongside());
    // Converting a NaN, an infinity or a value too large for int is undefined in C++, so these and
    // negative rates become 60. Fractions are cut off: 239.8 gives 239.
    return std::isfinite(fps) && fps >= 0 && fps < 100000 ? int(fps) : 60;
}

// Brings titles, selection and explanation in line with the stored preset. It is used both for a
// new control and after a change, so it must not rely on the control's previous state.
void EventSettingsCaptureViewController::refreshVideoQualityControl(UIClosureSegment* control) {
    control->setTitleForSegment(0, localizedString(QStringLiteral("Limit to 60 FPS")));
    control->setTitleForSegment(1, localizedString(QStringLiteral("Unlimited")) + QStringLiteral(": ") +
                                       QString::number(unlimitedFrameRate()) + QStringLiteral(" FPS"));
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    std::optional<Preset> preset;
    if (settings) preset = platform::fromRawValue<Preset>(settings->appleCameraPreset);
    // Two presets count as limited, and so do missing settings. A stored value that matches no
    // preset is not limited and selects the second segment.
    const bool limited = !settings || preset == Preset::highestFrameRateQuality || preset == Preset::highestFrameRateWidest;
    control->setSelectedSegmentIndex(limited ? 0 : 1);
    // Without a known preset there is nothing to explain, and the label keeps the text it has.
    if (!videoQualityLabel || !settings || !preset) return;
    switch (*preset) {
    case Preset::highestFrameRateQuality:
        videoQualityLabel->setText(localizedString(QStringLiteral("Great for darker environments & old iPhone/iPad.")));
        break;
    case Preset::highestFrameRateWidest:
        videoQualityLabel->setText(localizedString(QStringLiteral("Videos and slow-mos use widest angle of selected camera")));
        break;
    case Preset::highestFrameRateFPS:
        videoQualityLabel->setText(localizedString(QStringLiteral("The slowest slow-mos. You need lots of light!")));
        break;
    default: break;
    }
}

// Stores the preset and then remakes the camera with it: stop, destroy, clear the cached camera,
// announce the change, and after a delay create the new one. The control is disabled and a spinner
// covers the page until finish() runs, so a second change cannot start in between.
void EventSettingsCaptureViewController::videoQualityChanged(UIClosureSegment* sender) {
    sender->setEnabled(false);
    // The first segment stores highestFrameRateQuality, so picking it also replaces a stored
    // highestFrameRateWidest, which shows under the same segment.
    const Preset wanted = sender->selectedSegmentIndex() == 0 ? Preset::highestFrameRateQuality : Preset::highestFrameRateFPS;
    changeDeviceSettings([wanted](DeviceSettings& d) { d.appleCameraPreset = rawValue(wanted); });
    refreshVideoQualityControl(sender);
    QPointer<QWidget> spinner = addSpinnerView(view(), false, QColor(0, 0, 0, int(0.4 * 255)));
    spinner->setObjectName(QStringLiteral("videoQualitySpinner"));
    QPointer<UIClosureSegment> control(sender);
    // Both pointers are weak because a rebuild can delete the control, and the page's view can
    // take the spinner with it. Deleting a null pointer does nothing.
    auto finish = [control, spinner] {
        if (control) control->setEnabled(true);
        delete spinner.data();
    };
    const std::shared_ptr<AppleCamera> camera = Current::camera();
    // With no camera running there is nothing to remake; the preset is already stored.
    if (!camera) {
        finish();
        return;
    }
    camera->stopOnCameraControlQueue();
    // The closures hold the camera by shared pointer, so the object lives until
    // changeAppleCamera() has been called, even after the cache has let go of it.
    camera->destroy([camera, wanted, finish] {
        // The cache is read on the main queue: it is cleared there too.
        platform::DispatchQueue::main()->async([camera, wanted, finish] {
            CurrentCamera::clearCachedCamera(camera);
            // Queued as a block of its own, so it runs once this block has returned and the cached
            // camera is cleared.
            platform::DispatchQueue::main()->async(CurrentCamera::postCameraChanged);
            platform::DispatchQueue::main()->asyncAfter(cameraRemakeDelay, [camera, wanted, finish] {
                CurrentCamera::changeAppleCamera(camera, wanted, true);
                finish();
            });
        });
    });
}

// Collapsing removes no rows: it moves the column's end up to the section header and fades the
// rows that now lie beyond it. Expanding moves the end to the last row noted by addAdvanced().
// Null entries, left by deleted rows, are skipped.
void EventSettingsCaptureViewController::setAdvancedExpanded(bool expanded) {
    advanceCollapsed = !expanded;
    platform::ui::animate(0.2, [&] {
        if (column_) column_->setEnd(expanded ? bottomConstraint.data() : bottomConstraintAdvancedCollapsed.data());
        for (const QPointer<QWidget>& row : viewsInAdvanced)
            if (row) platform::ui::setAlpha(row, expanded ? 1.0 : 0.0);
    });
}

}  // namespace tolva
