/*
 * Drives the guest's capture through three states: countdown, recording and wait. setState()
 * remembers the views on screen, fades them out, and runStateBody() removes them and builds the
 * next state's views. A countdown's end leads to a still photo or to the recording state, and the
 * photo steps return to a new countdown until enough media are taken or too many shots failed. The
 * live preview is shared with other screens, so it is taken over on appearing and unlocked on
 * leaving. Delayed callbacks hold the screen weakly and check `canceled_` where a cancelled
 * capture must not go on.
 */
#include "guest/GuestExperienceCaptureViewController.h"

#include "session/LocalizedStrings.h"
#include "guestsession/EventCoordinator.h"
#include "widgets/StyleHelpers.h"
#include "capture/AppleCamera.h"
#include "capture/CameraSelection.h"
#include "capture/CurrentCamera.h"
#include "capture/PhotoCaptureDelegate.h"
#include "capture/VideoFrameworkDeviceListener.h"
#include "capture/VideoPreviewView.h"
#include "capture/VideoRecorder.h"
#include "dslr/TarnwellManager.h"
#include "guest/GuestCaptureSupport.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestViewHelpers.h"
#include "model/DeviceSettingsGlobal.h"
#include "widgets/ViewFactory.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/ColorHelpers.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"
#include "video/SoundPlayer.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/DashedBorderView.h"
#include "widgets/FlashingView.h"
#include "widgets/GradientView.h"
#include "widgets/RingProgressView.h"
#include "widgets/RoundedButton.h"
#include "widgets/ModalAlert.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/RoundIconView.h"
#include "widgets/SpinnerView.h"
#include "support/WeakAsync.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <cmath>

namespace tolva {

using CaptureType = EventSettings::CaptureType;
namespace ui = platform::ui;

namespace {

// Side margin of the thumbnail row. Twice this value is also kept free between the countdown
// circle and the row.
constexpr double inset = 40;

// A view that has not been laid out yet has no size, so the main screen's size stands in for it.
// The layout and font code can then run before the first resize.
QSizeF screenSize(QWidget* view) {
    if (view && view->width() > 0 && view->height() > 0) return view->size();
    return ui::ScreenMetrics::mainScreenBounds().size();
}

bool isLandscape(QWidget* view) {
    const QSizeF s = screenSize(view);
    return s.width() > s.height();
}

// White is used when there is no event or its colour is missing or unreadable.
QColor brandingTextColor() {
    const auto event = Current::event();
    return colorFromHexString(event ? event->brandingTextColor : std::nullopt).value_or(QColor(Qt::white));
}

// A thumbnail slot: an image view inset by `inset`, rounded, white border.
class PhotoSlot : public QWidget {
public:
    PhotoSlot(std::optional<QImage> image, double insetBy, bool spinner, QWidget* parent = nullptr)
        : QWidget(parent), insetBy_(insetBy) {
        setAttribute(Qt::WA_StyledBackground, true);
        setObjectName(QStringLiteral("photoSlot"));
        // The id selector keeps the border on the slot itself; a plain rule would be inherited by
        // the label or spinner inside.
        setStyleSheet(QStringLiteral("#photoSlot { border: 2px solid white; border-radius: 10px; }"));
        if (spinner) {
            auto* s = new SpinnerView(false, std::nullopt, this);
            content_ = s;
        } else {
            auto* label = new QLabel(this);
            label->setScaledContents(true);
            if (image) label->setPixmap(QPixmap::fromImage(*image));
            content_ = label;
        }
        setProperty("hasImage", image.has_value());
        setProperty("spinner", spinner);
    }

protected:
    // The content is placed by hand, as the slot has no layout. fillPreviewStack() uses inset 0
    // for thumbnails and 8 for spinners, which keeps the spinner off the border.
    void resizeEvent(QResizeEvent*) override {
        const int i = int(insetBy_);
        content_->setGeometry(rect().adjusted(i, i, -i, -i));
    }

private:
    QWidget* content_ = nullptr;
    double insetBy_;
};

}  // namespace

// What a state change needs after its fade, fixed when setState() was called. The current event or
// session may be another one by then, and views added during the fade are not in the list. The
// views are weak pointers because they can be deleted meanwhile.
struct GuestExperienceCaptureViewController::Remembered {
    QList<QPointer<QWidget>> transient;
    Event event;
    std::optional<Template> sessionTemplate;
    std::shared_ptr<GuestSession> session;
};

// Both closures check a weak pointer to the root, so calling them after the root is gone does
// nothing.
CaptureScreenRoot GuestExperienceCaptureViewController::rootLink(GuestExperienceRootViewController* root) {
    QPointer<GuestExperienceRootViewController> weak(root);
    return CaptureScreenRoot{root,
                             [weak] {
                                 if (weak) weak->setState(GuestExperienceRootViewController::GuestState::start(GuestHomeState::cardClosed), false);
                             },
                             [weak] {
                                 if (weak) weak->applyScenePrepareGifGoToPreview();
                             }};
}

GuestExperienceCaptureViewController::GuestExperienceCaptureViewController(GuestExperienceRootViewController* guestRootVC,
                                                                           QObject* parent)
    : GuestExperienceCaptureViewController(rootLink(guestRootVC), parent) {}

GuestExperienceCaptureViewController::GuestExperienceCaptureViewController(CaptureScreenRoot guestRootVC,
                                                                           QObject* parent)
    : ui::ViewController(parent), guestRootVC_(std::move(guestRootVC)) {
    WLog(QStringLiteral("GuestExperienceCaptureVC: init"));
}

// Cancels the timer and removes the observer here too, for a screen destroyed without
// viewWillDisappear().
GuestExperienceCaptureViewController::~GuestExperienceCaptureViewController() {
    if (videoProgressTimer_) videoProgressTimer_->cancel();
    if (liveviewFrameToken_) platform::NotificationCenter::defaultCenter().removeObserver(liveviewFrameToken_);
    WLog(QStringLiteral("GuestExperienceCaptureVC: DEINIT"));
}

// The gradient doubles as the sign that the view is ready: without it setState() returns early and
// transientSubviews() gives an empty list. The event filter brings the view's resizes to
// eventFilter().
void GuestExperienceCaptureViewController::viewDidLoad() {
    auto* gradient = new GradientView(view());
    gradient->startColor = Qt::transparent;
    gradient->endColor = QColor(0, 0, 0, int(255 * 0.3));
    gradient->startPoint = QPointF(0.5, 0);
    gradient->endPoint = QPointF(0.5, 1);
    // Presses pass through the gradient to the view below, which carries the long press to leave.
    gradient->setAttribute(Qt::WA_TransparentForMouseEvents);
    gradientView_ = gradient;
    view()->installEventFilter(this);
}

// The screen's views are placed by hand, so each resize of the view repeats the layout for the
// countdown and the wait. Each layout function returns early when its own views are not there. The
// event is passed on afterwards.
bool GuestExperienceCaptureViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view() && event->type() == QEvent::Resize) {
        const QSize s = view()->size();
        if (gradientView_) {
            // The gradient covers the bottom of the view, as high as the screen but at most 650: a
            // screen 900 high gives 650, one 600 high gives 600.
            const int h = int(std::min(ui::ScreenMetrics::mainScreenBounds().height(), 650));
            gradientView_->setGeometry(0, s.height() - h, s.width(), h);
        }
        // The preview view is shared and may have been moved to another screen, so it is resized
        // only while it is a child of this view.
        if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView(); preview && preview->parentWidget() == view())
            preview->setGeometry(view()->rect());
        layoutCountdownViews();
        layoutWaitViews();
    }
    return ui::ViewController::eventFilter(watched, event);
}

