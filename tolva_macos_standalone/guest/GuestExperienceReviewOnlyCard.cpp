/*
 * Runs the review controls beside a player that belongs to the preview controller. viewDidLoad()
 * builds person tiles or a confirm button; videoPlayerLoaded() adds a trimmer when the player's
 * source is an MP4 file of the session. From then on the trimmer's reports move the player, while
 * a repeating check moves the trimmer's position bar and sends the player back to the trim start.
 * A tile or the button leads to forwardButtonPressed(), which has the movie cut if the trim was
 * touched, and advance() tells the preview to go on.
 */
#include "guest/GuestExperienceReviewOnlyCard.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "backend/APITolvaEvents.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestViewHelpers.h"
#include "guestsession/GuestSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"
#include "video/MovieAsset.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/ImageView.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/TrimmerView.h"

#include <QEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {

namespace {

using platform::MediaTime;
using platform::ui::ScreenMetrics;

bool isPad() { return ScreenMetrics::isPad(); }

// Counts in ticks of 1/600 second and drops the remainder, so the result can lie up to one tick
// early: 1001 ms gives 600 ticks, exactly 1 second.
MediaTime fromMilliseconds(qint64 ms) { return MediaTime::make(ms * 600 / 1000, 600); }
// Rounds to the nearest millisecond, the unit QMediaPlayer positions use: one tick of 1/600 second
// becomes 2 ms.
qint64 milliseconds(const MediaTime& t) { return qint64(std::llround(t.seconds() * 1000.0)); }

// The first brand colour at alpha 0.1 flattened onto white.
QColor tileColor() {
    // A brand channel of 0 comes out as 0.9 and one of 1 stays 1. The result is opaque, so its
    // name() can go straight into the tiles' style sheet.
    const QColor brand = brandColor1();
    const double a = 0.1;
    return QColor::fromRgbF(float(1.0 + a * (brand.redF() - 1.0)), float(1.0 + a * (brand.greenF() - 1.0)),
                            float(1.0 + a * (brand.blueF() - 1.0)));
}

}  // namespace

// Passes the trimmer's reports on to the card. The card owns this object through trimmerDelegate_,
// and the pointer back is guarded, so no ownership cycle arises and a report that comes after the
// card is gone is dropped.
class GuestExperienceReviewOnlyCard::TrimmerDelegate : public TrimmerViewDelegate {
public:
    explicit TrimmerDelegate(GuestExperienceReviewOnlyCard* card) : card_(card) {}
    void positionBarDidMove(MediaTime time) override {
        if (card_) card_->trimmerPositionChanged(time);
    }
    void positionBarDidStop(MediaTime time) override {
        if (card_) card_->trimmerPositionSettled(time);
    }

private:
    QPointer<GuestExperienceReviewOnlyCard> card_;
};

GuestExperienceReviewOnlyCard::GuestExperienceReviewOnlyCard(CardContainerViewController* container,
                                                             GuestExperiencePreviewViewController* preview)
    : previewVC(preview), cardContainer(container) {}

// Repeats the clean-up of viewWillDisappear() for a card destroyed without having left the screen
// first. Both steps do no harm when already done.
GuestExperienceReviewOnlyCard::~GuestExperienceReviewOnlyCard() {
    stopPlaybackCheck();
    QObject::disconnect(endOfItem_);
}

// Looked up afresh on each use, because the preview owns the player and either may be gone.
// Callers must handle null.
QMediaPlayer* GuestExperienceReviewOnlyCard::previewPlayer() const { return previewVC ? previewVC->player.get() : nullptr; }

