// The home screen from the chosen capture type to the capture screen: the
// video writer's warm-up, data collection before capture, the template
// choice, the session start, the shutter-button mode, reshoot and the
// preview of a capture started with the dedicated camera's own shutter.
#include "guest/GuestExperienceHomeViewController.h"

#include "session/LocalizedStrings.h"
#include "guestsession/EventCoordinator.h"
#include "widgets/StyleHelpers.h"
#include "capture/AppleCamera.h"
#include "capture/VideoPreviewView.h"
#include "guest/AttractScreenView.h"
#include "guest/PreviewLoader.h"
#include "guest/GuestExperienceDataCollectionViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceTemplateSelectionCard.h"
#include "imaging/ImageFilter.h"
#include "guestsession/GuestSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Progress.h"
#include "platform/ui/PaintMoments.h"
#include "support/GuestMoments.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "peripherals/TolvaDeviceManager.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/ColorHelpers.h"
#include "support/ContextSlots.h"
#include "support/DispatchTimer.h"
#include "support/WLog.h"
#include "video/MP4BuilderVideoWriter.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/RoundIconView.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureButton.h"

#include <QElapsedTimer>
#include <QLabel>

namespace tolva {

using platform::ui::ScreenMetrics;
using State = GuestExperienceHomeViewController::State;
using CaptureType = EventSettings::CaptureType;


namespace {

// Returns a reference, so a write such as flags().videoWriterWarmedUp = true changes the shared
// flags and not a copy.
GuestExperienceHomeViewController::ProcessFlags& flags() { return GuestExperienceHomeViewController::processFlags(); }

// Decides whether captureTypeSelected warms up the video writer first. Gif counts as moving here,
// although showShutterButton groups it with photo; photo and aiPhoto go straight on.
bool isMovingType(CaptureType type) {
    return type == CaptureType::boomerang || type == CaptureType::slowmo || type == CaptureType::video ||
           type == CaptureType::gif;
}

// The event's look, applied to the template card's snapshots.
std::optional<ImageFilter::FilterType> homeLook(const Event& event) {
    // An event without a filter type has no look, and the template card is then given nullopt.
    if (!event.settings.imageFilterType) return std::nullopt;
    return platform::fromRawValue<ImageFilter::FilterType>(*event.settings.imageFilterType);
}

// True while a session begun by the camera is under way. The virginal and done states are
// excluded, so a finished camera session is not reused: resetProgress then starts a new one
// instead.
bool isCameraCreated(const std::shared_ptr<GuestSession>& session) {
    return session && session->createdByCamera && session->state != GuestSession::State::virginal &&
           session->state != GuestSession::State::done;
}

// Runs on a background queue because both warm-up calls finish before the flow may go on. The
// controller and the spinner can be destroyed in the meantime, so both come as QPointers and are
// tested before use. The event is a copy, so the data collection check uses the event that was
// current at the tap.
void videoWriterWarmup(QPointer<QWidget> spinner, CaptureType type, QPointer<GuestExperienceHomeViewController> home,
                       Event event) {
    WLog(QStringLiteral("GuestExperienceHomeVC: video writer warmup start"));
    QElapsedTimer timer;
    timer.start();
    MP4BuilderVideoWriter::warmUp(true);
    MP4BuilderVideoWriter::warmUp(false);
    // elapsed() counts milliseconds, so 850 is logged as 0.85 seconds.
    WLog(QStringLiteral("GuestExperienceHomeVC: video writer warmup finish, time taken = ") +
         QString::number(std::abs(timer.elapsed() / 1000.0)));
    // Widgets belong to the main thread, so removing the spinner and resuming the flow are both
    // posted there.
    platform::DispatchQueue::main()->async([spinner, type, home, event] {
        if (spinner) spinner->deleteLater();
        if (home) home->continueWithCaptureType(type, event);
    });
}

}  // namespace

void GuestExperienceHomeViewController::addSpinner() {
    // A second request while a spinner is up keeps the existing one, so startSession has a single
    // spinner to remove.
    if (spinnerView) return;
    // The backdrop is black at 40 percent: int(0.4 * 255) gives an alpha of 102.
    spinnerView = addSpinnerView(view(), false, QColor(0, 0, 0, int(0.4 * 255)));
}

// Starts the flow for a chosen type. It reaches continueWithCaptureType either directly or, for
// the first moving type, after the writer's warm-up. Without a current event it stops, but the
// face time and the by-guest flag have been updated by then.
void GuestExperienceHomeViewController::captureTypeSelected(CaptureType type, bool byGuest) {
    lastFaceDetected = platform::Clock::shared().currentDate();
    flags().lastChoiceWasByGuest = byGuest;
    const std::optional<Event> event = Current::event();
    if (!event) return;
    if (isMovingType(type) && !flags().videoWriterWarmedUp) {
        // Set before the work is queued, not when it ends, so a second choice made during the
        // warm-up does not start another one; that choice continues at once.
        flags().videoWriterWarmedUp = true;
        QPointer<QWidget> spinner = addSpinnerView(view(), false, QColor(0, 0, 0, int(0.4 * 255)));
        QPointer<GuestExperienceHomeViewController> weak(this);
        // The background closure outlives this function's optional event, so it needs its own
        // copy.
        const Event copy = *event;
        platform::DispatchQueue::global()->async([spinner, type, weak, copy] { videoWriterWarmup(spinner, type, weak, copy); });
        return;
    }
    continueWithCaptureType(type, *event);
}

// Settles the guest's data before any template is offered: recent answers are carried over, the
// form is shown if still needed, and otherwise chooseTemplate runs immediately. When the form is
// shown, the flow resumes through dataCollectionCompleted.
void GuestExperienceHomeViewController::continueWithCaptureType(CaptureType type, const Event& event) {
    captureType_ = type;
    if (guestRootVC) guestRootVC->restartIdleTimer();
    if (const std::shared_ptr<GuestSession> session = Current::guestSession()) {
        auto held = session->hold();
        // Answers are reused when takeMoreData is younger than takeMoreSeconds. The limit is
        // turned into milliseconds to match msecsTo, and an age exactly equal to it no longer
        // counts as recent.
        const bool recent = session->takeMoreData &&
                            session->takeMoreData->createdDate.msecsTo(platform::Clock::shared().currentDate()) <
                                qint64(EventCoordinator::takeMoreSeconds * 1000);
        // Copied while the session is held, so the hold can be released before the form or the
        // template card is put up.
        const std::optional<DataCollectionResponse> carried = session->dataCollectionResponse;
        held.unlock();
        // If the session is too old or has no answers, the controller's own dataCollectionResponse
        // stays as it was.
        if (recent && carried) dataCollectionResponse = carried;
    }
    // All four conditions must hold: collection explicitly enabled (an unset value does not equal
    // true), a form defined, no answers yet, and the form placed before capture. A guest whose
    // answers were carried over above therefore skips it.
    if (event.dataCollectionEnabled == true && event.dataCollection && !dataCollectionResponse &&
        event.settings.dataCollectionPosition == EventSettings::DataCollectionPosition::beforeCapture) {
        auto* form = new GuestExperienceDataCollectionViewController(this, *event.dataCollection);
        form->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
        form->modalInPresentation = true;
        present(form, true);
        return;
    }
    chooseTemplate(dataCollectionResponse);
}

// Undoes what was on screen before the form: the camera-driven preview goes, the card closes and
// the current session, if there is one, is aborted.
void GuestExperienceHomeViewController::dataCollectionCancelled() {
    if (previewView) {
        previewView->hide();
        previewView->deleteLater();
    }
    closeCard(true, false);
    if (const std::shared_ptr<GuestSession> session = Current::guestSession()) session->removal.abort();
}

void GuestExperienceHomeViewController::dataCollectionCompleted(const DataCollectionResponse& response) {
    chooseTemplate(response);
}

// Lists the templates the guest may use. A camera-created session with a preview already has its
// shot, so the list shrinks to templates with a single media slot: slot counts 1, 3, 1 leave two
// and still need a choice, while 1, 3 leave one and need none.
GuestExperienceHomeViewController::TemplateChoice GuestExperienceHomeViewController::templatesForCaptureType(
    CaptureType type) const {
    TemplateChoice choice;
    const std::optional<Event> event = Current::event();
    if (!event) return choice;
    std::vector<Template> templates = event->templates(type);
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (isCameraCreated(session)) {
        auto held = session->hold();
        // last() must not be called on an empty list, hence the test. The image is copied out
        // while the session is held.
        const std::optional<QImage> last = session->previews.isEmpty() ? std::nullopt
                                                                       : std::optional<QImage>(session->previews.last().first);
        held.unlock();
        // Until the first preview exists, the full list is returned and sessionIsCameraCreated
        // stays false, even for a session the camera created.
        if (last) {
            std::vector<Template> oneArea;
            for (const Template& t : templates)
                if (t.mediaSlotCount() == 1) oneArea.push_back(t);
            choice.templates = std::move(oneArea);
            choice.sessionIsCameraCreated = true;
            choice.previews = QList<QImage>{*last};
            return choice;
        }
    }
    choice.templates = std::move(templates);
    return choice;
}

// Either puts up the selection card or, when there is nothing to choose, picks the first template
// and goes straight to resetProgress.
void GuestExperienceHomeViewController::chooseTemplate(std::optional<DataCollectionResponse> response) {
    const std::optional<Event> event = Current::event();
    if (!event) return;
    lastFaceDetected = platform::Clock::shared().currentDate();
    // This also clears: passing nullopt drops answers kept from earlier.
    dataCollectionResponse = response;
    const CaptureType type = captureType();
    TemplateChoice choice = templatesForCaptureType(type);
    bool needsChoice = false;
    // For aiPhoto the guest chooses among filters, so these are counted across all templates. One
    // template with three filters needs the card; two templates with one filter between them do
    // not.
    if (type == CaptureType::aiPhoto) {
        size_t filters = 0;
        for (const Template& t : choice.templates) filters += t.aiFilters ? t.aiFilters->size() : 0;
        needsChoice = filters > 1;
    } else {
        needsChoice = choice.templates.size() >= 2;
    }
    QPointer<GuestExperienceHomeViewController> weak(this);
    if (needsChoice) {
        setState(State::cardChangingOrTemplateSelectionCardShowing);
        CardContainerViewController* container = bottomCardContainer();
        auto* card = new GuestExperienceTemplateSelectionCard(container, this, type, choice.templates,
                                                              homeLook(*event), choice.previews);
        container->pushCard(card);
        // The session is started without a template while the guest is still choosing. Success
        // needs no action here, because the flow goes on through templateChosen. On failure the
        // card is dismissed first and the alert follows once it has gone.
        if (!choice.sessionIsCameraCreated) {
            startSession(type, std::nullopt, [weak](std::shared_ptr<GuestSession> session) {
                if (weak && !session)
                    weak->bottomCardContainer()->dismiss(true, [weak] {
                        if (weak) weak->guestSessionCreationFailed();
                    });
            });
        }
        return;
    }
    bool skipShutterButton = false;
    {
        // A background id that is missing from the cache, or whose screen is not valid, is treated
        // as no background.
        std::optional<AttractScreen> background;
        if (event->captureBranding && event->captureBranding->homeScreenBackgroundAttractScreenId &&
            AttractScreen::cache().contains(*event->captureBranding->homeScreenBackgroundAttractScreenId)) {
            background = AttractScreen::cache().value(*event->captureBranding->homeScreenBackgroundAttractScreenId);
            if (!background->isValid()) background.reset();
        }
        // The shutter screen is skipped when the event offers exactly one capture type, the guest
        // filled in no form, and the home background is absent or shows the live view. A
        // photo-only event goes straight to capture, but the same event with form answers stops at
        // the shutter button.
        skipShutterButton = event->settings.captureTypes(*event).size() == 1 && !response &&
                            (!background || background->visibleLiveviewLayerIndex());
    }
    std::optional<Template> first;
    std::optional<VivrelFilter> filter;
    // With no templates, first and filter stay empty, and resetProgress has to cope with a missing
    // template.
    if (!choice.templates.empty()) {
        first = choice.templates.front();
        if (first->aiFilters && !first->aiFilters->empty()) filter = first->aiFilters->front();
    }
    resetProgress(first, filter, skipShutterButton);
}

// A choice made by the guest joins the same path that chooseTemplate takes when no choice is
// needed.
void GuestExperienceHomeViewController::templateChosen(const Template& chosen, std::optional<VivrelFilter> vivrelFilter,
                                                       bool skipShutterButton) {
    resetProgress(chosen, std::move(vivrelFilter), skipShutterButton);
}

// Ties the template and filter to a session. A camera-created session is reused and updated in
// place; otherwise a new one is started with the template. Both ways dismiss the card first and
// then call sessionStarted.
void GuestExperienceHomeViewController::resetProgress(std::optional<Template> chosen, std::optional<VivrelFilter> filter,
                                                      bool skipShutterButton) {
    lastFaceDetected = platform::Clock::shared().currentDate();
    setState(State::cardChangingOrTemplateSelectionCardShowing);
    didSelectTemplate = true;
    QPointer<GuestExperienceHomeViewController> weak(this);
    // Only the filter's id is stored on the session, so the callbacks carry that and not the whole
    // filter.
    const std::optional<QString> filterId = filter ? std::optional<QString>(filter->id) : std::nullopt;
    const std::shared_ptr<GuestSession> current = Current::guestSession();
    if (isCameraCreated(current)) {
        const std::shared_ptr<GuestSession> session = current;
        auto held = session->hold();
        session->sessionTemplate = chosen;
        WLog(QStringLiteral("GuestSession: resetProgress()"));
        // A fresh Progress replaces any earlier one, and the same object is handed to
        // makeTemplateVariant below.
        session->progress = std::make_shared<platform::Progress>();
        session->dataCollectionResponse = dataCollectionResponse;
        // A reused session always leaves here with a template: with none chosen it gets a blank
        // one-shot made for the account's uid, or for "unknown_uid" when there is no account or no
        // uid.
        if (!chosen) {
            const std::optional<QVariantMap> account = Current::userAccount();
            const QString uid = account && account->contains(QStringLiteral("uid"))
                                    ? account->value(QStringLiteral("uid")).toString()
                                    : QStringLiteral("unknown_uid");
            session->sessionTemplate = Template::blankOneShot(uid, std::nullopt);
        }
        // Null when nothing is queued for upload; the variant step below is then skipped.
        const GuestSessionFile::Ptr firstFile = session->filesToUpload.empty() ? nullptr : session->filesToUpload.front();
        // Released before going on because goOn takes the hold again and may run synchronously
        // from this function.
        held.unlock();
        // The remaining steps, shared by both branches below. The session is captured as a
        // shared_ptr and stays alive until they are done, while the controller is checked again
        // after the card's dismissal.
        auto goOn = [weak, session, filterId, skipShutterButton] {
            if (!weak) return;
            auto held = session->hold();
            session->vivrelFilter = filterId;
            held.unlock();
            weak->bottomCardContainer()->dismiss(true, [weak, session, skipShutterButton] {
                if (weak) weak->sessionStarted(session, skipShutterButton);
            });
        };
        // A video shot before the choice has no template applied yet, so a variant of its first
        // file is made and the flow waits for it. A photo, a file that already has a templateId,
        // or a missing choice goes on at once.
        if (chosen && session->captureType == CaptureType::video && firstFile && !firstFile->templateId) {
            session->video.makeTemplateVariant(firstFile, nullptr, session->progress, [goOn] {
                // Posted to the main queue because goOn dismisses the card and changes screens.
                platform::DispatchQueue::main()->async(goOn);
            });
        } else {
            goOn();
        }
        return;
    }
    // A null session is passed along on purpose: the card is still dismissed, and sessionStarted
    // then shows the failure alert.
    startSession(captureType(), chosen, [weak, filterId, skipShutterButton](std::shared_ptr<GuestSession> session) {
        if (!weak) return;
        if (session) session->vivrelFilter = filterId;
        weak->bottomCardContainer()->dismiss(true, [weak, session, skipShutterButton] {
            if (weak) weak->sessionStarted(session, skipShutterButton);
        });
    });
}

// Wraps EventCoordinator::startGuestSession with the spinner and the guest's answers. The callback
// receives null on failure, and it is not called at all if this controller has been destroyed by
// then.
void GuestExperienceHomeViewController::startSession(CaptureType type, const std::optional<Template>& chosen,
                                                     std::function<void(std::shared_ptr<GuestSession>)> then) {
    QPointer<GuestExperienceHomeViewController> weak(this);
    EventCoordinator::startGuestSession(
        type, chosen,
        [weak] {
            if (weak) weak->addSpinner();
        },
        [weak, then](std::shared_ptr<GuestSession> session) {
            if (!weak) return;
            // Removed before the result is looked at, so a failed start does not leave the spinner
            // over the alert.
            if (weak->spinnerView) {
                weak->spinnerView->hide();
                weak->spinnerView->deleteLater();
            }
            // Stored before then() runs, so callers receive a session that already carries the
            // answers.
            if (session) session->dataCollectionResponse = weak->dataCollectionResponse;
            then(session);
        });
}

// Chooses the next screen. No session leads to the alert, a camera-created one to its preview
// since its shot exists, and any other to the shutter button or directly to capture.
void GuestExperienceHomeViewController::sessionStarted(std::shared_ptr<GuestSession> session, bool skipShutterButton) {
    if (!session) {
        // resetProgress set this to true before the session existed, so a failure has to take it
        // back.
        didSelectTemplate = false;
        guestSessionCreationFailed();
        return;
    }
    if (session->createdByCamera) {
        if (guestRootVC) guestRootVC->applyScenePrepareGifGoToPreview();
        return;
    }
    if (!skipShutterButton) {
        showShutterButton(session, std::nullopt, localizedString(QStringLiteral("Back")));
        return;
    }
    // The same two steps as shutterTapped, so a skipped shutter screen looks like a pressed button
    // to the device and the root controller.
    TolvaDeviceManager::shared().setAppState(TolvaState::shutterButtonPressed, false);
    if (guestRootVC) guestRootVC->setState(GuestExperienceRootViewController::GuestState::capture(), false);
}

// Reports the failure and returns to the closed card through the alert's callback. The close
// button is removed so that the alert cannot be closed past that callback.
void GuestExperienceHomeViewController::guestSessionCreationFailed() {
    WLog(QStringLiteral("GuestExperienceHomeVC: creating guest session FAILED"));
    QPointer<GuestExperienceHomeViewController> weak(this);
    ModalAlert* alert = ModalAlert::tryAgainInAMoment([weak] {
        if (!weak) return;
        weak->setState(State::cardClosed);
        weak->closeCard(true, true);
    });
    alert->hasCloseButton = false;
    if (alert->closeButton) alert->closeButton->hide();
    present(alert, true);
}

// Builds the shutter screen from scratch for a new session and for a reshoot. Without a message
// the standard prompt is used; without a back title there is no back button.
void GuestExperienceHomeViewController::showShutterButton(std::shared_ptr<GuestSession> session,
                                                          std::optional<QString> message,
                                                          std::optional<QString> backTitle) {
    WLog(QStringLiteral("GuestExperienceHomeVC: showShutterButton()"));
    setState(State::showingButton);
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) {
        camera->powerSaveFPSPop();
        camera->restoreFullFrameRate();
    }
    // Made transparent rather than deleted, so the attract screen object remains for later use.
    if (attractScreenView) attractScreenView->setAlpha(0);
    setupLiveview();
    const QRect screen = ScreenMetrics::mainScreenBounds();
    // A square screen counts as landscape.
    const bool landscape = screen.width() >= screen.height();
    if (VideoPreviewView* vpv = CameraLiveViewHelper::shared().videoPreviewView()) {
        // The capture type's own cutout overlay comes first. If it has no name or its image cannot
        // be loaded, the current session's template is shown instead, starting at index 0.
        const std::optional<QString> overlay = EventSettings::overlayImageName(session->captureType, landscape);
        const QImage image = overlay ? assetImage(*overlay) : QImage();
        if (!image.isNull())
            vpv->setDisplayConfig(VideoPreviewView::DisplayConfig::staticCutoutImage(std::make_shared<const QImage>(image)));
        else if (const std::shared_ptr<GuestSession> now = Current::guestSession(); now && now->sessionTemplate)
            vpv->showTemplate(*now->sessionTemplate, 0);
    }
    if (labelStackview) {
        labelStackview->hide();
        labelStackview->deleteLater();
    }
    // Clears the views of an earlier call so that a reshoot does not stack a second set. They are
    // hidden first because deleteLater takes effect only back in the event loop.
    for (const QPointer<QWidget>& v : shutterButtonStateViews)
        if (v) {
            v->hide();
            v->deleteLater();
        }
    shutterButtonStateViews.clear();
    // Drops the placement closures of the old views, along with any that showCameraDrivenPreview
    // added to the same list.
    overlayLayout_.clear();