// Takes over the shared preview, creating it if needed, starts live view and enters the first
// countdown. The preview must be in place before the countdown, as the state change identifies it
// to keep it out of the removed views.
void GuestExperienceCaptureViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    const auto session = Current::guestSession();
    if (session) {
        WLog(QStringLiteral("GuestSession: resetProgress()"));
        // A new object rather than a reset one, so overlays made later do not start from the
        // progress of an earlier capture.
        session->progress = std::make_shared<platform::Progress>();
    }
    auto& helper = CameraLiveViewHelper::shared();
    VideoPreviewView* preview = helper.videoPreviewView();
    if (!preview) preview = helper.createVideoPreviewView();
    preview->setParent(view());
    // The preview goes to the back, so the gradient and the state's views stay visible above it.
    preview->lower();
    preview->setGeometry(view()->rect());
    preview->show();
    if (session) showCaptureTypeOnPreview(preview, session, 0, isLandscape(view()));
    const auto camera = Current::camera();
    preview->setup(camera ? camera->mirrorVideoPreview() : true,
                   CurrentCamera::deviceListener()->orientationWithoutFaceUpDown().first);
    EventCoordinator::startLiveView(false);

    const auto settings = Current::deviceSettings();
    // Live view frames are left alone only when the settings choose the device's own camera for
    // high frame rates. Missing settings also lead to observing.
    if (!settings || platform::fromRawValue<HighFPSCameraChoice>(settings->highFPSCameraChoice) != HighFPSCameraChoice::device) {
        // Frames go to the builder on the poster's thread; the handler reads no field of the screen.
        liveviewFrameToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            TarnwellManager::liveviewFrameReadyNotification, nullptr, nullptr,
            [](const platform::Notification& n) { tarnwellLiveviewFrameReady(n); });
    }
    longPressToLeaveGesture_ = addLongPressToLeaveGuestUX(view());
    setState(State::countdown(true));
}

// The preview outlives this screen, so it is unlocked here; otherwise its next user would get a
// held picture. The observer token is cleared after removal, so the destructor does not remove it
// again.
void GuestExperienceCaptureViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView()) preview->unlock();
    if (liveviewFrameToken_) {
        platform::NotificationCenter::defaultCenter().removeObserver(liveviewFrameToken_);
        liveviewFrameToken_ = {};
    }
    if (videoProgressTimer_) videoProgressTimer_->cancel();
}

// Lists the direct children that belong to the current state and may be removed at its end. The
// gradient, the shared preview, separate windows and the capture flash are left out because they
// live longer than a state. A new view that must survive a state change needs an exception here.
QList<QWidget*> GuestExperienceCaptureViewController::transientSubviews() const {
    QList<QWidget*> out;
    if (!gradientView_ || !isViewLoaded()) return out;
    QWidget* preview = CameraLiveViewHelper::shared().videoPreviewView();
    // view() is not callable on a const screen, hence the cast; the children are only read.
    for (QObject* o : const_cast<GuestExperienceCaptureViewController*>(this)->view()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == gradientView_ || w == preview || w->isWindow()) continue;
        if (w->property("tolva.tag").isValid() && viewTag(w) == flashViewTag) continue;
        out << w;
    }
    return out;
}

// Counts a shot from the time it is in flight, not only once its file is there: two files and one
// in flight make three. Both numbers are read under the session's hold, so they belong to the same
// moment.
qint64 GuestExperienceCaptureViewController::takenCount(const std::shared_ptr<GuestSession>& session) {
    auto held = session->hold();
    const qint64 taken = qint64(session->filesToUpload.size()) + session->numberOfMediaInFlight;
    held.unlock();
    return taken;
}