void GuestExperienceReviewOnlyCard::viewDidLoad() {
    QWidget* v = view();
    v->setAttribute(Qt::WA_TranslucentBackground);
    // eventFilter() sees the view's resizes through this and the stack's layout requests through
    // the filter set further down; without them layOut() would not follow later changes of size.
    v->installEventFilter(this);

    auto* label = new QLabel(v);
    label->setFont(idiomFont(36, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(greyAndAlertColors().darkGrey.name()));
    label->setAlignment(Qt::AlignCenter);
    topLabel = label;

    auto* stack = new QWidget(v);
    stack->setAttribute(Qt::WA_TranslucentBackground);
    stack->installEventFilter(this);
    stackLayout_ = new QVBoxLayout(stack);
    stackLayout_->setContentsMargins(0, 0, 0, 0);
    stackLayout_->setSpacing(isPad() ? 30 : 10);
    stackview = stack;

    // Without a session the card falls back to the confirm button.
    const auto session = Current::guestSession();
    if (session && session->captureType == EventSettings::CaptureType::aiPhoto)
        buildPersonTypeChooser();
    else
        buildConfirmButton();
    layOut();
}

// Makes the "Looks good" button disabled. viewDidAppear() enables it once the preview has
// reloaded, so the guest can't confirm before that.
void GuestExperienceReviewOnlyCard::buildConfirmButton() {
    const double height = isPad() ? 120 : 80;
    auto* button = new RoundedButton(brandColor1(), std::nullopt, std::nullopt, height, isPad() ? 60 : 40,
                                     isPad() ? 48 : 36, 18, true, true);
    button->setTitleColor(Qt::white);
    // The icon scales with the button: 120 high gives 48, 80 high gives 32.
    const int side = int(height / 2.5);
    button->setIcon(QIcon(QPixmap::fromImage(RoundIconView::tinted(assetImage(QStringLiteral("checkmark-circle")), QSize(side, side), Qt::white))));
    button->setIconSize(QSize(side, side));
    QPointer<GuestExperienceReviewOnlyCard> self(this);
    // The button is disabled before anything else happens, so a quick second tap can't start the
    // forward step twice.
    button->onTouchUpInside = [self](UIClosureButton* tapped) {
        // "Looks good"
        tapped->setEnabled(false);
        if (self) self->forwardButtonPressed();
    };
    button->setText(localizedString(QStringLiteral("Looks good")));
    auto* wrapper = new ButtonShadowWrapper(button);
    auto* container = new ResizableContainerView<ButtonShadowWrapper>(wrapper, false, false, true, true);
    stackLayout_->addWidget(container);
    button->setEnabled(false);
    forwardButton = button;
}

// Builds two tiles, or four when the event allows children, each a tinted head with a button over
// it. Positions are left to layOut(), which needs the final width.
void GuestExperienceReviewOnlyCard::buildPersonTypeChooser() {
    // Sent without waiting, and its result is ignored, so the tiles work whether or not it
    // succeeds. If the preparation yields no request, nothing is sent.
    APITolvaEvents::shared().fetch(APITolvaEvents::Endpoint::plain(APITolvaEvents::EndpointCase::vivrelWarmup),
                                   [](const API::Preparation& prepared) {
                                       if (const auto* request = std::get_if<API::Prepared>(&prepared))
                                           APITolvaEvents::shared().performFetch(*request, [](const auto&, const auto&) {});
                                   });
    auto* container = new QWidget(view());
    container->setAttribute(Qt::WA_TranslucentBackground);
    personTileContainer = container;

    const auto event = Current::event();
    const bool children = event && event->settings.aiPhotoChildlike.value_or(false);
    struct Kind {
        const char* image;
        VivrelPersonType type;
    };
    // The order matters: layOut() puts the first two tiles in the upper row and any further ones
    // in the lower row, and takes the row sizes from tiles 0 and 2.
    std::vector<Kind> kinds{{"head-female", VivrelPersonType::woman}, {"head-male", VivrelPersonType::man}};
    if (children) {
        kinds.push_back({"head-female-child", VivrelPersonType::girl});
        kinds.push_back({"head-male-child", VivrelPersonType::boy});
    }
    // Adults get the larger 200 tile only on a pad with a single row; with children shown all four
    // tiles are 120.
    const double adultSide = children ? 120 : (isPad() ? 200 : 120);
    QPointer<GuestExperienceReviewOnlyCard> self(this);
    for (const Kind& kind : kinds) {
        const bool child = kind.type == VivrelPersonType::girl || kind.type == VivrelPersonType::boy;
        const double side = child ? 120 : adultSide;
        auto* tile = new QWidget(container);
        tile->setObjectName(rawValue(kind.type));
        tile->setAttribute(Qt::WA_StyledBackground);
        tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(tileColor().name()));
        auto* image = new ImageView(tile);
        image->contentMode = platform::ui::ContentMode::aspectFit;
        const QImage head = assetImage(QString::fromLatin1(kind.image));
        if (!head.isNull()) image->setImage(RoundIconView::tinted(head, QSize(int(side / 2), int(side / 2)), brandColor1()));
        image->setGeometry(int(side / 4), int(side / 4), int(side / 2), int(side / 2));
        // Made after the image, so it lies above it, and it covers the whole tile: a tap anywhere
        // on the tile counts.
        auto* button = new UIClosureButton(tile);
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        button->setGeometry(0, 0, int(side), int(side));
        // Copied because kind refers to an element of a local vector that is gone by the time the
        // tile is tapped.
        const VivrelPersonType type = kind.type;
        button->onTouchUpInside = [self, type](UIClosureButton* tapped) {
            if (self) self->personTypeTapped(tapped, type);
            else tapped->setEnabled(false);
        };
        tile->resize(int(side), int(side));
        personTiles.push_back({kind.type, tile, button, side});
    }
}

