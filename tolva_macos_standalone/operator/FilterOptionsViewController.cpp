/*
 * Builds a scrolling settings page for one event, found by id in the event cache, and renders a
 * before/after preview of an example image. The glam and look handlers write to the cache first,
 * then persist and render, because both of those steps read the event back from the cache.
 * Rendering takes two asynchronous passes: glam on the source image, then the look on the glam
 * result. A generation number discards results of an outdated render, and the kept glam result
 * lets a change of look skip the first pass. The two comparison views mirror each other through
 * the scroll and zoom callbacks.
 */
#include "operator/FilterOptionsViewController.h"

#include "capture/VideoPreviewView.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LayerRenderer.h"
#include "model/Event.h"
#include "model/FirebaseBackedObject.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/LocalizedStrings.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ImageFilterCollectionView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureSlider.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace tolva {
namespace {

const QColor offTrack(0xD8, 0xD8, 0xD8);

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }

// An unset type gives nullopt, which is not the same as the stored `none`. The screen treats
// nullopt as "looks are on, none fixed" and `none` as the look switch being off, so the two must
// not be merged.
std::optional<ImageFilter::FilterType> lookOf(const EventSettings& settings) {
    if (!settings.imageFilterType) return std::nullopt;
    return platform::fromRawValue<ImageFilter::FilterType>(*settings.imageFilterType);
}