    TolvaState kioskState = TolvaState::shutterScreenPhoto;
    switch (session->captureType) {
    case CaptureType::photo:
    case CaptureType::gif: kioskState = TolvaState::shutterScreenPhoto; break;
    case CaptureType::boomerang: kioskState = TolvaState::shutterScreenBoomerang; break;
    case CaptureType::slowmo:
    case CaptureType::video: kioskState = TolvaState::shutterScreenSlowMo; break;
    case CaptureType::aiPhoto: kioskState = TolvaState::shutterScreenAiPhoto; break;
    }
    TolvaDeviceManager::shared().setAppState(kioskState, false);

    QWidget* v = view();
    const bool pad = ScreenMetrics::isPad();
    const std::optional<Event> event = Current::event();
    // White is used when there is no event, no branding colour, or a string that yields no colour.
    const QColor textColour =
        colorFromHexString(event ? event->brandingTextColor : std::nullopt).value_or(QColor(Qt::white));
    auto* label = new QLabel(message.value_or(localizedString(QStringLiteral("Ready? Touch to start!"))), v);
    label->setFont(idiomFont(96, QFont::Bold));
    // Wrapping is also what lets heightForWidth give a multi-line height in the layout closure
    // below.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // Lets touches on the large text pass through to whatever lies beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, textColour);
    label->setPalette(p);