// Stores the choice in the session before moving on, so that it is already there when the preview
// is told to continue. Without a session the choice is dropped but the card still advances.
void GuestExperienceReviewOnlyCard::personTypeTapped(UIClosureButton* button, VivrelPersonType personType) {
    button->setEnabled(false);
    if (const auto session = Current::guestSession()) session->vivrelPersonType = personType;
    forwardButtonPressed();
}

// Places everything by hand from the view's current size. It may run at any time after the view is
// loaded, even while viewDidLoad() is still building, so each part is checked before use.
void GuestExperienceReviewOnlyCard::layOut() {
    if (!isViewLoaded()) return;
    QWidget* v = view();
    const int w = v->width();
    const int h = v->height();
    if (topLabel) topLabel->setGeometry(8, isPad() ? 30 : 20, std::max(0, w - 16), topLabel->sizeHint().height());
    if (stackview) {
        const int stackWidth = int(w * 0.75);
        // The stack grows upwards from a fixed lower edge and is capped so that it can't start
        // above the view. With h 600, no inset and a pad, the edge is 566, and a wanted height of
        // 200 puts the top at 366.
        const int bottom = h - ScreenMetrics::safeAreaInsets().bottom() - (isPad() ? 34 : 4);
        const int wanted = stackLayout_ ? stackLayout_->sizeHint().height() : 0;
        const int height = std::min(wanted, std::max(0, bottom));
        stackview->setGeometry((w - stackWidth) / 2, bottom - height, stackWidth, height);
    }
    if (personTileContainer && !personTiles.empty()) {
        // One row (woman, man) 32 apart, or two rows over girl and boy 16 apart.
        const bool grid = personTiles.size() == 4;
        // Four tiles of 120 make a block 256 wide and 256 high (120 + 16 + 120). Two tiles of 200
        // make one 432 wide and 200 high.
        const int gap = grid ? 16 : 32;
        const int s0 = int(personTiles[0].side);
        const int rowWidth = s0 * 2 + gap;
        const int height = grid ? s0 + gap + int(personTiles[2].side) : s0;
        personTileContainer->setGeometry((w - rowWidth) / 2, 0, rowWidth, height);
        for (std::size_t i = 0; i < personTiles.size(); ++i) {
            const int s = int(personTiles[i].side);
            // The right column is aligned to the container's right edge, so it lines up even if
            // the rows had tiles of different sizes.
            const int x = (i % 2 == 0) ? 0 : rowWidth - s;
            const int y = i < 2 ? 0 : s0 + gap;
            if (personTiles[i].tile) personTiles[i].tile->setGeometry(x, y, s, s);
        }
    }
}

// Only listens: after any new layout the event goes on to the base class, whose answer is
// returned.
bool GuestExperienceReviewOnlyCard::eventFilter(QObject* watched, QEvent* event) {
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) layOut();
    // A row shown later (the trimmer is shown once the event loop runs)
    // asks for the stack's height anew.
    if (isViewLoaded() && watched == stackview && event->type() == QEvent::LayoutRequest) layOut();
    return ViewController::eventFilter(watched, event);
}

// Covers a player that exists before the card appears. If there is none yet, the trimmer isn't
// built here.
void GuestExperienceReviewOnlyCard::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (previewVC && previewVC->player) videoPlayerLoaded();
}

void GuestExperienceReviewOnlyCard::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!previewVC) return;
    QPointer<GuestExperienceReviewOnlyCard> self(this);
    // The completion may come after the card is gone, hence the guarded pointer. The tile face has
    // no forwardButton, so there the completion changes nothing.
    previewVC->reloadPreview(nullptr, [self] {
        if (self && self->forwardButton) self->forwardButton->setEnabled(true);
    });
}