// The Ignored horizontal policy lets a layout make the label narrower than its text, so a long
// translation cannot widen the column.
QLabel* makeLabel(const QString& text, double size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(idiomFont(size, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The brand colour at half strength over white, opaque.
QColor halfOverWhite(const QColor& c) {
    // Averages each channel with 255, rounding down: 0 becomes 127, 100 becomes 177 and 255 stays
    // 255.
    return QColor((c.red() + 255) / 2, (c.green() + 255) / 2, (c.blue() + 255) / 2);
}

// The badge is in no layout of its parent, so it takes its size from its own row through
// adjustSize and is placed by hand 12 from the top left corner.
QWidget* makeBadge(const QString& text, QWidget* parent) {
    auto* badge = new QWidget(parent);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setAttribute(Qt::WA_StyledBackground, true);
    badge->setStyleSheet(QStringLiteral("#badge { background: rgba(0, 0, 0, 204); border-radius: 12px; }"));
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(12, 4, 12, 4);
    auto* label = new QLabel(text, badge);
    label->setFont(idiomFont(16, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(label);
    badge->adjustSize();
    badge->move(12, 12);
    return badge;
}

}  // namespace

// Answers the strip while the screen lives.
class FilterOptionsViewController::StripRelay : public ImageFilterCollectionViewDelegate {
public:
    // The strip gets this relay as a shared pointer, so the relay may outlive the screen. The
    // QPointer turns null when the screen is destroyed, and the calls then do nothing or answer
    // nullopt.
    explicit StripRelay(FilterOptionsViewController* screen) : screen_(screen) {}
    void filterSelected(std::optional<ImageFilter::FilterType> filter) override {
        // Drops selections that the screen makes itself. Without the flag, showing the current
        // look would count as a pick and would write, persist and render the event again.
        if (screen_ && !screen_->selectingCurrentLook_) screen_->setImageFilterType(filter);
    }
    void filterCellButtonPressed() override {}
    std::optional<ImageFilter::FilterType> currentFilterType() const override {
        return screen_ ? screen_->currentFilterType() : std::nullopt;
    }

private:
    QPointer<FilterOptionsViewController> screen_;
};

FilterOptionsViewController::FilterOptionsViewController(QString eventId_, bool persist, QObject* parent)
    : ViewController(parent), eventId(std::move(eventId_)), assetPicker(std::make_shared<AssetPicker>()),
      shouldPersistEvent(persist), relay_(std::make_shared<StripRelay>(this)) {
    modalPresentationStyle = platform::ui::PresentationStyle::fullScreen;
    modalInPresentation = true;
}

FilterOptionsViewController::~FilterOptionsViewController() {
    // The comparison views hold this object as their delegate. Clearing it keeps a view that is
    // destroyed later from calling into a dead screen.
    if (scroll1) scroll1->delegate = nullptr;
    if (scroll2) scroll2->delegate = nullptr;
}

std::optional<ImageFilter::FilterType> FilterOptionsViewController::currentFilterType() const {
    const auto found = Event::cache().constFind(eventId);
    if (found == Event::cache().constEnd()) return std::nullopt;
    return lookOf(found->settings);
}

// Edits a local copy of the cache and puts it back through setCache once `change` has run. An
// event read before the call may therefore be out of date, and callers look it up again by id
// afterwards. When the event is missing, `change` is not run and the cache is not stored.
bool FilterOptionsViewController::changeEvent(const std::function<void(Event&)>& change) {
    Event::Cache cache = Event::cache();
    const auto it = cache.find(eventId);
    if (it == cache.end()) return false;
    change(*it);
    Event::setCache(std::move(cache));
    return true;
}

// Takes the event from the cache at the time of the call, so it must come after changeEvent;
// called earlier, it would send the old settings. An event no longer cached is skipped.
void FilterOptionsViewController::persistEventIfNeeded() {
    if (!shouldPersistEvent) return;
    const auto found = Event::cache().constFind(eventId);
    if (found != Event::cache().constEnd()) persistChanges(*found, false);
}

void FilterOptionsViewController::viewDidLoad() {
    QWidget* root = view();
    root->setObjectName(QStringLiteral("filterOptionsView"));
    root->setAttribute(Qt::WA_StyledBackground, true);
    root->setStyleSheet(QStringLiteral("#filterOptionsView { background: white; }"));
    const bool pad = isPad();
    const auto found = Event::cache().constFind(eventId);
    // Without its event the screen is empty, but it still closes.
    if (found == Event::cache().constEnd()) return addCloseButton(pad);
    // A copy for building the controls. The handlers do not use it; they go to the cache for
    // current values.
    const EventSettings settings = found->settings;

    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 20, 0, 0);  // the top content inset
    auto* scroll = new QScrollArea(root);
    scroll->setObjectName(QStringLiteral("filterOptionsScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the width of the viewport, which matters because the horizontal scroll
    // bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("filterOptionsContent"));
    content->setStyleSheet(QStringLiteral("#filterOptionsContent { background: white; }"));
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(23, 23, 23, 0);
    column->setSpacing(0);

    auto* title = new QLabel(localizedString(QStringLiteral("Filters")), content);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(idiomFont(pad ? 24 : 18, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: black;"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addSpacing(23);

    // The callbacks below hold this weak pointer instead of `this`, so a control that fires after
    // the screen is gone does nothing.
    QPointer<FilterOptionsViewController> weak(this);
    const QColor tint = brandColor3();

    // Glam switch, label and slider.
    auto* glamRow = new QHBoxLayout;
    glamRow->setSpacing(20);
    // The callback is left empty here and set further down, once the slider that the handler
    // changes exists as well.
    glamSwitch = new UIClosureSwitch(settings._glamFilter.has_value(), {}, content);
    glamSwitch->setObjectName(QStringLiteral("glamSwitch"));
    glamSwitch->onTintColor = tint;
    glamRow->addWidget(glamSwitch);
    auto* glamLabel = makeLabel(localizedString(QStringLiteral("Glam filter")) + QStringLiteral(" (") +
                                    localizedString(QStringLiteral("applies to photos only")) + QStringLiteral(")"),
                                16, Qt::black, content);
    glamRow->addWidget(glamLabel, 1);
    column->addLayout(glamRow);
    column->addSpacing(3);
    glamSlider = new UIClosureSlider(0.0f, 1.0f, settings.glamFilterIntensity, {}, std::nullopt, content);
    glamSlider->setObjectName(QStringLiteral("glamSlider"));
    // The slider's enabled state and opacity must match what glamSwitchChanged sets later, or the
    // first toggle would change the look of the control unexpectedly.
    glamSlider->setEnabled(glamSwitch->isOn());
    platform::ui::setAlpha(glamSlider, glamSwitch->isOn() ? 1.0 : 0.3);
    // This lambda is called on the spot and yields the finished row. The left margin is the
    // switch's width plus the 20 of row spacing, so the slider starts where the label above it
    // does: a switch 50 wide gives a margin of 70.
    auto* indented = [&](QWidget* w) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(glamSwitch->sizeHint().width() + 20, 0, 0, 0);
        row->addWidget(w);
        return row;
    }(glamSlider);
    column->addLayout(indented);
    column->addSpacing(12);
    auto* hint = makeLabel(localizedString(QStringLiteral(
                               "For best results make sure the faces of your guests are pointed directly at the camera "
                               "and lit brightly. Depending on your lighting you may need to increase the intensity "
                               "using the slider above.")),
                           16, QColor(0x78, 0x78, 0x78), content);
    hint->setWordWrap(true);
    auto* hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(glamSwitch->sizeHint().width() + 20, 0, 0, 0);
    hintRow->addWidget(hint);
    column->addLayout(hintRow);
    column->addSpacing(23);

    QPointer<UIClosureSlider> weakSlider(glamSlider);
    glamSwitch->onValueChanged = [weak, weakSlider](UIClosureSwitch* sw) {
        if (weak && weakSlider) weak->glamSwitchChanged(sw);
    };
    glamSlider->onValueChanged = [weak](UIClosureSlider* slider) {
        if (weak) weak->glamSliderChanged(slider);
    };

    // Look switch, label and strip.
    const bool lookOn = lookOf(settings) != ImageFilter::FilterType::none;
    auto* lookRow = new QHBoxLayout;
    lookRow->setSpacing(20);
    // Starts on for an unset look as well as for a chosen one; only a stored `none` starts it off.
    lookSwitch = new UIClosureSwitch(lookOn, {}, content);
    lookSwitch->setObjectName(QStringLiteral("lookSwitch"));
    lookSwitch->onTintColor = tint;
    lookRow->addWidget(lookSwitch);
    lookRow->addWidget(makeLabel(localizedString(QStringLiteral("Apply a filter")), 16, Qt::black, content), 1);
    column->addLayout(lookRow);
    column->addSpacing(12);
    lookSwitch->onValueChanged = [weak](UIClosureSwitch* sw) {
        if (weak) weak->applyFilterSwitchChanged(sw);
    };

    auto* strip = new ImageFilterCollectionView(currentPreviewImage(), relay_, true, 142);
    strip->setObjectName(QStringLiteral("imageFilterCollectionView"));
    imageFilterCollectionView = strip;
    // The relay ignores selections between these two assignments. Reparenting the strip triggers
    // one, and without the flag merely opening the screen would store and persist the event.
    selectingCurrentLook_ = true;
    strip->setParent(content);  // placing it selects the current look
    selectingCurrentLook_ = false;
    column->addWidget(strip);
    // While looks are off the strip is blocked twice, at the Qt widget and at its collection view,
    // and dimmed. applyFilterSwitchChanged changes the same three settings together.
    strip->setAttribute(Qt::WA_TransparentForMouseEvents, !lookOn);
    if (strip->collectionView) strip->collectionView->setUserInteractionEnabled(lookOn);
    platform::ui::setAlpha(strip, lookOn ? 1.0 : 0.3);
    column->addSpacing(12);
    auto* separator = new QWidget(content);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFixedHeight(1);
    separator->setAttribute(Qt::WA_StyledBackground, true);
    separator->setStyleSheet(QStringLiteral("#separator { background: #D8D8D8; }"));
    column->addWidget(separator);
    column->addSpacing(23);

    // Example image.
    auto* exampleRow = new QHBoxLayout;
    exampleRow->setSpacing(20);
    exampleRow->addWidget(makeLabel(localizedString(QStringLiteral("Example image")), 16, Qt::black, content));
    // Segment 0 is selected at the start to agree with previewImageNumber, which starts at 1.
    // Segments 0 to 2 stand for images 1 to 3, and segment 3 opens the photo picker, so a new
    // segment also needs a change in demoImageChanged.
    exampleSegment = new UIClosureSegment({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                           localizedString(QStringLiteral("Pick photo"))},
                                          0, content);
    exampleSegment->setObjectName(QStringLiteral("exampleSegment"));
    exampleSegment->setAppearance(QColor(0xF2, 0xF2, 0xF2), halfOverWhite(tint), 12);
    exampleSegment->onValueChanged = [weak](UIClosureSegment* segment) {
        if (weak) weak->demoImageChanged(segment);
    };
    exampleRow->addWidget(exampleSegment, 1);
    column->addLayout(exampleRow);
    column->addSpacing(23);

    // Preview area, as high as the screen less 80.
    auto* preview = new QWidget(content);
    preview->setObjectName(QStringLiteral("previewView"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a height of 768 is assumed, giving a preview of 688. The lower
    // bound of 200 takes effect on screens under 280 high.
    const int screenHeight = screen ? screen->geometry().height() : 768;
    preview->setFixedHeight(std::max(200, screenHeight - 80));
    previewView = preview;
    auto* previewRow = new QVBoxLayout;
    // The negative margins cancel the column's side margins of 23, so the preview reaches both
    // edges of the content.
    previewRow->setContentsMargins(-23, 0, -23, 0);
    previewRow->addWidget(preview);
    column->addLayout(previewRow);

    addCloseButton(pad);
    // The spinner is put up here, but the first render waits for viewDidAppear.
    spinner = addSpinnerView(preview, false, QColor(0, 0, 0, 102));
}

// The close button stays over the scrolling content.
void FilterOptionsViewController::addCloseButton(bool pad) {
    QPointer<FilterOptionsViewController> weak(this);
    closeButton = RoundShadowCloseButton::makeCloseButton(false, pad ? 60 : 40, view());
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->button()->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->dismiss(true);
    };
    placeCloseButton();
}

void FilterOptionsViewController::placeCloseButton() {
    if (!closeButton || !isViewLoaded()) return;
    const int side = isPad() ? 60 : 40;
    // Leaves 20 between the button and the right edge: in a view 1000 wide, a button of 40 starts
    // at 940.
    closeButton->setGeometry(view()->width() - 20 - side, 20, side, side);
    // Raised on each placement so that sibling views added since then do not cover it.
    closeButton->raise();
}

void FilterOptionsViewController::viewDidLayoutSubviews() { placeCloseButton(); }

// Rendering starts here and not in viewDidLoad because showComparison takes its geometry from the
// preview's actual width and height. Each appearance renders again, reusing the glam result if it
// still matches.
void FilterOptionsViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    placeCloseButton();
    updatePreview();
}

void FilterOptionsViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // The renderer is a shared instance, so this also empties the cache for its other users.
    LayerRenderer::shared().clearCache();
}

void FilterOptionsViewController::glamSwitchChanged(UIClosureSwitch* sender) {
    const bool on = sender->isOn();
    if (glamSlider) {
        glamSlider->setEnabled(on);
        platform::ui::setAlpha(glamSlider, on ? 1.0 : 0.3);
    }
    if (on) {
        // Takes the slider's present position, even one that has not yet settled. Without a slider
        // it falls back to 0.5.
        const float intensity = glamSlider ? glamSlider->value() : 0.5f;
        changeEvent([intensity](Event& e) { e.settings.glamFilterIntensity = intensity; });
        changeEvent([](Event& e) { e.settings._glamFilter = glamFilterOptionsOn; });
    } else {
        // Clears just the option set. The stored intensity stays, as does the slider's position,
        // so switching glam on again resumes from there.
        changeEvent([](Event& e) { e.settings._glamFilter.reset(); });
    }
    updatePreview();
    persistEventIfNeeded();
}

// Each move schedules its own check, and a check acts only if the slider still shows the value it
// captured. If the slider goes to 0.3 and 0.2 seconds later to 0.6, the first check finds 0.6 and
// gives up, and the second applies 0.6 half a second after the last move. The check hops to the
// main queue because it reads a widget and may start a render.
void FilterOptionsViewController::glamSliderChanged(UIClosureSlider* sender) {
    const float value = sender->value();
    QPointer<FilterOptionsViewController> weak(this);
    QPointer<UIClosureSlider> slider(sender);
    platform::Clock::shared().scheduleAfter(platform::seconds(sliderSettleSeconds), [weak, slider, value] {
        platform::DispatchQueue::main()->async([weak, slider, value] {
            if (!weak || !slider || slider->value() != value) return;
            weak->applySettledGlamIntensity(value);
        });
    });
}

void FilterOptionsViewController::applySettledGlamIntensity(float value) {
    // Several checks can pass for one value, for instance when the slider leaves 0.4 and returns
    // to it within half a second. The repeat is dropped here, saving a write and a render. The
    // field starts empty, so the first settled value goes through.
    if (lastSliderValueChange == value) return;
    lastSliderValueChange = value;
    changeEvent([value](Event& e) { e.settings.glamFilterIntensity = value; });
    persistEventIfNeeded();
    updatePreview();
}

void FilterOptionsViewController::applyFilterSwitchChanged(UIClosureSwitch* sender) {
    const bool on = sender->isOn();
    // Switching on stores an unset look, not the one chosen before; a particular look is stored
    // once a cell is picked. This must come before the strip is updated, since the strip can ask
    // for the current look through the relay.
    setImageFilterType(on ? std::nullopt : std::optional(ImageFilter::FilterType::none));
    ImageFilterCollectionView* strip = imageFilterCollectionView;
    if (!strip) return;
    if (on) {
        selectCurrentLook();
    } else if (strip->collectionView) {
        if (const auto selected = strip->collectionView->indexPathForSelectedItem())
            strip->collectionView->deselectItem(*selected, false);
        // The remembered path is cleared along with the selection, so the strip keeps no trace of
        // an earlier pick while looks are off.
        strip->lastSelectedIndexPath.reset();
    }
    strip->setAttribute(Qt::WA_TransparentForMouseEvents, !on);
    if (strip->collectionView) strip->collectionView->setUserInteractionEnabled(on);
    platform::ui::setAlpha(strip, on ? 1.0 : 0.3);
}

// Common path for picks in the strip and for the look switch. The cache is changed first because
// persisting and rendering both read the event from it; nullopt clears the stored raw value.
void FilterOptionsViewController::setImageFilterType(std::optional<ImageFilter::FilterType> type) {
    changeEvent([type](Event& e) {
        e.settings.imageFilterType = type ? std::optional(rawValue(*type)) : std::nullopt;
    });
    persistEventIfNeeded();
    // A camera view that is live takes the new look at once, without waiting for the event to be
    // read again.
    if (VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView()) live->setFilterType(type);
    updatePreview();
}

void FilterOptionsViewController::demoImageChanged(UIClosureSegment* sender) {
    // currentPreviewImage prefers a picked photo, so it has to go before a shipped example can
    // show.
    customImage.reset();
    const int index = sender->selectedSegmentIndex();
    if (index == 3) {
        QPointer<FilterOptionsViewController> weak(this);
        // A slot shared by the two callbacks: the first stores the picker's screen in it and the
        // second dismisses that screen. The inner QPointer turns null if the picker is destroyed
        // in between.
        auto picker = std::make_shared<QPointer<platform::ui::ViewController>>();
        QPointer<UIClosureSegment> segment(sender);
        // The result holds the screen until the picker has answered.
        auto keep = std::make_shared<QPointer<FilterOptionsViewController>>(this);
        assetPicker->present(
            [weak, picker](platform::ui::ViewController* screen) {
                *picker = screen;
                if (weak) weak->present(screen, true);
            },
            AssetPickerFilter::images,
            [keep, segment, picker](QWidget* loadingView, std::optional<AssetPicker::PickedAsset> picked) {
                // When the screen is gone, the loading view is removed here, as pickerFinished
                // would otherwise have done.
                if (*keep) (*keep)->pickerFinished(loadingView, std::move(picked));
                else if (loadingView) loadingView->deleteLater();
                if (*picker) (*picker)->dismiss(true);
            });
        return;
    }
    // With no segment selected, the image number stays as it is.
    if (index < 0) return;
    previewImageNumber = index + 1;
    refreshStrip();
    updatePreview();
}

void FilterOptionsViewController::pickerFinished(QWidget* loadingView, std::optional<AssetPicker::PickedAsset> picked) {
    // The loading view is removed before any of the early returns, so it also goes when nothing
    // was picked or the data cannot be read. In those cases the preview is left untouched.
    if (loadingView) {
        loadingView->hide();
        loadingView->deleteLater();
    }
    if (!picked || !picked->data) return;
    QImage image;
    if (!image.loadFromData(*picked->data) || image.isNull()) return;
    // Must be set before the strip and the preview are refreshed, as both get their image from
    // currentPreviewImage.
    customImage = image;
    // A picked photo is none of the numbered examples, so no segment stays marked.
    if (exampleSegment) exampleSegment->setSelectedSegmentIndex(UIClosureSegment::noSegment);
    refreshStrip();
    updatePreview();
}

// Gives the strip's cells a thumbnail of the current example. The image is replaced before the
// reload so that the cells draw the new one, and the current look is selected again after it.
void FilterOptionsViewController::refreshStrip() {
    ImageFilterCollectionView* strip = imageFilterCollectionView;
    if (!strip) return;
    strip->image = strip->thumbnailImage(currentPreviewImage());
    if (strip->collectionView) strip->collectionView->reloadData();
    selectCurrentLook();
}

void FilterOptionsViewController::selectCurrentLook() {
    if (!imageFilterCollectionView) return;
    // The flag covers just the calls the strip makes before selectCurrentFilter returns; a
    // selection reported later would be taken as a pick.
    selectingCurrentLook_ = true;
    imageFilterCollectionView->selectCurrentFilter();
    selectingCurrentLook_ = false;
}

QImage FilterOptionsViewController::currentPreviewImage() const {
    if (customImage) return *customImage;
    // The second segment, for example, loads "glam-demo-2".
    return assetImage(QStringLiteral("glam-demo-") + QString::number(previewImageNumber));
}

// Starts a fresh render of the current example with the cached settings. If the image, the preview
// or the event is missing, it returns before touching anything, and the earlier comparison stays
// up.
void FilterOptionsViewController::updatePreview() {
    const QImage source = currentPreviewImage();
    QWidget* preview = previewView;
    if (source.isNull() || !preview) return;
    const auto found = Event::cache().constFind(eventId);
    if (found == Event::cache().constEnd()) return;
    const EventSettings settings = found->settings;

    // Qt's key for the image data: implicitly shared copies have the same key, while an image
    // decoded anew gets another even with equal pixels, and the glam pass then runs again.
    const qint64 hash = source.cacheKey();
    // The kept glam result is valid only for the same image, options and intensity. The look is
    // left out on purpose: changing just the look goes straight to the second pass. Glam off is an
    // empty option set that compares equal to itself, so that result is reused too.
    const bool cached = cgImageHash == hash && lastGlamFilterOptions == settings._glamFilter &&
                        lastGlamFilterIntensity && *lastGlamFilterIntensity == settings.glamFilterIntensity &&
                        cgImageGlammed;

    // deleteLater waits for the event loop, so the old spinner and comparison views are hidden and
    // taken out of the preview at once. Otherwise they would share it with the new spinner.
    for (QWidget* child : preview->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    spinner = addSpinnerView(preview, false, QColor(0, 0, 0, 102));
    // Marks this render as the newest. If render 5 starts while 4 is under way, the callback of 4
    // finds 5 in previewGen and drops its result.
    const int generation = ++previewGen;

    if (cached) {
        runLookPass(generation, source, *cgImageGlammed, settings);
        return;
    }
    ++glamPasses_;
    ImageProcessor::CGImageInput input;
    input.cgImage = source;
    input.cgImageOrientation = 1;
    // With glam off the pass still runs, without options, and supplies the image that the look
    // pass starts from.
    input.glamFilter = settings._glamFilter ? std::optional<quint32>(quint32(*settings._glamFilter)) : std::nullopt;
    input.glamIntensity = settings.glamFilterIntensity;
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::filterOptionsPreview;
    ImageProcessor processor(true);
    QPointer<FilterOptionsViewController> weak(this);
    QPointer<QWidget> weakPreview(preview);
    QPointer<QWidget> weakSpinner(spinner);
    processor.process(input, false,
                      [weak, weakPreview, weakSpinner, generation, hash, settings, source](
                          std::optional<ImageProcessor::ProcessOutput> output) {
                          if (!weak || weak->previewGen != generation || !weakPreview || !weakSpinner) return;
                          if (!output || !output->imageData) return;
                          QImage glammed;
                          if (!glammed.loadFromData(output->imageData->first) || glammed.isNull()) return;
                          // Recorded only after the image has been decoded, so a failed pass is
                          // not taken for a cached one. The values are those captured when the
                          // pass began, which are the ones this image was made with.
                          weak->cgImageHash = hash;
                          weak->lastGlamFilterOptions = settings._glamFilter;
                          weak->lastGlamFilterIntensity = settings.glamFilterIntensity;
                          weak->cgImageGlammed = glammed;
                          weak->runLookPass(generation, source, glammed, settings);
                      });
}

// Second pass: applies the look to the glam result. `unedited` is not processed; it is carried
// along for the "before" half.
void FilterOptionsViewController::runLookPass(int generation, const QImage& unedited, const QImage& glammed,
                                              const EventSettings& settings) {
    ++lookPasses_;
    ImageProcessor::CGImageInput input;
    input.cgImage = glammed;
    input.cgImageOrientation = 1;
    input.imageFilter = lookOf(settings);
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::filterOptionsPreview;
    ImageProcessor processor(true);
    QPointer<FilterOptionsViewController> weak(this);
    QPointer<QWidget> weakPreview(previewView);
    // The spinner belongs to this render, because updatePreview has just replaced it. A later
    // render removes it, which is a second sign that this one is outdated.
    QPointer<QWidget> weakSpinner(spinner);
    processor.process(input, false,
                      [weak, weakPreview, weakSpinner, generation, settings, unedited](
                          std::optional<ImageProcessor::ProcessOutput> output) {
                          if (!weak || weak->previewGen != generation || !weakPreview || !weakSpinner) return;
                          QImage edited;
                          if (output && output->imageData && edited.loadFromData(output->imageData->first) &&
                              !edited.isNull())
                              weak->showComparison(unedited, edited, weakPreview, settings);
                          // Runs whether or not the pass gave an image, so a failed look pass ends
                          // with an empty preview and no spinner.
                          if (weakSpinner) {
                              weakSpinner->hide();
                              weakSpinner->deleteLater();
                          }
                      });
}

void FilterOptionsViewController::showComparison(const QImage& unedited, const QImage& edited, QWidget* in,
                                                 const EventSettings& settings) {
    // A landscape image gets its two halves one above the other, a portrait or square one side by
    // side, which leaves each half a shape closer to the image.
    const bool stacked = unedited.height() < unedited.width();
    const double w = in->width();
    const double h = in->height();
    auto makeView = [&](const QImage& image, const QString& badge, const QString& name) {
        auto* scroll = new ZoomingScrollView(in);
        scroll->setObjectName(name);
        scroll->setMaximumZoomScale(6.0);
        scroll->delegate = this;
        auto* imageView = new QLabel;
        imageView->setObjectName(QStringLiteral("imageView"));
        imageView->setScaledContents(true);
        imageView->setPixmap(QPixmap::fromImage(image));
        // The content has the image's pixel size, so a zoom scale of 1 shows one image pixel per
        // unit of the view.
        scroll->setContentView(imageView, QSizeF(image.size()));
        // The badge is a child of the scroll view, not of the image, so it is not scaled along
        // with the picture.
        makeBadge(localizedString(badge), scroll)->raise();
        // Qt does not show a child added to an already visible parent until it is told to.
        scroll->show();
        return scroll;
    };
    ZoomingScrollView* first = makeView(unedited, QStringLiteral("Original"), QStringLiteral("scroll1"));
    ZoomingScrollView* second = makeView(edited, QStringLiteral("Edited"), QStringLiteral("scroll2"));
    // Set before the zoom calls below, because partnerOf needs both pointers to pass the first
    // view's zoom on to the second.
    scroll1 = first;
    scroll2 = second;
    if (stacked) {
        // Each half gives up 5, which leaves a gap of about 10. In a preview 700 high, the halves
        // are 345 high and the second starts at 355.
        const int half = int(h * 0.5 - 5);
        first->setGeometry(0, 0, int(w), half);
        second->setGeometry(0, int(h) - half, int(w), half);
    } else {
        const int half = int(w * 0.5 - 5);
        first->setGeometry(0, 0, half, int(h));
        second->setGeometry(int(w) - half, 0, half, int(h));
    }
    // Nothing to compare: the edited half stays invisible.
    if (lookOf(settings) == ImageFilter::FilterType::none && !settings._glamFilter)
        platform::ui::setAlpha(second->contentView(), 0);

    // The lower bound of 1 keeps the divisions below from dividing by zero.
    const double iw = std::max(1, edited.width());
    const double ih = std::max(1, edited.height());
    const double sx = stacked ? w / iw : (w * 0.5 - 5) / iw;
    const double sy = stacked ? (h * 0.5 - 5) / ih : h / ih;
    // `fit` shows the whole image and is the smallest zoom allowed; `fill` covers the half. For an
    // image of 2000 by 1000 in a preview of 1000 by 700, sx is 0.5 and sy is 0.345, so the view
    // opens at 0.5, animates to 0.625 and can be zoomed out to 0.345.
    const double fit = std::min(sx, sy);
    const double fill = std::max(sx, sy);
    first->setMinimumZoomScale(fit);
    second->setMinimumZoomScale(fit);
    first->setZoomScale(fill, false);
    // A new render may delete the view before the animation block runs, hence the weak pointer.
    QPointer<ZoomingScrollView> target(first);
    // Zooms the first view in by a quarter; the second follows it.
    auto zoomIn = [target, fill] {
        if (target) target->setZoomScale(fill * 1.25, true);
    };
    platform::ui::animate(0.5, 0.25, platform::ui::Curve::easeInOut, zoomIn);
}

// Any view other than scroll1 is taken for the second one, so its partner is scroll1. The result
// is null once the partner has been deleted, and callers check for that.
ZoomingScrollView* FilterOptionsViewController::partnerOf(ZoomingScrollView* moved) const {
    if (scroll1 && scroll1 == moved) return scroll2;
    return scroll1;
}

QWidget* FilterOptionsViewController::viewForZooming(ZoomingScrollView* scrollView) {
    return scrollView->contentView();
}

void FilterOptionsViewController::scrollViewDidScroll(ZoomingScrollView* scrollView) {
    // The partner has this same delegate, so a report from it leads back here with the offset that
    // both views already share.
    if (ZoomingScrollView* partner = partnerOf(scrollView)) partner->setContentOffset(scrollView->contentOffset());
}

void FilterOptionsViewController::scrollViewDidZoom(ZoomingScrollView* scrollView) {
    // Applied without animation so that the partner keeps step with each zoom change reported,
    // including those during an animated zoom.
    if (ZoomingScrollView* partner = partnerOf(scrollView)) partner->setZoomScale(scrollView->zoomScale(), false);
}

}  // namespace tolva