// Picks the text from what is already taken. For four photos it goes from "Get ready for 4
// photos!" at zero taken to "2 more!" after two and "Last one!" after three. Media in flight count
// as taken, so the text is right before the last shot is stored.
QString GuestExperienceCaptureViewController::getReadyText(const std::shared_ptr<GuestSession>& session) {
    const qint64 toTake = session->numberOfPhotosToTake;
    const qint64 taken = takenCount(session);
    const qint64 remaining = toTake - taken;
    const auto number = [](const QString& key, qint64 n) { return formatLocalized(localizedString(key), {QString::number(n)}); };
    switch (session->captureType) {
    case CaptureType::photo:
    case CaptureType::gif:
        if (taken == 0) {
            if (toTake == 1) return localizedString(QStringLiteral("Get Ready!"));
            return session->captureType == CaptureType::photo ? number(QStringLiteral("Get ready for %d photos!"), toTake)
                                                              : number(QStringLiteral("Get ready for %d photos in a row!"), toTake);
        }
        if (remaining == 1) return localizedString(QStringLiteral("Last one!"));
        return number(QStringLiteral("%d more!"), remaining);
    case CaptureType::boomerang:
    case CaptureType::slowmo:
        return localizedString(QStringLiteral("Get ready to MOVE!"));
    case CaptureType::video:
        return localizedString(QStringLiteral("Get ready to record a video with sound!"));
    case CaptureType::aiPhoto:
        return localizedString(QStringLiteral("Get Ready!"));
    }
    return {};
}

// Tells the connected devices which phase the capture is in. A case that leaves `out` empty sends
// nothing, such as the wait between two photos.
void GuestExperienceCaptureViewController::sendKioskState(const State& state, const std::shared_ptr<GuestSession>& session,
                                                          const Event& event) {
    const CaptureType type = session->captureType;
    const bool moving = isMovingCapture(type);
    std::optional<TolvaState> out;
    switch (state.kind) {
    case State::Case::wait:
        // For photos this is the reverse of morePhotosNeeded(): enough taken, or a third failure.
        // The limit of 3 here and the limit of 2 there must be changed together.
        if (moving || takenCount(session) >= session->numberOfPhotosToTake || session->failedPhotos >= 3)
            out = TolvaState::waitAfterCapture;
        break;
    case State::Case::countdown:
        if (moving) out = TolvaState::countdownBeforeRecordVideo;
        else if (type == CaptureType::aiPhoto)
            out = event.settings.countdownTimer >= 2 ? TolvaState::countdownToAiPhoto : TolvaState::countdownToAiPhoto2;
        else out = event.settings.countdownTimer >= 2 ? TolvaState::countdownToPhoto : TolvaState::countdownToPhoto2;
        break;
    case State::Case::recordingVideo:
        if (type == CaptureType::boomerang) out = TolvaState::recordingBoomerang;
        else if (moving) out = TolvaState::recordingSlowMo;
        break;
    }
    if (out) TolvaDeviceManager::shared().setAppState(*out, false);
}

// Entry to every state. It does nothing to the views without an event, a session or the gradient,
// tells the devices at once, and then swaps the views. The new state's body runs after the fade,
// so a caller must not expect its views to exist on return.
void GuestExperienceCaptureViewController::setState(State newState) {
    if (const auto camera = Current::camera()) {
        // Undoes the power saving that photoFinished() asks for before the review, so the camera
        // runs at its full rate again.
        camera->powerSaveFPSPop();
        camera->restoreFullFrameRate();
    }
    if (videoProgressTimer_) videoProgressTimer_->cancel();
    const auto event = Current::event();
    if (!event) return;
    const auto session = Current::guestSession();
    if (!session) return;
    if (!gradientView_) return;
    // Indexed by the state's kind, so the names must follow the order of State::Case.
    static const char* names[] = {"wait", "countdown", "recordingVideo"};
    WLog(QStringLiteral("GuestExperienceCaptureVC setState(): ") + QLatin1String(names[int(newState.kind)]));
    sendKioskState(newState, session, *event);

    auto remembered = std::make_shared<Remembered>();
    for (QWidget* w : transientSubviews()) remembered->transient << w;
    remembered->event = *event;
    remembered->sessionTemplate = session->sessionTemplate;
    remembered->session = session;

    // The same state again skips the fade and rebuilds its views immediately. The comparison is
    // with the last state whose body ran, as runStateBody() is what sets lastState_.
    if (lastState_ && *lastState_ == newState) {
        runStateBody(newState, remembered, false);
        return;
    }
    QPointer<GuestExperienceCaptureViewController> self(this);
    ui::animate(stateFadeSeconds, 0, ui::Curve::easeInOut,
                [remembered] {
                    for (const auto& w : remembered->transient)
                        if (w) ui::setAlpha(w, 0);
                },
                [self, newState, remembered] {
                    if (self) self->runStateBody(newState, remembered, true);
                });
}

// Removes the remembered views, then builds the new state. The old views are detached before new
// ones are made, so the two sets never share the screen.
void GuestExperienceCaptureViewController::runStateBody(const State& state, const std::shared_ptr<Remembered>& r,
                                                        bool animated) {
    lastState_ = state;
    for (const auto& w : r->transient)
        if (w) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
    // Set before the layouts run, because layoutWaitViews() and layoutCountdownViews() look at it
    // to decide what to place.
    state_ = state;
    switch (state.kind) {
    case State::Case::wait:
        waitLayout(state, r->event, r->session, animated);
        break;
    case State::Case::countdown:
        countdownSetup(r->session, r->event, animated);
        break;
    case State::Case::recordingVideo:
        startRecording(r->session);
        break;
    }
}