void GuestExperienceReviewOnlyCard::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Nothing of the card runs once it has left the screen.
    QObject::disconnect(endOfItem_);
    stopPlaybackCheck();
}

// Adds the trimmer and starts the looping, at most once per card. The flag is set before the
// checks, so a call that finds no suitable movie also uses up the one run.
void GuestExperienceReviewOnlyCard::videoPlayerLoaded() {
    if (videoPlayerLoadedRan) return;
    videoPlayerLoadedRan = true;
    const auto session = Current::guestSession();
    QMediaPlayer* player = previewPlayer();
    if (!session || !player || !stackview || !stackLayout_) return;
    const QUrl source = player->source();
    if (source.isEmpty() || !source.isLocalFile()) return;
    GuestSessionFile::Ptr reviewed;
    // The player knows only a URL, so the session file is found by comparing URLs; the first match
    // wins. A source that isn't an MP4 from this list leaves the card without a trimmer.
    for (const auto& f : session->filesToUpload)
        if (f && f->url == source) {
            reviewed = f;
            break;
        }
    if (!reviewed || reviewed->mimeType != MimeType::mp4) return;
    // Held weakly, so the card doesn't keep the file alive; forwardButtonPressed() has to lock it
    // again.
    file = reviewed;

    // The end of the preview player's own item only.
    QPointer<GuestExperienceReviewOnlyCard> self(this);
    // The connection is kept so that viewWillDisappear() can cut it while the player, which
    // outlives the card's time on screen, goes on.
    endOfItem_ = QObject::connect(player, &QMediaPlayer::mediaStatusChanged, this, [self](QMediaPlayer::MediaStatus status) {
        if (self && status == QMediaPlayer::EndOfMedia) self->playFromTrimStart();
    });

    auto* trimmer = new TrimmerView;
    // Row 0 puts the trimmer above the confirm button, and the layout makes it a child of the
    // stack, which then owns it.
    stackLayout_->insertWidget(0, trimmer);
    trimmer->setFixedHeight(isPad() ? 75 : 40);
    trimmerView = trimmer;
    layOut();
    trimmer->setHandleColor(Qt::white);
    if (trimmer->leftHandleKnob) trimmer->leftHandleKnob->setStyleSheet(QStringLiteral("background: white;"));
    if (trimmer->rightHandleKnob) trimmer->rightHandleKnob->setStyleSheet(QStringLiteral("background: white;"));
    trimmer->setMainColor(brandColor1());
    trimmer->setPositionBarColor(brandColor2());
    trimmer->setAsset(MovieAsset::url(source));
    trimmer->leftConstraint = 0;
    trimmer->rightConstraint = 0;
    trimmer->layoutSubviews();
    // Attached only after the asset and constraints are set, so nothing reported during the set-up
    // can mark the trim as changed.
    trimmerDelegate_ = std::make_shared<TrimmerDelegate>(this);
    trimmer->delegate = trimmerDelegate_;
    addShadow(trimmer, Qt::black, 0.5f, 0, 4, 6, 0);
    restartPlaybackCheck();
}

// Stops any running timer first, so there are never two checks moving the same player. The timer
// runs on the main queue, where the player and widgets may be touched.
void GuestExperienceReviewOnlyCard::restartPlaybackCheck() {
    stopPlaybackCheck();
    auto timer = DispatchTimer::make(platform::DispatchQueue::main());
    QPointer<GuestExperienceReviewOnlyCard> self(this);
    timer->schedule(0.1, true, [self](const std::shared_ptr<DispatchTimer>&) {
        if (self) self->checkPlaybackTime();
    });
    playbackTimeCheckerTimer = timer;
}

// May be called repeatedly. Clearing the pointer after the cancel is what makes
// isCheckingPlayback() report false.
void GuestExperienceReviewOnlyCard::stopPlaybackCheck() {
    if (playbackTimeCheckerTimer) playbackTimeCheckerTimer->cancel();
    playbackTimeCheckerTimer.reset();
}

std::optional<MediaTime> GuestExperienceReviewOnlyCard::trimStart() const {
    return trimmerView ? trimmerView->startTime() : std::nullopt;
}

std::optional<MediaTime> GuestExperienceReviewOnlyCard::trimEnd() const {
    return trimmerView ? trimmerView->endTime() : std::nullopt;
}

