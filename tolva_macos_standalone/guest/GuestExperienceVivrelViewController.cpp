/*
 * Runs the AI portrait screen from the guest's photo to the hand-over. On appearing it shows a
 * spinner and gives the session's first image to the session's VivrelProcessor, whose answers come
 * back on the main queue as calls of setState. setState empties the page and builds it again for
 * the new state and the current send target; done passes control to the root controller. While the
 * actions card is open, userInputInProgress holds page changes back, and while the keyboard is up,
 * keyboardTop_ selects a compact layout.
 */
#include "guest/GuestExperienceVivrelViewController.h"

#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceVivrelStyle.h"
#include "guest/GuestRightSideButtons.h"
#include "guest/GuestSessionProducer.h"
#include "guestsession/EventQueries.h"
#include "guestsession/GuestSession.h"
#include "guestsession/TakeMoreData.h"
#include "guestsession/VivrelProcessor.h"
#include "services/Reachability.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/StyleHelpers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"

#include "Actions/Core/DateFormatter.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

namespace tolva {

namespace {

using vivrelstyle::byIdiom;
using vivrelstyle::pad;
using vivrelstyle::tenPercentOverWhite;

// The send target of the current guest session, sorted as the page uses it.
enum class Target { none, email, sms };
// An '@' marks an e-mail address; any other target counts as a phone number.
Target currentTarget() {
    const std::optional<QString> target = GuestSessionUploads::currentSendTarget();
    if (!target) return Target::none;
    return target->contains('@') ? Target::email : Target::sms;
}

// The old layout has to go first, because a widget takes a new layout only when it has none.
// Deleting layout items leaves their widgets alive, so the children are removed separately.
void clearPage(QWidget* page) {
    if (QLayout* old = page->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) delete item;
        delete old;
    }
    for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden at once, since deleteLater waits for the event loop. The delay matters when the
        // page is rebuilt from a handler of one of its own buttons.
        child->hide();
        child->deleteLater();
    }
}

}  // namespace

// The program's own picture wins. The two names below have a substitute if it is missing, and any
// other name gives a null image.
QImage vivrelstyle::asset(const QString& name) {
    const QImage shared = assetImage(name);
    if (!shared.isNull()) return shared;
    // The right arrow flipped horizontally points left.
    if (name == QLatin1String("icon-arrow-back")) return assetImage(QStringLiteral("icon-arrow-right")).mirrored(true, false);
    if (name == QLatin1String("clip-art-progress")) {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x78, 0x78, 0x78), 10));
        // The pen is 10 wide and drawn half on each side of the line, so the ring reaches from 15
        // to 185 and stays inside the 200 pixel image.
        p.drawEllipse(QRectF(20, 20, 160, 160));
        p.drawLine(QPointF(100, 100), QPointF(100, 50));
        p.drawLine(QPointF(100, 100), QPointF(140, 120));
        return image;
    }
    return {};
}