    RoundedButton* back = nullptr;
    // On a phone in preview mode there is no back button even if a title was given; back then
    // stays null and is skipped below.
    if (backTitle && (pad || !Current::isPreviewMode())) {
        back = new RoundedButton(surfaceColors().white, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 pad ? 30 : 24, 12, true, std::nullopt, v);
        const QImage arrow = assetImage(QStringLiteral("icon-arrow-back"));
        // The arrow in the title's colour.
        if (!arrow.isNull()) back->setIcon(QIcon(QPixmap::fromImage(RoundIconView::tinted(arrow, arrow.size(), brandColor1()))));
        back->setText(*backTitle);
        back->setTitleColor(brandColor1());
        QPointer<GuestExperienceHomeViewController> weak(this);
        back->onTouchUpInside = [weak](UIClosureButton*) {
            if (weak) weak->backTapped();
        };
        backButton = back;
    }

    // A landscape phone has little height, so the button shrinks from 250 to 100 and its bottom
    // gap, set further down, from 74 to 20.
    const bool phoneWide = ScreenMetrics::idiom() == platform::ui::Idiom::phone && landscape;
    const int size = phoneWide ? 100 : 250;
    auto* shutter = new UIClosureButton(v);
    shutter->setAccessibleName(QStringLiteral("Shutter"));
    shutter->setFixedSize(size, size);
    const QColor fill = brandColor2();
    // A radius of half the side makes the square a circle: 125px for 250, 50px for 100.
    shutter->setStyleSheet(QStringLiteral("QPushButton { border: 6px solid white; border-radius: %1px; background: %2; }"
                                          "QPushButton:pressed { background: white; }")
                               .arg(size / 2)
                               .arg(fill.name()));
    QPointer<GuestExperienceHomeViewController> weak(this);
    shutter->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->shutterTapped();
    };
    shutterButton = shutter;

    // The earlier countdown is cancelled so that it cannot end a reshoot that has just begun.
    if (shutterButtonModeTimer) shutterButtonModeTimer->cancel();
    shutterButtonModeTimer = DispatchTimer::make(platform::DispatchQueue::main());
    shutterButtonModeTimer->schedule(120.0, false, [weak](const std::shared_ptr<DispatchTimer>&) {
        if (weak) weak->shutterButtonModeTimedOut();
    });

    QPointer<QLabel> labelRef(label);
    QPointer<RoundedButton> backRef(back);
    QPointer<UIClosureButton> shutterRef(shutter);
    const int bottomGap = phoneWide ? 20 : 74;
    // Placement reads the view's size when the closure runs, not now. The shutter is placed first
    // because the label sits 40 above its top. In a 1000 by 800 view without insets, the 250
    // button lands at 375, 476, and the label is 850 wide with its bottom at 436.
    overlayLayout_.push_back([v, labelRef, backRef, shutterRef, size, bottomGap] {
        const QMargins safe = ScreenMetrics::safeAreaInsets();
        if (shutterRef)
            shutterRef->setGeometry((v->width() - size) / 2, v->height() - safe.bottom() - bottomGap - size, size, size);
        if (labelRef) {
            const int width = int(0.85 * v->width());
            const int height = labelRef->heightForWidth(width);
            const int bottom = (shutterRef ? shutterRef->y() : v->height()) - 40;
            labelRef->setGeometry((v->width() - width) / 2, bottom - height, width, height);
        }
        if (backRef) {
            const QSize hint = backRef->sizeHint();
            // A short title still gets a button at least 120 wide.
            backRef->setGeometry(20, safe.top() + 20, std::max(120, hint.width()), hint.height());
        }
    });
    // Each view is shown explicitly, since a child added to a visible parent starts hidden, and
    // then raised and faded in from alpha 0. The list it joins is what the next call uses for
    // removal.
    for (QWidget* w : std::initializer_list<QWidget*>{label, back, shutter})
        if (w) {
            w->show();
            w->raise();
            platform::ui::setAlpha(w, 0);
            platform::ui::animate(0.33, [w] { platform::ui::setAlpha(w, 1); });
            shutterButtonStateViews.push_back(w);
        }
    layOutOverlays();
}