// Called when the body of each state begins, so a long press cannot take the guest away in the
// middle of a capture. The gestures are weak pointers and may be gone.
void GuestExperienceCaptureViewController::disableLongPresses() {
    for (const auto& g : longPressToLeaveGesture_)
        if (g) g->isEnabled = false;
}

// Each view fades from 0 to the alpha it had on entry, not to 1. A status label hidden in
// wait(false) therefore stays hidden. Without animation the views are just shown.
void GuestExperienceCaptureViewController::fadeIn(const QList<QWidget*>& views, bool animated) {
    for (QWidget* v : views) {
        if (!v) continue;
        v->show();
        if (!animated) continue;
        const double target = ui::alpha(v);
        ui::performWithoutAnimation([v] { ui::setAlpha(v, 0); });
        ui::animate(stateFadeSeconds, [v, target] { ui::setAlpha(v, target); });
    }
}

// Moving captures consist of one recording, so they never need more. For the others, three of four
// photos taken and two failures still means yes, while a third failure ends it.
bool GuestExperienceCaptureViewController::morePhotosNeeded(const std::shared_ptr<GuestSession>& session) {
    if (isMovingCapture(session->captureType)) return false;
    return takenCount(session) < session->numberOfPhotosToTake && session->failedPhotos <= 2;
}

// Builds the wait state. The state's flag decides whether the status text is visible: it is on
// between two photos and off right after a shot. If nothing more is to be taken, a spinner or a
// progress overlay shows that work goes on.
void GuestExperienceCaptureViewController::waitLayout(const State& state, const Event& event,
                                                      const std::shared_ptr<GuestSession>& session, bool animated) {
    disableLongPresses();
    auto* label = new QLabel(view());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(brandingTextColor().name(QColor::HexArgb)));
    label->setFont(idiomFont(ui::ScreenMetrics::isPad() ? 175 : 114, QFont::Bold));
    ui::performWithoutAnimation([&] { ui::setAlpha(label, state.flag ? 1 : 0); });
    statusLabel_ = label;

    const CaptureType type = session->captureType;
    const bool more = morePhotosNeeded(session);
    // A finished gif shows the session's progress instead of text. The label is dropped, and
    // layoutWaitViews() returns early without it.
    if (type == CaptureType::gif && !more) {
        label->deleteLater();
        statusLabel_ = nullptr;
        makeProgressOverlay(view(), session->progress, videoProgressTimer_, 0.01);
        return;
    }
    QString text;
    bool isGetReady = false;
    if (type == CaptureType::gif) {
        text = getReadyText(session);
        isGetReady = true;
        // Read by layoutWaitViews(), which puts the text in the upper third, clear of the guest in
        // the preview.
        label->setProperty("atTop", true);
    } else if (more) {
        // Without a countdown the text stays empty, as there is no time to read it.
        if (event.settings.countdownTimer > 0) {
            text = getReadyText(session);
            isGetReady = true;
        }
        if (auto* preview = CameraLiveViewHelper::shared().videoPreviewView())
            showCaptureTypeOnPreview(preview, session, int(takenCount(session)), isLandscape(view()));
    }
    // The hourglass is used only when all is taken. If more photos follow without a countdown, the
    // label is simply blank.
    if (text.isEmpty() && !more)
        label->setPixmap(QPixmap::fromImage(hourglassImage(label->fontMetrics().height(), brandingTextColor())));
    else
        label->setText(text);
    label->setProperty("getReady", isGetReady);
    // Nothing more to take: the shot is processed until the review comes,
    // and the guest sees that work goes on (the status label stays hidden
    // in wait(false)).
    if (!more) {
        auto* spinner = new SpinnerView(false, std::nullopt, view());
        spinner->setAccessibleName(QStringLiteral("processing"));
        spinner->show();
        workSpinner_ = spinner;
    }

    // In the photo type the label moves into a container that carries the alpha of the flag, while
    // the label itself goes to 1. setParent() hides a widget, so the label has to be shown again.
    if (type == CaptureType::photo) {
        auto* stack = makePreviewStackView(session);
        fillPreviewStack(stack, session);
        auto* container = new QWidget(view());
        label->setParent(container);
        label->show();
        statusContainer_ = container;
        ui::performWithoutAnimation([&] { ui::setAlpha(container, state.flag ? 1 : 0); });
        ui::performWithoutAnimation([&] { ui::setAlpha(label, 1); });
    } else {
        statusContainer_ = nullptr;
    }
    layoutWaitViews();
    // The text is fitted after the layout, because the fit needs the label's real size. Ten is
    // taken off as a margin, with 12 as the lower limit: a fit of 70 gives 60, a fit of 15 gives
    // 12.
    if (isGetReady) {
        const double fitting = fittingFontSize(label->text(), label->font(), label->size(), 0.05);
        label->setFont(fontOfSize(label->font(), std::max(12.0, fitting - 10)));
    }
    QList<QWidget*> views;
    if (statusContainer_) views << statusContainer_ << previewStackview_;
    else views << label;
    if (workSpinner_) views << workSpinner_;
    fadeIn(views, animated);
}