QLabel* vivrelstyle::makeClipArt(QWidget* page) {
    auto* image = new QLabel(page);
    image->setObjectName(QStringLiteral("clipArtProgress"));
    image->setAlignment(Qt::AlignCenter);
    const int side = int(byIdiom(120, 200));
    image->setPixmap(QPixmap::fromImage(asset(QStringLiteral("clip-art-progress")).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Only the height is fixed; the label takes the width the layout gives it and centres the
    // picture.
    image->setFixedHeight(side);
    return image;
}

QString GuestExperienceVivrelViewController::rawValue(State state) {
    switch (state) {
    case State::determiningWait: return QStringLiteral("determiningWait");
    case State::waitShort: return QStringLiteral("waitShort");
    case State::waitLong: return QStringLiteral("waitLong");
    case State::done: return QStringLiteral("done");
    case State::error: return QStringLiteral("error");
    }
    return {};
}

GuestExperienceVivrelViewController::GuestExperienceVivrelViewController(GuestExperienceRootViewController* root)
    : guestRootVC(root),
      topButtonWidth(byIdiom(80, 120)),
      topButtonHorizontalMargin(byIdiom(8, 20)),
      margin(byIdiom(24, 40)) {
    WLog(QStringLiteral("GuestExperienceVivrelViewController: init"));
}

GuestExperienceVivrelViewController::~GuestExperienceVivrelViewController() {
    WLog(QStringLiteral("GuestExperienceVivrelViewController: DEINIT"));
    // The retry and tick timers repeat until cancelled, so they are stopped here along with the
    // offline timer.
    if (offlineTimer) offlineTimer->cancel();
    if (timer) timer->cancel();
    if (handOverRetry_) handOverRetry_->cancel();
    delete container_;
}

// Makes the processor on first request and keeps it in the session, so it outlives this screen and
// keeps its state. The result is null only for a null session.
std::shared_ptr<VivrelProcessor> GuestExperienceVivrelViewController::processorOf(const std::shared_ptr<GuestSession>& session) {
    if (!session) return nullptr;
    if (!session->vivrelProcessor) session->vivrelProcessor = std::make_shared<VivrelProcessor>(session);
    return session->vivrelProcessor;
}

// ---- Page

void GuestExperienceVivrelViewController::viewDidLoad() {
    setupBackground();
    QWidget* v = view();
    auto* page = new QWidget(v);
    page->setObjectName(QStringLiteral("vivrelPage"));
    page->setAttribute(Qt::WA_StyledBackground, true);
    // The rule names the page's object, so labels and buttons inside do not inherit the white
    // background and round corners.
    page->setStyleSheet(QStringLiteral("#vivrelPage { background: white; border-radius: %1px; }").arg(int(margin)));
    mainView = page;
    const auto wrappers = makeRightSideButtons(this, this);
    topRightButton = wrappers[0];
    bottomRightButton = wrappers[1];
    auto* back = new RoundedButton(Qt::white, std::nullopt, std::nullopt, std::nullopt, std::nullopt, byIdiom(24, 30), 12, true, false, v);
    back->setObjectName(QStringLiteral("vivrelBack"));
    QPointer<GuestExperienceVivrelViewController> self(this);
    back->onTouchUpInside = [self](UIClosureButton*) {
        if (self) self->backPressed();
    };
    backButton = back;
    // Has to come after backButton is set, as setBackButtonImage does nothing without it.
    setBackButtonImage(QStringLiteral("icon-arrow-back"));
}

// Places the background, the back button and the page. It also runs after each rebuild in
// setState, because the page's height follows its content.
void GuestExperienceVivrelViewController::viewDidLayoutSubviews() {
    QWidget* v = view();
    const QRect safe = v->rect();
    const double gap = byIdiom(8, 20);
    if (backgroundImageView) backgroundImageView->setGeometry(v->rect());
    if (backButton) {
        const double h = RoundedButton::defaultHeight();
        backButton->setGeometry(int(safe.left() + topButtonHorizontalMargin), int(safe.top() + gap), int(topButtonWidth), int(h));
    }
    if (!mainView) return;
    // The page may reach down to half a button's height above the lower edge, and is cut off there
    // if its content wants more.
    const double maxBottom = safe.bottom() - RoundedButton::defaultHeight() / 2;
    QRectF frame;
    // Asks whether the page fits between the corner buttons. On a pad with a viewWidth of 600 the
    // sum is 600 + 240 + 40 + 80 = 960: a screen 1024 wide puts the page beside the back button,
    // one 900 wide puts it below at nearly full width.
    if (viewWidth + 2 * topButtonWidth + 2 * topButtonHorizontalMargin + 2 * margin < platform::ui::ScreenMetrics::mainScreenBounds().width()) {
        frame = QRectF((v->width() - viewWidth) / 2, safe.top() + gap, viewWidth, 0);
    } else {
        const double top = (backButton ? backButton->geometry().bottom() : safe.top()) + gap;
        frame = QRectF(safe.left() + topButtonHorizontalMargin, top, safe.width() - 2 * topButtonHorizontalMargin, 0);
    }
    // Both are needed: the keyboard's position selects the compact page, and the row of send
    // buttons is what it shows.
    if (keyboardTop_ && sendRow_) {
        layOutCompactPage(frame, safe.top() + gap, gap);
        if (backButton) backButton->raise();
        return;
    }
    // The labels wrap, so the height depends on the width just chosen. Before the first setState
    // there is no layout, and the size hint is used instead.
    const int wanted = mainView->layout() ? mainView->layout()->heightForWidth(int(frame.width())) : -1;
    const double height = std::max<double>(wanted > 0 ? wanted : mainView->sizeHint().height(), 0);
    frame.setHeight(std::min(height, maxBottom - frame.top()));
    mainView->setGeometry(frame.toRect());
    if (backButton) backButton->raise();
}

void GuestExperienceVivrelViewController::setupBackground() {
    // A second call would stack another background picture on the first.
    if (backgroundLoaded) return;
    backgroundLoaded = true;
    QWidget* v = view();
    // Black behind the picture only: a bare rule would paint every child black.
    v->setObjectName(QStringLiteral("vivrelScreen"));
    v->setAttribute(Qt::WA_StyledBackground, true);
    v->setStyleSheet(QStringLiteral("#vivrelScreen { background: black; }"));
    auto* image = new QLabel(v);
    image->setObjectName(QStringLiteral("vivrelBackground"));
    image->setAlignment(Qt::AlignCenter);  // centred, not scaled
    image->setPixmap(QPixmap::fromImage(currentBrandingBackgroundImage()));
    image->setGeometry(v->rect());
    // Put behind its siblings, so it cannot cover the page whatever the order in which they were
    // made.
    image->lower();
    backgroundImageView = image;
}

void GuestExperienceVivrelViewController::setBackButtonImage(const QString& name) {
    if (!backButton) return;
    const int side = int(RoundedButton::defaultHeight() - 20);
    QImage icon = RoundIconView::tinted(vivrelstyle::asset(name), QSize(side, side), brandColor1());
    // The cross is scaled down to 20 after tinting. The icon size below is taken from the result,
    // so it stays small on the button.
    if (name == QLatin1String("close-x")) icon = icon.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    backButton->setIcon(QIcon(QPixmap::fromImage(icon)));
    backButton->setIconSize(icon.size());
    backButton->setProperty("iconName", name);
}

// The label has no parent; adding it to the page's layout gives it one, and clearPage deletes it
// with the other children.
QLabel* GuestExperienceVivrelViewController::makeLabel() {
    auto* label = new QLabel();
    label->setStyleSheet(QStringLiteral("color: #787878; background: transparent;"));
    label->setFont(idiomFont(byIdiom(24, 36), QFont::Normal));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// ---- Life cycle

void GuestExperienceVivrelViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    QPointer<GuestExperienceVivrelViewController> self(this);
    auto& center = platform::NotificationCenter::defaultCenter();
    onlineToken_ = center.addObserver(QString::fromLatin1(Reachability::wentOfflineToOnline), nullptr, platform::DispatchQueue::main(),
                                      [self](const platform::Notification&) {
                                          if (self) self->reachabilityWentOfflineToOnline();
                                      });
    offlineToken_ = center.addObserver(QString::fromLatin1(Reachability::wentOnlineToOffline), nullptr, platform::DispatchQueue::main(),
                                       [self](const platform::Notification&) {
                                           if (self) self->reachabilityWentOnlineToOffline();
                                       });
    keyboardShowToken_ = center.addObserver(platform::ui::keyboardWillShowNotification, nullptr, nullptr, [self](const platform::Notification& n) {
        if (self) self->keyboardWillShow(n);
    });
    keyboardHideToken_ = center.addObserver(platform::ui::keyboardWillHideNotification, nullptr, nullptr, [self](const platform::Notification&) {
        if (self) self->leaveCompactLayout();
    });
    // The first page must be up before the job starts. startProcessing can fail at once and show
    // the error, which this call would otherwise replace with the spinner.
    setState(State::determiningWait, false);
    startProcessing();
}

void GuestExperienceVivrelViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (offlineTimer) offlineTimer->cancel();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Removes the four observers and resets their tokens, so a later viewWillAppear registers
    // afresh. The job itself goes on; backPressed is what stops it.
    for (auto* token : {&onlineToken_, &offlineToken_, &keyboardShowToken_, &keyboardHideToken_}) {
        if (*token) center.removeObserver(*token);
        token->reset();
    }
    leaveCompactLayout();
}

// ---- The job

void GuestExperienceVivrelViewController::startProcessing() {
    // Copies what the job needs from the session, reads the image file and starts the processor on
    // its own queue. A missing template, filter, person type, shutter date or readable image leads
    // to the error page.
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    auto fail = [this] {
        WLog(QStringLiteral("VivrelVC: ERROR could not startProcessing()"));
        setState(State::error, false);
    };
    if (!session) return fail();
    auto held = session->hold();
    const std::optional<Template> sessionTemplate = session->sessionTemplate;
    const std::optional<QString> filter = session->vivrelFilter;
    const std::optional<VivrelPersonType> person = session->vivrelPersonType;
    GuestSessionFile::Ptr source;
    // The first file with an image type is the source; later ones are not looked at.
    for (const GuestSessionFile::Ptr& file : session->filesToUpload)
        if (file && imageMimeTypes.contains(file->mimeType)) {
            source = file;
            break;
        }
    const QString tenantId = session->tenantId, galleryId = session->galleryId, eventId = session->eventId;
    // Released before the file is read, so the session is not held during disk access. It must
    // also precede fail, since setState may call removeSourceFile, which takes the hold itself.
    held.unlock();
    if (!sessionTemplate || !filter || !person || !source || !source->shutterDate) return fail();
    QFile file(source->url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return fail();
    const QImage image = QImage::fromData(file.readAll());
    if (image.isNull()) return fail();

    // From here on removeSourceFile can find the photo. A first run that failed above leaves the
    // session's files as they were.
    sourceFileId = source->id;
    const std::shared_ptr<VivrelProcessor> processor = processorOf(session);
    // A processor can be started only from its first state. Since it belongs to the session, one
    // already used by an earlier appearance ends here in the error page.
    if (processor->currentState().kind != VivrelProcessor::State::Kind::virginal) {
        WLog(QStringLiteral("VivrelVC: ERROR processor not in correct state"));
        removeSourceFile();
        return setState(State::error, false);
    }
    const QString shutter = Actions::ISO8601Formatter().string(*source->shutterDate);
    // Keeps the part before the first dot: "a.b.jpg" becomes "a".
    const QString filename = source->filename.section('.', 0, 0);
    QPointer<GuestExperienceVivrelViewController> self(this);
    // The closure holds the processor and the session, so both live until start has been called.
    // The screen is held weakly and may go away in the meantime.
    processor->queue->async([processor, image, t = *sessionTemplate, session, tenantId, galleryId, eventId, f = *filter, p = *person,
                             filename, shutter, self] {
        processor->start(image, t, session, tenantId, galleryId, eventId, f, p, filename, shutter, [self, processor](bool ok) {
            // Back to the main queue before self is tested, because widgets may be touched only
            // there and the screen is destroyed there.
            platform::DispatchQueue::main()->async([self, processor, ok] {
                if (!self) return;
                if (!ok) {
                    WLog(QStringLiteral("VivrelVC: ERROR could not startProcessing(), this can happen when device is offline"));
                    self->removeSourceFile();
                    return self->setState(State::error, false);
                }
                // Listening begins only after a successful start. The first callback reports the
                // kind of wait and the job's status, the second the final result.
                processor->listenToDocId(
                    [self](VivrelWait wait, VivrelJobStatus status) {
                        platform::DispatchQueue::main()->async([self, wait, status] {
                            if (!self) return;
                            if (wait == VivrelWait::long_) return self->setState(State::waitLong, false);
                            // Repeated reports of a short wait do not rebuild the page, because
                            // setState ignores a state already set unless forced.
                            self->setState(State::waitShort, false);
                            // A running job counts as at least half done. A bar at 0.2 jumps to
                            // 0.5, while one at 0.7 stays, so it does not move backwards.
                            if (status == VivrelJobStatus::executing) self->setProgress(std::max(0.5f, self->progressAmount));
                        });
                    },
                    [self](bool success) {
                        platform::DispatchQueue::main()->async([self, success] {
                            if (self) self->setState(success ? State::done : State::error, false);
                        });
                    });
            });
        });
    });
}

// Looks the photo up by its id each time, so calling it twice, as some failure paths do, does no
// harm once the file has left the list.
void GuestExperienceVivrelViewController::removeSourceFile() {
    if (!sourceFileId) return;
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (!session) return;
    auto held = session->hold();
    GuestSessionFile::Ptr found;
    for (const GuestSessionFile::Ptr& file : session->filesToUpload)
        if (file && file->id == *sourceFileId) {
            found = file;
            break;
        }
    // The search needs the hold; the removal is called after it has been released.
    held.unlock();
    if (found) session->removal.removeFile(found);
}

void GuestExperienceVivrelViewController::setProgress(float value) {
    // Kept even when no bar is shown, so a short-wait page built later starts from this value. The
    // bar runs from 0 to 1000, so 0.5 is shown as 500.
    progressAmount = value;
    if (progressView) progressView->setValue(int(std::lround(progressAmount * 1000)));
}

void GuestExperienceVivrelViewController::hideCornerButtons() {
    if (topRightButton) platform::ui::setAlpha(topRightButton, 0);
    if (bottomRightButton) platform::ui::setAlpha(bottomRightButton, 0);
}

void GuestExperienceVivrelViewController::enableSquareButtons(bool enabled) {
    for (const auto& button : squareButtons)
        if (button) button->setEnabled(enabled);
}

// ---- States

void GuestExperienceVivrelViewController::setState(State newState, bool force) {
    // The one place where the page changes. Unless forced, a state that is already set is ignored;
    // a forced call rebuilds the page, which is how a new send target gets onto it.
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (!session || !mainView) return;
    // Comes before the test for user input on purpose: the bar fills and stops ticking even while
    // the card is open, though the page change itself waits for cardClosed or afterSend.
    if (newState == State::done) {
        if (timer) timer->cancel();
        setProgress(1.0f);
    }
    if (userInputInProgress) {
        WLog(QStringLiteral("VivrelVC setState ") + rawValue(newState) + QStringLiteral(": ignoring, because userInputInProgress = true"));
        return;
    }
    if (state == newState && !force) {
        WLog(QStringLiteral("VivrelVC setState ") + rawValue(newState) + QStringLiteral(": ignoring, because state is already that"));
        return;
    }
    WLog(QStringLiteral("VivrelVC setState: ") + rawValue(newState));
    state = newState;
    if (timer) timer->cancel();
    timer.reset();
    // Runs before the page is emptied, while the widgets and the layout it restores still exist.
    leaveCompactLayout();
    QWidget* page = mainView;
    clearPage(page);
    // The old widgets are about to be deleted, so the pointers to them are cleared before the new
    // page sets its own.
    sendRow_ = nullptr;
    progressView = nullptr;
    doneButton = nullptr;
    hideCornerButtons();
    squareButtons.clear();
    const Target target = currentTarget();

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(int(margin), 0, int(margin), int(margin));
    layout->setSpacing(0);
    QPointer<GuestExperienceVivrelViewController> self(this);

    // The lower part shared by both waiting pages. Without a target it asks for one and adds the
    // send buttons; with one, a short wait asks the guest to stay, and a long wait promises a
    // message and offers the result buttons.
    auto messageStep = [&](bool shortWait) {
        layout->addSpacing(int(byIdiom(32, 64)));
        QLabel* label2 = makeLabel();
        label2->setObjectName(QStringLiteral("label2"));
        layout->addWidget(label2);
        if (target == Target::none) {
            label2->setText(localizedString(QStringLiteral("Where should we send your AI Portrait?")));
            return addSendButtons(page, layout);
        }
        if (shortWait) {
            if (target == Target::email || target == Target::sms) {
                label2->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
                label2->setFont(idiomFont(36, QFont::Bold));
                label2->setText(localizedString(QStringLiteral("Don't go away!")));
            }
            layout->addSpacing(32);
            QLabel* label3 = makeLabel();
            label3->setObjectName(QStringLiteral("label3"));
            label3->setFont(idiomFont(24, QFont::Normal));
            label3->setText(localizedString(QStringLiteral("Your AI Portrait will show here shortly.")));
            layout->addWidget(label3);
            return;
        }
        if (target == Target::email) label2->setText(localizedString(QStringLiteral("We'll email you when your portrait is ready.")));
        else if (target == Target::sms) label2->setText(localizedString(QStringLiteral("We'll text you when your portrait is ready.")));
        addResultButtons(page, layout, session);
    };

    switch (newState) {
    case State::determiningWait: {
        QWidget* spinner = addSpinnerView(page, true, Qt::transparent);
        spinner->setObjectName(QStringLiteral("vivrelSpinner"));
        layout->addWidget(spinner);
        spinner->setMinimumHeight(367);
        break;
    }
    case State::waitShort: {
        layout->addSpacing(int(byIdiom(32, 64)));
        // The bar is twice as high once there is a target: 32 instead of 16 on a phone, 64 instead
        // of 32 on a pad. Half of it is the corner radius, which rounds the ends.
        const double h = byIdiom(16, 32) * (target == Target::none ? 1 : 2);
        auto* bar = new QProgressBar(page);
        bar->setObjectName(QStringLiteral("vivrelProgress"));
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedHeight(int(h));
        const QColor tint = brandColor1();
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: %1px; background: %2; } QProgressBar::chunk { border-radius: %1px; background: %3; }")
                               .arg(int(h / 2))
                               .arg(tenPercentOverWhite(tint).name(), tint.name()));
        layout->addWidget(bar, 0, Qt::AlignHCenter);
        // The page may not have its final width yet, so viewWidth serves as a minimum. At 600 the
        // bar is 318 wide.
        bar->setFixedWidth(int(0.53 * std::max(page->width(), int(viewWidth))));
        progressView = bar;
        // Puts the kept progress on the new bar, so a rebuild after sending does not start again
        // at zero.
        setProgress(progressAmount);
        QLabel* label1 = makeLabel();
        label1->setObjectName(QStringLiteral("label1"));
        label1->setFont(idiomFont(16, QFont::Normal));
        if (target == Target::none) {
            label1->setText(localizedString(QStringLiteral("Not long now...")));
            layout->addSpacing(10);
        }
        layout->addWidget(label1);
        timer = DispatchTimer::make(platform::DispatchQueue::main());
        timer->schedule(1.0, true, [self](const DispatchTimerPtr& fired) {
            if (!self || !self->progressView) {
                if (fired) fired->cancel();
                return;
            }
            // Time alone takes the bar to 0.95 at most; the state done fills the rest. The timer
            // cancels itself if the screen or the bar has gone.
            self->setProgress(std::min(self->progressAmount + self->progressTickAmount, 0.95f));
        });
        messageStep(true);
        break;
    }
    case State::waitLong:
        messageStep(false);
        break;
    case State::done:
        // Adds nothing to the emptied page, as the root controller is asked to show the next
        // screen.
        handOver();
        break;
    case State::error: {
        removeSourceFile();
        layout->addSpacing(int(byIdiom(10, 26)));
        QLabel* image = vivrelstyle::makeClipArt(page);
        layout->addWidget(image);
        layout->addSpacing(int(margin));
        QLabel* label = makeLabel();
        label->setObjectName(QStringLiteral("errorLabel"));
        // The wording follows the connection at this moment, not the cause of the failure.
        label->setText(Reachability::shared().isOnline() ? localizedString(QStringLiteral("There was a problem, please try again."))
                                                         : localizedString(QStringLiteral("Please check your internet connection and try again.")));
        layout->addWidget(label);
        break;
    }
    }
    viewDidLayoutSubviews();
}