void GuestExperienceHomeViewController::shutterTapped() {
    platform::ui::PaintMoments::note(guestMoments::tap);
    // Disabling the button blocks a second tap and also makes captureKeyPressed ignore further
    // presses.
    if (shutterButton) shutterButton->setEnabled(false);
    TolvaDeviceManager::shared().setAppState(TolvaState::shutterButtonPressed, false);
    if (guestRootVC) guestRootVC->setState(GuestExperienceRootViewController::GuestState::capture(), false);
}

// Uses the same route as a touch on the button, so both lead to the same device state and capture
// screen.
void GuestExperienceHomeViewController::captureKeyPressed() {
    // The hardware button acts only while the shutter button is up.
    if (state_ != State::showingButton || !shutterButton || !shutterButton->isEnabled()) return;
    WLog(QStringLiteral("GuestExperienceHomeVC: triggered via volume button"));
    shutterTapped();
}

// Leaves the shutter screen and aborts the session. It also serves the "Start over" button of a
// reshoot, which is the same button with another title.
void GuestExperienceHomeViewController::backTapped() {
    didSelectTemplate = false;
    setState(State::cardClosed);
    setupLiveview();
    closeCard(true, true);
    if (const std::shared_ptr<GuestSession> session = Current::guestSession()) session->removal.abort();
}