// Places the wait views for the current size, on creation and on every resize. The state check
// matters because views of the last state can still exist while the next one is built.
void GuestExperienceCaptureViewController::layoutWaitViews() {
    if (!statusLabel_ || state_.kind != State::Case::wait) return;
    const QSizeF s = screenSize(view());
    if (workSpinner_) {
        workSpinner_->move(int((s.width() - workSpinner_->width()) / 2), int((s.height() - workSpinner_->height()) / 2));
        workSpinner_->raise();
    }
    const double w = s.width() * 0.85;
    const bool landscape = s.width() > s.height();
    if (statusContainer_) {
        const double rowHeight = previewStackview_ ? previewStackview_->height() : 0;
        const double rowBottom = s.height() - (landscape ? 20 : 82);
        if (previewStackview_)
            previewStackview_->setGeometry(int(inset), int(rowBottom - rowHeight), int(s.width() - 2 * inset), int(rowHeight));
        // The label takes at most half the height and keeps 80 points above the row. In a view of
        // 800 by 1200 with a row 200 high, the row ends at 1118 and the label is 600 high. Centred
        // it would start at 300 and end at 900, past the limit of 838, so it moves up to 238.
        const double labelHeight = std::max(1.0, std::min(s.height() * 0.5, rowBottom - rowHeight - 80));
        double centreY = s.height() / 2 + (landscape ? -s.height() / 8 : 0);
        double top = centreY - labelHeight / 2;
        if (top + labelHeight > rowBottom - rowHeight - 80) top = rowBottom - rowHeight - 80 - labelHeight;
        statusContainer_->setGeometry(int((s.width() - w) / 2), int(std::max(0.0, top)), int(w), int(labelHeight));
        statusLabel_->setGeometry(statusContainer_->rect());
    } else if (statusLabel_->property("atTop").toBool()) {
        statusLabel_->setGeometry(int((s.width() - w) / 2), 40, int(w), int(s.height() / 3));
    } else {
        const double h = s.height() / 2;
        statusLabel_->setGeometry(int((s.width() - w) / 2), int((s.height() - h) / 2), int(w), int(h));
    }
}

// Height at which n square slots, 40 apart and with 40 at both ends, fit the shorter side. Four
// photos on 800 by 1200 give (800 - 200) / 4 = 150. The result is never below 60, and 0 photos
// divide by zero, which also gives 60.
double GuestExperienceCaptureViewController::previewStackHeight(qint64 n, QSizeF size) {
    const double shorter = std::min(size.width(), size.height());
    const double value = std::floor((shorter - (double(n - 1) * 40 + 80)) / double(n));
    if (!std::isfinite(value)) return 60;
    return std::max(60.0, value);
}

// Makes an empty row and stores it in previewStackview_, replacing the pointer to the one before.
// The maximum height matters beyond this method, as layoutCountdownViews() reads it as the height
// the row would like.
QWidget* GuestExperienceCaptureViewController::makePreviewStackView(const std::shared_ptr<GuestSession>& session) {
    auto* stack = new QWidget(view());
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::ScreenMetrics::isPad() ? 40 : 20);
    const double h = previewStackHeight(session->numberOfPhotosToTake, screenSize(view()));
    stack->setMaximumHeight(int(h));
    // layoutWaitViews() reads the row's height, so it needs a size before any layout has run.
    stack->resize(int(screenSize(view()).width() - 2 * inset), int(h));
    previewStackview_ = stack;
    return stack;
}

// Fills the row from left to right with stored pictures, then spinners for shots in flight, then
// dashed places for those still to come. Four photos with two stored and one in flight give two
// thumbnails, one spinner and one dashed slot. A single photo gets no slots.
void GuestExperienceCaptureViewController::fillPreviewStack(QWidget* stack, const std::shared_ptr<GuestSession>& session) {
    if (!stack || session->numberOfPhotosToTake <= 1) return;
    auto* layout = qobject_cast<QHBoxLayout*>(stack->layout());
    if (!layout) return;
    // Previews and the in-flight number are copied under one hold, so they fit together. It is
    // released before the widgets are built.
    auto held = session->hold();
    qint64 spinners = session->numberOfMediaInFlight;
    QList<QImage> previews;
    for (const auto& p : session->previews) previews << p.first;
    held.unlock();
    const QSizeF screen = screenSize(view());
    for (qint64 i = 0; i < session->numberOfPhotosToTake; ++i) {
        QWidget* slot = nullptr;
        if (i < previews.size()) {
            slot = new PhotoSlot(previews[int(i)], 0, false);
            slot->setProperty("slotKind", QStringLiteral("thumbnail"));
        } else if (spinners > 0) {
            slot = new PhotoSlot(std::nullopt, 8, true);
            slot->setProperty("slotKind", QStringLiteral("spinner"));
            --spinners;
        } else {
            auto* dashed = new DashedBorderView();
            dashed->updateDashes(Qt::white, 10);
            dashed->setProperty("slotKind", QStringLiteral("dashed"));
            dashed->setProperty("aspect", screen);
            slot = dashed;
        }
        // The equal stretch gives all slots the same width, and the layout makes the stack the
        // parent of slots created without one.
        layout->addWidget(slot, 1);
    }
}