void GuestExperienceVivrelViewController::handOver() {
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (!guestRootVC || !session) return;
    // Without a send target the next screen may show its actions. With one, it may do so only if
    // printing is possible and this screen has not built its own result buttons.
    bool canShowActions = true;
    if (currentTarget() != Target::none) {
        const auto producer = GuestSessionProducer::make(session);
        canShowActions = producer && producer->canPrint() && !printButtonShown;
    }
    ActionsVCInput input;
    input.reviewOnlyShown = false;
    input.canShowActions = canShowActions;
    input.loadBackground = false;
    input.exitGestureAlreadyLoaded = false;
    input.openedInGuestContext = true;
    // A root still loading its previous change would drop the request and
    // leave the guest on an empty page: ask again once it has finished.
    if (guestRootVC->isLoadingNext) {
        // A retry is already running and will make the request, so a second timer is not started.
        if (handOverRetry_) return;
        QPointer<GuestExperienceVivrelViewController> self(this);
        handOverRetry_ = DispatchTimer::make(platform::DispatchQueue::main());
        // Asks ten times a second until the root is free. The input is copied into the closure, so
        // the choice made above is the one passed on.
        handOverRetry_->schedule(0.1, true, [self, input](const DispatchTimerPtr& fired) {
            if (!self || !self->guestRootVC) {
                if (fired) fired->cancel();
                return;
            }
            if (self->guestRootVC->isLoadingNext) return;
            if (fired) fired->cancel();
            // Cleared before the request, so a later handOver could start a new retry.
            self->handOverRetry_.reset();
            self->guestRootVC->setState(GuestExperienceRootViewController::GuestState::actions(input), false);
        });
        return;
    }
    guestRootVC->setState(GuestExperienceRootViewController::GuestState::actions(input), false);
}