void GuestExperienceHomeViewController::shutterButtonModeTimedOut() {
    // A countdown that runs out after backTapped has set cardClosed finds a different state and
    // does nothing.
    if (state_ != State::showingButton) return;
    WLog(QStringLiteral("GuestExperienceHomeVC: shutter button mode timed out"));
    setState(State::cardClosed);
    // Nobody pressed the button in time, so the answers are dropped and the next guest does not
    // inherit them.
    dataCollectionResponse.reset();
    closeCard(true, true);
}

// Goes back to the shutter screen with the same session, so no template or form step is repeated.
// Without a current session there is nothing to reshoot.
void GuestExperienceHomeViewController::reshoot() {
    WLog(QStringLiteral("GuestExperienceHomeVC reshoot()"));
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (!session) return;
    if (const std::shared_ptr<AppleCamera> camera = Current::camera()) camera->powerSaveFPSPop();
    const CaptureType type = captureType();
    // Moving types leave this empty and therefore get the standard prompt from showShutterButton.
    std::optional<QString> message;
    if (type == CaptureType::aiPhoto || type == CaptureType::photo)
        message = localizedString(QStringLiteral("You're reshooting 1 photo"));
    // Done before the shutter screen is built, as that screen accepts a tap as soon as it is up.
    session->removal.prepareForReshoot();
    showShutterButton(session, message, localizedString(QStringLiteral("Start over")));
}