// Prepares the camera, builder or recorder for the capture type, builds the countdown's views and
// calls startCountdown(). The preparation comes first because it can lengthen the countdown. For a
// video on the built-in camera the start also waits until the recorder is prepared.
void GuestExperienceCaptureViewController::countdownSetup(const std::shared_ptr<GuestSession>& session,
                                                          const Event& event, bool animated) {
    disableLongPresses();
    double seconds = double(event.settings.countdownTimer);
    const auto selection = Current::cameraSelection().selectedCamera(session->captureType);
    const bool dedicated = !selection.isDevice();
    // The options are read only for a dedicated camera; the && keeps std::get away from a device
    // selection, where it would throw.
    const bool fromLiveView =
        dedicated && std::get<CameraSelection::TarnwellCameraOptions>(selection.value).recordVideoFromLiveView;
    const auto camera = Current::camera();
    const auto device = Current::deviceSettings();
    switch (session->captureType) {
    case CaptureType::photo:
    case CaptureType::gif:
    case CaptureType::aiPhoto: {
        if (camera) camera->setVideoStabilization(false);
        if (const auto global = Current::deviceSettingsGlobal()) {
            // The second countdown state is sent this long before the end: a 5 second timer with a
            // delay setting of 2 sends it after 3 seconds. If nothing is left to wait for, no
            // message is scheduled.
            const double delay = double(event.settings.countdownTimer) - global->countdownToPhoto2Delay;
            if (delay > 0) {
                const TolvaState later = session->captureType == CaptureType::aiPhoto ? TolvaState::countdownToAiPhoto2
                                                                                      : TolvaState::countdownToPhoto2;
                QPointer<GuestExperienceCaptureViewController> self(this);
                asyncAfterIfAlive(platform::DispatchQueue::main(), delay, self, [self, later] {
                    // A cancelled or closed capture tells the devices nothing more.
                    if (!self || self->canceled_) return;
                    TolvaDeviceManager::shared().setAppState(later, false);
                });
            }
        }
        break;
    }
    case CaptureType::boomerang:
        // The builder must exist before the camera feed is connected to it. A dedicated camera
        // gets no feed here.
        session->mp4Builder = makeBoomerangBuilder(event.settings);
        if (!dedicated) {
            if (camera) {
                if (!(device && device->stabilizationDisabled)) camera->setVideoStabilization(true);
                builderFeed_ = feedBuilderFromCamera(camera, session->mp4Builder);
            }
        } else if (!fromLiveView) {
            // Preparation needs time, so some countdowns have a minimum. A boomerang recorded in a
            // dedicated camera gets at least 3 seconds, one from live view or the built-in camera
            // keeps the event's timer. Slow motion gets 2 on the device and 3 on a dedicated
            // camera, video always 3.
            seconds = std::max(seconds, 3.0);
        }
        break;
    case CaptureType::slowmo:
        session->mp4Builder = makeSlowmoBuilder(event.settings, device);
        if (!dedicated) {
            seconds = std::max(seconds, 2.0);
            if (camera) {
                if (!(device && device->stabilizationDisabled)) camera->setVideoStabilization(true);
                builderFeed_ = feedBuilderFromCamera(camera, session->mp4Builder);
            }
        } else {
            seconds = std::max(seconds, 3.0);
        }
        break;
    case CaptureType::video:
        // Made only for the built-in camera. Its presence later decides whether the countdown has
        // to wait for prep().
        if (!dedicated) videoRecorder_ = VideoRecorder::make();
        seconds = std::max(seconds, 3.0);
        break;
    }

    QList<QWidget*> views;
    // Below one second there is nothing to count, so no circle, row or Cancel button is made.
    if (seconds >= 1) {
        const CaptureType type = session->captureType;
        auto* stack = makePreviewStackView(session);
        if (type == CaptureType::photo) {
            fillPreviewStack(stack, session);
        } else if (type != CaptureType::aiPhoto) {
            auto* label = new QLabel(getReadyText(session), stack);
            label->setFont(idiomFont(130, QFont::Bold));
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(QStringLiteral("color: %1;").arg(brandingTextColor().name(QColor::HexArgb)));
            const int h = ui::ScreenMetrics::isPad() ? 200 : (isLandscape(view()) ? 50 : 100);
            // Its height gives way to the circle above it.
            label->setMinimumHeight(0);
            label->setMaximumHeight(h);
            // The row must be allowed to be as high as its text. A gif of 6 pictures on a view 400
            // wide gives a row of only 60, which is raised to 100 for the label on an upright
            // phone.
            stack->setMaximumHeight(std::max(stack->maximumHeight(), h));
            stack->layout()->addWidget(label);
            getReadyLabel_ = label;
        }
        views << stack;

        auto* container = new QWidget(view());
        auto* circle = new QWidget(container);
        circle->setAttribute(Qt::WA_StyledBackground, true);
        circle->setObjectName(QStringLiteral("countdownCircle"));
        progressView_ = circle;
        auto* ring = RingProgressView::makeStyled(brandColor2(), 1.0, circle);
        ring_ = ring;
        auto* digits = new QLabel(circle);
        digits->setAlignment(Qt::AlignCenter);
        digits->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(brandingTextColor().name(QColor::HexArgb)));
        digitsLabel_ = digits;
        ringContainer_ = container;
        views << container;

        auto* button = new RoundedButton(Qt::white, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, 12, true);
        button->setText(localizedString(QStringLiteral("Cancel")));
        button->setTitleColor(brandColor1());
        const QImage arrow = assetImage(QStringLiteral("icon-arrow-back"));
        // The arrow in the title's colour.
        if (!arrow.isNull()) button->setIcon(QIcon(QPixmap::fromImage(RoundIconView::tinted(arrow, arrow.size(), brandColor1()))));
        button->setAccessibleName(QStringLiteral("Cancel"));
        QPointer<GuestExperienceCaptureViewController> self(this);
        // The capture is cancelled before the root is told, so timers and recorder are stopped
        // when the root changes its state. The weak pointer covers a screen that is already gone.
        button->onTouchUpInside = [self](UIClosureButton*) {
            if (!self) return;
            self->cancelCapture();
            if (self->guestRootVC_.root && self->guestRootVC_.startCardClosed) self->guestRootVC_.startCardClosed();
        };
        auto* wrapper = new ButtonShadowWrapper(button, view());
        cancelButton_ = wrapper;
        views << wrapper;
        // A resize may not follow, so the new views are placed right away, and the fonts are
        // fitted before the countdown shows.
        layoutCountdownViews();
    }

    if (session->captureType == CaptureType::video && videoRecorder_) {
        spinnerCover_ = addSpinnerView(view(), false, QColor(0, 0, 0, int(255 * 0.4)));
        WLog(QStringLiteral("VideoRecorder prep()"));
        QPointer<GuestExperienceCaptureViewController> self(this);
        // The reference belongs to the remembered state, which may be released before prep()
        // answers, so the closure keeps its own copy.
        const Event eventCopy = event;
        auto continuation = [self, session, eventCopy, seconds, animated, views] {
            if (!self) return;
            if (self->spinnerCover_) self->spinnerCover_->deleteLater();
            self->spinnerCover_ = nullptr;
            self->startCountdown(session, eventCopy, seconds, animated, views);
        };
        if (camera) {
            const auto recorder = videoRecorder_;
            // The recorder is prepared on the camera control queue, and its answer is sent back to
            // the main queue because the continuation touches views.
            Current::cameraControlQueue()->async([recorder, camera, continuation] {
                recorder->prep(camera, [continuation] { platform::DispatchQueue::main()->async(continuation); });
            });
        } else {
            // Without a built-in camera the recorder stays unprepared and never records.
            platform::DispatchQueue::main()->async(continuation);
        }
        return;
    }
    startCountdown(session, event, seconds, animated, views);
}