// ---- Back and connectivity

void GuestExperienceVivrelViewController::backPressed() {
    if (closeButtonClosure) {
        // Taken out before it runs, so one press closes the card and the next one leaves the
        // screen.
        const auto closure = std::exchange(closeButtonClosure, nullptr);
        setBackButtonImage(QStringLiteral("icon-arrow-back"));
        closure();
        return;
    }
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    if (session) {
        // Leaving gives the portrait up: the photo is removed from the session and the job is
        // stopped. processorOf returns a processor whenever there is a session, so stop needs no
        // test.
        removeSourceFile();
        processorOf(session)->stop();
    }
    if (timer) timer->cancel();
    timer.reset();
    // Stored before done is called, as in takeMorePressed.
    if (session) session->takeMoreData = TakeMoreData::make(session);
    if (guestRootVC) guestRootVC->done(false);
}

void GuestExperienceVivrelViewController::reachabilityWentOnlineToOffline() {
    // A new loss of connection starts the wait afresh instead of leaving two timers running.
    if (offlineTimer) offlineTimer->cancel();
    offlineTimer = DispatchTimer::make(platform::DispatchQueue::main());
    QPointer<GuestExperienceVivrelViewController> self(this);
    // A short break is tolerated. After 14 seconds the connection is checked again, and the error
    // appears only if it is still down; coming back earlier cancels the timer.
    offlineTimer->schedule(14.0, false, [self](const DispatchTimerPtr&) {
        if (!self) return;
        Reachability::shared().forceCheckAndNotify([self](bool online) {
            if (self && !online) self->setState(State::error, false);
        });
    });
}

void GuestExperienceVivrelViewController::reachabilityWentOfflineToOnline() {
    if (offlineTimer) offlineTimer->cancel();
    offlineTimer.reset();
}

}  // namespace tolva