// Shows what the camera just shot beneath the attract screen. The caller must have entered the
// group beforehand, because the load callback leaves it once.
void GuestExperienceHomeViewController::showCameraDrivenPreview(std::shared_ptr<GuestSession> session,
                                                                std::shared_ptr<platform::DispatchGroup> group) {
    if (previewView) {
        previewView->hide();
        previewView->deleteLater();
    }
    QWidget* v = view();
    auto* preview = new QWidget(v);
    preview->setAttribute(Qt::WA_StyledBackground);
    // Its own background only: the labels and buttons put on it keep theirs.
    preview->setObjectName(QStringLiteral("cameraDrivenPreview"));
    preview->setStyleSheet(QStringLiteral("#cameraDrivenPreview { background: black; }"));
    if (attractScreenView) preview->stackUnder(attractScreenView);
    preview->show();
    previewView = preview;
    // With exactly one template no card is needed and the preview may use the full height. The
    // answer is fixed here and captured by the layout closure.
    const bool oneTemplate = templatesForCaptureType(captureType()).templates.size() == 1;
    QPointer<QWidget> previewRef(preview);
    // In a view 1000 high with a top inset of 20 and a card of 300, the preview is 680 high, or
    // 980 with one template. The closure can outlive the preview, hence the null test.
    overlayLayout_.push_back([v, previewRef, oneTemplate] {
        if (!previewRef) return;
        const int top = ScreenMetrics::safeAreaInsets().top();
        const int bottom = oneTemplate ? 0 : int(bottomCardHeight());
        previewRef->setGeometry(0, top, v->width(), v->height() - top - bottom);
    });
    layOutOverlays();
    QPointer<QWidget> spinner = addSpinnerView(preview, false, Qt::transparent);
    QPointer<GuestExperienceHomeViewController> weak(this);
    PreviewLoader::loadPreview(session, preview, false, true, false,
                               [weak, spinner, group](QWidget* content, PreviewLoader::Player player,
                                                      PreviewLoader::Looper looper) {
                                   if (weak) {
                                       // The player and looper are moved into the controller
                                       // because they would otherwise be destroyed when this
                                       // callback returns.
                                       weak->player = std::move(player);
                                       weak->videoLooper = std::move(looper);
                                       if (content) platform::ui::setAlpha(content, 1.0);
                                       if (spinner) spinner->raise();
                                       // The templates are counted again, as a preview that has
                                       // arrived since can shorten the list. With two or more the
                                       // guest has to choose and the spinner goes; with fewer it
                                       // stays above the content.
                                       if (spinner && weak->templatesForCaptureType(weak->captureType()).templates.size() >= 2)
                                           spinner->deleteLater();
                                   }
                                   // Outside the check on the controller, so whoever waits on the
                                   // group is released even if the home screen is gone.
                                   group->leave();
                               });
}

}  // namespace tolva