// Places the circle, the row below it and the Cancel button, on creation and on every resize. The
// circle has priority: the row loses height first, and the circle shrinks only when the row has no
// height left.
void GuestExperienceCaptureViewController::layoutCountdownViews() {
    if (!ringContainer_ && !cancelButton_) return;
    const QSizeF s = screenSize(view());
    const bool landscape = s.width() > s.height();
    const double rowBottom = s.height() - (landscape ? 20 : 82);
    const bool row = previewStackview_ && state_.kind == State::Case::countdown;
    double rowTop = rowBottom;
    if (row) {
        double wanted = previewStackview_->maximumHeight();
        // A wish higher than the view itself is replaced by the height for a single photo.
        if (wanted > s.height()) wanted = previewStackHeight(1, s);
        rowTop = rowBottom - wanted;
    }
    if (ringContainer_ && progressView_) {
        // The circle keeps its place and size; the row's height gives way
        // below it (the row only asks for its height weakly).
        double side = std::floor(0.6 * std::min(s.height() - 80, s.width()));
        const double centreY = s.height() / 2 + (landscape ? -s.height() / 8 : 0);
        if (row) rowTop = std::max(rowTop, centreY + side / 2 + 2 * inset);
        // No room for the row at all: the circle shrinks to stay above it.
        if (row && rowTop > rowBottom) {
            rowTop = rowBottom;
            side = std::max(0.0, std::floor(2 * (rowBottom - 2 * inset - centreY)));
        }
        ringContainer_->setGeometry(0, int(centreY - side / 2), int(s.width()), int(side));
        progressView_->setGeometry(int((s.width() - side) / 2), 0, int(side), int(side));
        // The radius is half the side, so the style has to be set again whenever the side changes.
        progressView_->setStyleSheet(QStringLiteral("#countdownCircle { background: rgba(0,0,0,77); border-radius: %1px; }")
                                         .arg(int(side / 2)));
        if (ring_) ring_->setGeometry(progressView_->rect());
        if (digitsLabel_) {
            digitsLabel_->setGeometry(int(side / 4), int(side / 4), int(side / 2), int(side / 2));
            const QFont f = idiomFont(1000, QFont::Bold);
            digitsLabel_->setFont(fontOfSize(f, fittingFontSize(QStringLiteral("0"), f, digitsLabel_->size(), 0.5)));
        }
    }
    if (row) {
        previewStackview_->setGeometry(int(inset), int(rowTop), int(s.width() - 2 * inset), int(rowBottom - rowTop));
        if (auto* label = qobject_cast<QLabel*>(getReadyLabel_.data())) {
            // The get-ready text shrinks to its label, down to a fifth of its size.
            if (previewStackview_->layout()) previewStackview_->layout()->activate();
            const QFont base = idiomFont(130, QFont::Bold);
            const double fitting = fittingFontSize(label->text(), base, label->size(), 0.5);
            label->setFont(fontOfSize(base, std::max(fitting, 0.2 * base.pixelSize())));
        }
    }
    if (cancelButton_) {
        const auto* wrapper = qobject_cast<ButtonShadowWrapper*>(cancelButton_.data());
        const QSize hint = wrapper && wrapper->button ? wrapper->button->sizeHint() : cancelButton_->sizeHint();
        const int height = wrapper && wrapper->button ? wrapper->button->height() : hint.height();
        // The button sits 20 points from the left and below the safe area, and is at least 120
        // wide even for a short title.
        cancelButton_->setGeometry(20, 20 + ui::ScreenMetrics::safeAreaInsets().top(), std::max(120, hint.width()),
                                   std::max(1, height));
    }
}