// The check is stopped during a drag; otherwise it would move the position bar and might send the
// player back to the start under the guest's finger. trimmerChanged is never cleared again, so
// dragging a handle back to its old place still counts as a change.
void GuestExperienceReviewOnlyCard::trimmerPositionChanged(MediaTime time) {
    trimmerChanged = true;
    stopPlaybackCheck();
    if (QMediaPlayer* player = previewPlayer()) {
        player->pause();
        player->setPosition(milliseconds(time));
    }
}

// The counterpart of trimmerPositionChanged(): playback resumes from the settled place and the
// check that was stopped for the drag starts again.
void GuestExperienceReviewOnlyCard::trimmerPositionSettled(MediaTime time) {
    QMediaPlayer* player = previewPlayer();
    if (!player) return;
    player->setPosition(milliseconds(time));
    player->play();
    restartPlaybackCheck();
}

// Does nothing until both ends of the range are known. With a trim from 2 to 5 seconds, a position
// of 5040 ms is past the end, so the player goes back to 2000 ms. As the check is periodic,
// playback can run slightly over the end before it jumps.
void GuestExperienceReviewOnlyCard::checkPlaybackTime() {
    const auto start = trimStart();
    const auto end = trimEnd();
    QMediaPlayer* player = previewPlayer();
    if (!start || !end || !player) return;
    const MediaTime now = fromMilliseconds(player->position());
    if (trimmerView) trimmerView->seek(now);
    if (now.seconds() >= end->seconds()) {
        player->setPosition(milliseconds(*start));
        if (trimmerView) trimmerView->seek(*start);
    }
}

// Needed when the trim reaches the movie's end: the player may stop there before the periodic
// check sees it. Seeking alone doesn't restart a stopped player, so play() follows unless it is
// already playing without error.
void GuestExperienceReviewOnlyCard::playFromTrimStart() {
    QMediaPlayer* player = previewPlayer();
    const auto start = trimStart();
    if (!player || !trimmerView || !start) return;
    player->setPosition(milliseconds(*start));
    const bool playing = player->playbackState() == QMediaPlayer::PlayingState && player->error() == QMediaPlayer::NoError;
    if (!playing) player->play();
}

// Each way out of forwardButtonPressed() comes through here, directly or once the cut is done.
// With the preview gone it does nothing.
void GuestExperienceReviewOnlyCard::advance() {
    if (previewVC) previewVC->showNextInteraction(GuestExperiencePreviewViewController::Interaction::reviewOnly);
}

// Advances at once when anything needed for a cut is absent, which is the usual case for a photo.
// Otherwise the player is paused and a spinner covers the card until the preview moves on.
void GuestExperienceReviewOnlyCard::forwardButtonPressed() {
    const auto session = Current::guestSession();
    QMediaPlayer* player = previewPlayer();
    const auto start = trimStart();
    const auto end = trimEnd();
    const GuestSessionFile::Ptr reviewed = file.lock();
    if (!trimmerView || !player || !start || !end || !reviewed || !session || !session->mp4Builder) return advance();
    // The cut starts from the variant that fits the session's image filter, while the reviewed
    // file is passed to trimVideo() beside it. Without such a variant there is nothing to cut
    // from.
    const GuestSessionFile::Ptr base = session->variant(reviewed, std::nullopt, std::nullopt, session->imageFilter);
    if (!base) return advance();

    player->pause();
    addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    // Called before the early return because both outcomes must be reported: true when the trim
    // was left alone, false when a new cut follows.
    session->video.resolvePreparedPortraitVideo(!trimmerChanged);
    if (!trimmerChanged) {
        WLog(QStringLiteral("GuestExperienceReviewOnlyCard forwardButtonPressed: no change on trimmer"));
        return advance();
    }
    WLog(QStringLiteral("GuestExperienceReviewOnlyCard forwardButtonPressed: trimmer was changed, editing video. templateFile.id=") +
         reviewed->id + QStringLiteral(" origFile.id=") + base->id);
    platform::TimeRange range;
    range.start = start->seconds();
    // The range takes a length, not an end: a trim from 2 to 5 seconds is start 2, duration 3.
    range.duration = end->seconds() - start->seconds();
    QPointer<GuestExperienceReviewOnlyCard> self(this);
    // The card advances only from the completion, so the next step doesn't begin before the cut
    // reports back. If the card has gone by then, nothing is advanced.
    session->video.trimVideo(base, reviewed, range, session->mp4Builder->audioUrl(), [self] {
        if (self) self->advance();
    });
}

}  // namespace tolva