// Starts two things of equal length: the timer, which changes the digits and triggers autofocus,
// and the ring's animation, whose end takes the picture or starts the recording. The fields of the
// last countdown are reset first, as one session can run several.
void GuestExperienceCaptureViewController::startCountdown(const std::shared_ptr<GuestSession>& session,
                                                          const Event& event, double seconds, bool animated,
                                                          QList<QWidget*> views) {
    tarnwellModel_.reset();
    const auto tarnwell = TarnwellManager::shared().tarnwellCamera();
    const auto device = Current::deviceSettings();
    if (tarnwell && device && !device->tarnwellSettings.isEmpty()) tarnwellModel_ = tarnwell->model;
    ++countdownsStarted_;
    autoFocusedThisCountdown_ = false;
    firstTickOfCountdown_ = true;
    countdownTimer_.reset();
    if (digitsLabel_) {
        // Whole seconds are counted: 3.5 shows 3 first, while the ring still runs the full 3.5.
        const int n = int(std::floor(seconds));
        digitsLabel_->setText(QString::number(n));
        QPointer<GuestExperienceCaptureViewController> self(this);
        countdownTimer_ = VorlapToolbox::RXTimer::perform(
            n, platform::Clock::shared().now() + platform::seconds(seconds), 1.0, platform::DispatchQueue::main(),
            [self](int left) {
                if (self) self->countdownTick(left);
            });
    }
    QPointer<GuestExperienceCaptureViewController> self(this);
    if (ring_) {
        QPointer<RingProgressView> ring = ring_;
        ui::animate(seconds, 0, ui::Curve::easeIn, [ring] {
            if (ring) ring->setProgress(0);
        }, [self, session] {
            if (self) self->countdownFinished(session);
        });
    } else {
        // Without a ring the end is posted rather than called, so the rest of this method runs
        // before the capture starts.
        platform::DispatchQueue::main()->async([self, session] {
            if (self) self->countdownFinished(session);
        });
    }
    // The sound for the first second is played here, and countdownTick() skips it on its first
    // tick so it is not heard twice.
    if (event.settings.soundEnabled) playCaptureSound(SoundPlayer::Sound::countdownSecond);
    fadeIn(views, animated);
}

// Runs on each timer tick: second sound, autofocus at the right moment, and the digits. A
// cancelled countdown does none of it.
void GuestExperienceCaptureViewController::countdownTick(int left) {
    if (canceled_) return;
    const auto event = Current::event();
    if (event && event->settings.soundEnabled && left >= 1) {
        if (!firstTickOfCountdown_) playCaptureSound(SoundPlayer::Sound::countdownSecond);
    }
    firstTickOfCountdown_ = false;
    auto& manager = TarnwellManager::shared();
    const bool slow = tarnwellModel_ && TarnwellManager::slowAutofocus(*tarnwellModel_);
    // Focusing starts with one second left, or two for a model known to focus slowly, and only
    // with a connected camera. The flag limits it to once per countdown.
    if (left == (slow ? 2 : 1) && !autoFocusedThisCountdown_ && manager.cameraIsConnected()) {
        autoFocusedThisCountdown_ = true;
        manager.autoFocus();
    }
    if (digitsLabel_) digitsLabel_->setText(left > 0 ? QString::number(left) : QString());
}

// The ring's animation is not stopped by cancelCapture(), so this can still arrive after a cancel.
// The canceled_ check is what keeps a capture from starting then. The Cancel button goes first,
// since from here the countdown can no longer be left with it.
void GuestExperienceCaptureViewController::countdownFinished(const std::shared_ptr<GuestSession>& session) {
    if (cancelButton_) {
        cancelButton_->hide();
        cancelButton_->deleteLater();
    }
    cancelButton_ = nullptr;
    if (canceled_) return;
    if (isMovingCapture(session->captureType)) setState(State::recordingVideo());
    else capturePhoto(session);
}

// Stops whatever the capture has running and marks the screen as cancelled for good, as nothing
// sets the flag back. It does not leave the screen; callers go to the start or show an alert
// afterwards.
void GuestExperienceCaptureViewController::cancelCapture() {
    if (flashingView_) flashingView_->deleteLater();
    flashingView_ = nullptr;
    // Set before the rest is stopped, because callbacks that are already on their way check it and
    // then do nothing.
    canceled_ = true;
    countdownTimer_.reset();
    timeLeftTimer_.reset();
    if (const auto session = Current::guestSession()) CaptureController::shared().cancelRecording(session);
    if (videoRecorder_) {
        // The state is changed before the cleanup is requested, so the recorder is already marked
        // as cancelled when its session is taken down.
        videoRecorder_->setState(VideoRecorder::State::canceled);
        videoRecorder_->cleanupSessionOnCameraControlQueue();
    }
    if (const auto camera = Current::camera()) camera->setVideoStabilization(false);
    // With a session its background work is aborted; the camera is remade here only when there is
    // none.
    if (const auto session = Current::guestSession()) session->removal.abort();
    else CurrentCamera::remakeCameraIfPortraitEffectEnabled();
}

// The view covers the whole screen above everything else. It is taken down by recordingDidEnd(),
// by a failed recording and by cancelCapture().
void GuestExperienceCaptureViewController::addFlashingView() {
    auto* flash = new FlashingView(view()->rect(), view());
    flash->show();
    flash->raise();
    flashingView_ = flash;
}

// Shown after too many failed photos or a recording that did not start. Its button leads back to
// the start, if both the screen and its root still exist.
void GuestExperienceCaptureViewController::presentTryAgain() {
    QPointer<GuestExperienceCaptureViewController> self(this);
    present(ModalAlert::tryAgainInAMoment([self] {
                if (self && self->guestRootVC_.root && self->guestRootVC_.startCardClosed) self->guestRootVC_.startCardClosed();
            }),
            true);
}

}  // namespace tolva
