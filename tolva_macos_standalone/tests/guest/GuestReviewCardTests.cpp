// The review card: the confirm button of a still, the trimmer of a movie
// played by a real player (FFmpeg backend) looping the trimmed range under
// the test clock, the trim confirmed into a shorter movie, the playback
// check stopping with the card, and the person tiles of an AI portrait.
#include "tests/backend/BackendTestSupport.h"
#include "GuestPreviewTestSupport.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "imaging/VivrelPersonType.h"
#include "widgets/ViewFactory.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/CloudApp.h"
#include "platform/media/MovieInfo.h"
#include "services/Reachability.h"
#include "tests/model/RecordTestSupport.h"
#include "video/MP4Builder.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/TrimmerView.h"

#include <QMediaPlayer>

using namespace previewtest;
using Interaction = GuestExperiencePreviewViewController::Interaction;

namespace {

// Runs the review card on the real preview screen, with a real media player beside a manual clock.
// Playback, loading and worker threads move in real time and are waited for with spinUntil, while
// slides and the playback check move only when the clock is advanced, and spinAdvancing serves
// waits that need both. showCard brings up the screen and fills the screen and player members that
// the helpers and the movie tests use. The AI portrait tests build the card alone, without a
// screen around it.
class ReviewCardTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        Current::setEventId(eventId);
    }
    // The screen goes before the base class clears what it was built on. It is held by a QPointer,
    // so a test that never made one, or whose screen is already gone, deletes null, which does
    // nothing.
    void TearDown() override {
        delete screen.data();
        PreviewTest::TearDown();
    }
    // The preview screen on the root with its review card, once the reload
    // that the card asks for is done.
    GuestExperienceReviewOnlyCard* showCard() {
        auto* vc = putPreviewScreen();
        screen = vc;
        advance(1);
        // The reload and the player both have to be there before the player is read below, as its
        // pointer would otherwise be null.
        EXPECT_TRUE(spinAdvancing([vc] { return !vc->reloadingPreview && vc->player; }));
        advance(0.5);
        player = vc->player.get();
        // The cast gives null when another card is on top, so callers assert the result before
        // using it.
        return qobject_cast<GuestExperienceReviewOnlyCard*>(vc->bottomCardContainer()->currentCard.data());
    }
    // Waits until the real player shows the given time.
    bool playerAt(double seconds) {
        // The player counts in milliseconds and seeks in real time. For 1.5 seconds, positions
        // from 1461 to 1539 are accepted, for at most 20 seconds of waiting.
        return testsupport::spinUntil([&] { return player && std::abs(player->position() - seconds * 1000) < 40; }, 20000);
    }
    bool playerReady() {
        // Later states such as buffered also compare as at least LoadedMedia. A known duration is
        // required too, since trim times are worked out against the movie's length.
        return testsupport::spinUntil([&] { return player && player->mediaStatus() >= QMediaPlayer::LoadedMedia && player->duration() > 0; }, 20000);
    }
    // Drags a handle by dx points.
    static void drag(TrimmerView* t, HandlerView* handle, double dx) {
        // The distance counts from where the drag began and not from the last event, so the
        // changed and ended calls pass the same value and the handle moves by dx once.
        t->handlePan(handle, TrimmerView::PanState::began, 0);
        t->handlePan(handle, TrimmerView::PanState::changed, dx);
        t->handlePan(handle, TrimmerView::PanState::ended, dx);
    }
    bool movedOnToTheLooks() {
        // The card after this one is recognised by its type name. The long limit leaves room for
        // the movie work that some tests wait for.
        return spinAdvancing([&] {
            auto* c = screen->bottomCardContainer();
            return c->currentCard && c->currentCard->typeName() == "GuestExperienceFilterCard";
        }, 60000);
    }

    // Both can be deleted by the flow while a test still holds them, so they are QPointers that
    // turn null and do not dangle.
    QPointer<GuestExperiencePreviewViewController> screen;
    QPointer<QMediaPlayer> player;
};

TEST_F(ReviewCardTest, AStillGetsOnlyTheConfirmButtonEnabledOnceThePreviewIsShown) {
    const auto s = photoSession(1);
    s->imageFilter = ImageFilter::FilterType::filter1;
    auto* vc = putPreviewScreen();
    screen = vc;
    // The card is pushed as the screen appears; it appears itself only at
    // the end of its slide, and its button waits for the reload it asks for.
    auto* card = qobject_cast<GuestExperienceReviewOnlyCard*>(vc->bottomCardContainer()->currentCard.data());
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->hasNoKeyboardMovement());
    ASSERT_TRUE(card->forwardButton);
    EXPECT_EQ(card->forwardButton->text(), "Looks good");
    // The reload has not finished yet, so a confirmation at this point would accept a picture that
    // the guest has not seen.
    EXPECT_FALSE(card->forwardButton->isEnabled());
    ASSERT_TRUE(spinAdvancing([&] { return card->forwardButton->isEnabled(); }));
    EXPECT_FALSE(vc->reloadingPreview);
    // A still has nothing to trim, so no trimmer may be made even though the card is the same
    // class as for a movie.
    EXPECT_FALSE(card->trimmerView);
    const qint64 mark = recordtest::startLogCapture();
    card->forwardButton->click();
    // The click may remove the button or only disable it. Either result prevents a second
    // confirmation, and the null check keeps the test from reading a button that is gone.
    EXPECT_FALSE(card->forwardButton && card->forwardButton->isEnabled());
    // The messages about the trimmer belong to movies, so confirming a still must log none under
    // the card's name.
    EXPECT_FALSE(recordtest::logSince(mark).contains("GuestExperienceReviewOnlyCard"));
    advance(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind(), GuestState::Kind::actions);
    // The request carries a note that the review was shown, which the receiver of the actions
    // state can read from its input.
    EXPECT_TRUE(requests[0].actionsInput().reviewOnlyShown);
}

TEST_F(ReviewCardTest, AMovieLoopsInsideTheTrimmedRangeAndTheCheckStopsWithTheCard) {
    movieSession();
    QPointer<GuestExperienceReviewOnlyCard> card = showCard();
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->trimmerView);
    EXPECT_TRUE(card->videoPlayerLoadedRan);
    EXPECT_TRUE(card->isCheckingPlayback());
    ASSERT_TRUE(playerReady());
    // Both ends must have values before they are read. With no handle moved, they span the whole
    // movie of about 4 seconds.
    ASSERT_TRUE(card->trimStart() && card->trimEnd());
    EXPECT_NEAR(card->trimStart()->seconds(), 0, 0.01);
    EXPECT_NEAR(card->trimEnd()->seconds(), 4, 0.05);
    // A second call does nothing.
    QPointer<TrimmerView> trimmer = card->trimmerView;
    card->videoPlayerLoaded();
    // Comparing the pointers shows that the first trimmer was kept and not replaced by an equal
    // one.
    EXPECT_EQ(card->trimmerView, trimmer);

    // Moving the right handle: paused at its time, no check while dragging.
    TrimmerView* t = card->trimmerView;
    const double strip = t->stripWidth();
    // The strip has no width until it is laid out, and a drag by a quarter of zero would move
    // nothing.
    ASSERT_GT(strip, 0);
    t->handlePan(t->rightHandleView, TrimmerView::PanState::began, 0);
    t->handlePan(t->rightHandleView, TrimmerView::PanState::changed, -strip / 4);
    EXPECT_TRUE(card->trimmerChanged);
    // A check running during the drag could seek the player away from the frame that the handle
    // points at.
    EXPECT_FALSE(card->isCheckingPlayback());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState);
    const double end = card->trimEnd()->seconds();
    // A quarter of the strip stands for a quarter of the 4 seconds, so the right end moves from 4
    // to 3.
    EXPECT_NEAR(end, 3, 0.1);
    t->handlePan(t->rightHandleView, TrimmerView::PanState::ended, -strip / 4);
    EXPECT_TRUE(card->isCheckingPlayback());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);

    // At the trim end the next check goes back to the trim start.
    player->pause();
    // The player is paused and put 20 ms past the trim end, so only the check can move it from
    // there. Advancing the clock lets that check run.
    player->setPosition(qint64(end * 1000) + 20);
    advance(0.1);
    EXPECT_TRUE(playerAt(card->trimStart()->seconds()));

    // Only the preview player's own end sends it back to the trim start.
    player->setPosition(1500);
    QMediaPlayer other;
    // The signal is emitted by hand from a player that the card does not own. Staying at 1.5
    // seconds shows that this player's end is ignored.
    emit other.mediaStatusChanged(QMediaPlayer::EndOfMedia);
    EXPECT_TRUE(playerAt(1.5));
    emit player->mediaStatusChanged(QMediaPlayer::EndOfMedia);
    // The left handle was never moved, so the trim start is still 0.
    EXPECT_TRUE(playerAt(0));
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    player->pause();

    // Once the card has gone, nothing moves the player any more.
    screen->bottomCardContainer()->popCard();
    advance(1);
    // The card may already be deleted or may still exist with its check stopped, and both are
    // right.
    EXPECT_TRUE(!card || !card->isCheckingPlayback());
    // 3.9 seconds lies beyond the trim end of about 3, so a check still running would send the
    // player back to 0 within the half second.
    player->setPosition(3900);
    advance(0.5);
    EXPECT_TRUE(playerAt(3.9));
}

TEST_F(ReviewCardTest, ConfirmingWithoutMovieBuilderNeverEdits) {
    movieSession();
    auto* card = showCard();
    ASSERT_TRUE(card && card->trimmerView);
    ASSERT_TRUE(playerReady());
    // The trim is really changed here, so it is the missing builder, not an untouched trimmer,
    // that keeps the card from editing.
    drag(card->trimmerView, card->trimmerView->leftHandleView, card->trimmerView->stripWidth() / 4);
    EXPECT_TRUE(card->trimmerChanged);
    const qint64 mark = recordtest::startLogCapture();
    card->forwardButton->click();
    EXPECT_FALSE(recordtest::logSince(mark).contains("GuestExperienceReviewOnlyCard"));
    // A spinner would mean that the card is waiting for an edit. Without one the flow goes
    // straight on.
    EXPECT_TRUE(card->view()->findChildren<SpinnerView*>().isEmpty());
    EXPECT_TRUE(movedOnToTheLooks());
}

TEST_F(ReviewCardTest, AnUnchangedTrimAllowsThePreparedPortraitMovie) {
    const auto s = movieSession();
    // The builder has to be set before the card is confirmed, as its presence decides whether the
    // trimmer's state is looked at.
    s->mp4Builder = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, false, 4.0, false, std::nullopt, std::nullopt);
    auto* card = showCard();
    ASSERT_TRUE(card && card->trimmerView);
    const qint64 mark = recordtest::startLogCapture();
    card->forwardButton->click();
    EXPECT_FALSE(card->view()->findChildren<SpinnerView*>().isEmpty());
    EXPECT_TRUE(recordtest::logSince(mark).contains("GuestExperienceReviewOnlyCard forwardButtonPressed: no change on trimmer"));
    EXPECT_TRUE(movedOnToTheLooks());
    EXPECT_TRUE(testsupport::spinUntil([&] {
        // The session guards this field with its semaphore because other threads use it. The value
        // is copied out and the semaphore released before the comparison, so a waiting worker is
        // not held up.
        s->semaphore.wait();
        const auto allowed = s->_preparedPortraitVideoCanBeUsed;
        s->semaphore.signal();
        // The field is optional, and "not decided yet" differs from false. Only an explicit true
        // ends the wait.
        return allowed == std::optional<bool>(true);
    }));
}

TEST_F(ReviewCardTest, AChangedTrimCutsTheMovieToTheRangeBeforeMovingOn) {
    const auto s = movieSession();
    s->mp4Builder = MP4Builder::make(MP4Builder::Preset::mp4At960, std::nullopt, false, 4.0, false, std::nullopt, std::nullopt);
    s->mp4Builder->addAudio = false;
    auto* card = showCard();
    ASSERT_TRUE(card && card->trimmerView);
    ASSERT_TRUE(playerReady());
    TrimmerView* t = card->trimmerView;
    // Each handle moves inwards by a quarter of the strip, so a range of 0 to 4 becomes about 1 to
    // 3 and the wanted length is about 2 seconds.
    drag(t, t->leftHandleView, t->stripWidth() / 4);
    drag(t, t->rightHandleView, -t->stripWidth() / 4);
    ASSERT_NEAR(card->trimStart()->seconds(), 1.0, 0.1);
    ASSERT_NEAR(card->trimEnd()->seconds(), 3.0, 0.1);
    // Worked out before the click, because the card that holds the trim times does not survive the
    // move to the next card.
    const double wanted = card->trimEnd()->seconds() - card->trimStart()->seconds();
    const auto file = s->filesToUpload.back();
    const qint64 mark = recordtest::startLogCapture();
    card->forwardButton->click();
    // Both ids are the same here because the session has a single file, which serves as template
    // and original alike.
    EXPECT_TRUE(recordtest::logSince(mark).contains(
        "GuestExperienceReviewOnlyCard forwardButtonPressed: trimmer was changed, editing video. templateFile.id=" + file->id +
        " origFile.id=" + file->id));
    EXPECT_FALSE(card->view()->findChildren<SpinnerView*>().isEmpty());
    // The flow moves on only once the session has cut the movie.
    ASSERT_TRUE(movedOnToTheLooks());
    // The file is probed only after the flow has moved on, since before that the cut might be
    // unfinished. The tolerance of 0.2 seconds allows for cutting at whole frames.
    const auto info = platform::MovieInfo::probe(file->url.toLocalFile());
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, wanted, 0.2);
}

TEST_F(ReviewCardTest, AnAIPortraitOffersPersonTilesAndStoresTheChoice) {
    struct Case {
        bool children;
        bool pad;
        std::vector<VivrelPersonType> tiles;
        double side;
    };
    // The large tile of 200 is used only on the pad with two tiles. Four tiles on the pad shrink
    // to 120, the size that the phone uses.
    const Case cases[] = {
        {false, true, {VivrelPersonType::woman, VivrelPersonType::man}, 200},
        {false, false, {VivrelPersonType::woman, VivrelPersonType::man}, 120},
        {true, true, {VivrelPersonType::woman, VivrelPersonType::man, VivrelPersonType::girl, VivrelPersonType::boy}, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children ? "with children" : c.pad ? "pad" : "phone");
        ScreenMetrics::overrideIdiom(c.pad ? platform::ui::Idiom::pad : platform::ui::Idiom::phone);
        // The setting must be in the cache before the card is built, because the tiles are made
        // from it at construction.
        Event::cache()[eventId].settings.aiPhotoChildlike = c.children;
        const auto s = photoSession(1, EventSettings::CaptureType::aiPhoto);
        GuestExperienceReviewOnlyCard card(nullptr, nullptr);
        card.view()->resize(800, 400);
        EXPECT_FALSE(card.forwardButton);
        ASSERT_EQ(card.personTiles.size(), c.tiles.size());
        for (std::size_t i = 0; i < c.tiles.size(); ++i) {
            EXPECT_EQ(card.personTiles[i].personType, c.tiles[i]);
            EXPECT_EQ(card.personTiles[i].tile->size(), QSize(int(c.side), int(c.side)));
        }
        const QRect woman = card.personTiles[0].tile->geometry();
        const QRect man = card.personTiles[1].tile->geometry();
        // The right edge of a QRect is inclusive, so the free space between two tiles is the
        // difference less 1. It is 16 with four tiles and 32 with two.
        EXPECT_EQ(man.left() - woman.right() - 1, c.children ? 16 : 32);
        EXPECT_EQ(woman.top(), man.top());
        if (c.children) {
            const QRect girl = card.personTiles[2].tile->geometry();
            // The tiles with children form a grid of two columns: index 2 lies under index 0, with
            // the same gap of 16 down as across.
            EXPECT_EQ(girl.top() - woman.bottom() - 1, 16);
            EXPECT_EQ(girl.left(), woman.left());
            // The girl tile stores its type and moves on; the others stay enabled.
            card.personTiles[2].button->click();
            EXPECT_EQ(s->vivrelPersonType, std::optional<VivrelPersonType>(VivrelPersonType::girl));
            EXPECT_FALSE(card.personTiles[2].button->isEnabled());
            EXPECT_TRUE(card.personTiles[0].button->isEnabled());
            EXPECT_TRUE(card.personTiles[3].button->isEnabled());
        }
    }
}

TEST_F(ReviewCardTest, AnAIPortraitCardAsksTheAIBackendToWarmUp) {
    // The shared event-backend client, signed in and online, aimed at a
    // loopback server that records what reaches it.
    backendtest::RecordingServer server;
    auto& client = APITolvaEvents::shared();
    client.setEnvironment([] { return GoogleEnvSwitcher::Env::production; });
    // The client is a shared object, so its environment and addresses are set before anything here
    // can send a request.
    client.setBaseAddresses(GoogleEnvSwitcher::Env::production, {server.base(), server.base()});
    auto auth = platform::cloud::Auth::auth(platform::cloud::CloudApp::instance());
    // The callback holds the flag through a shared pointer, so an answer that comes after the test
    // has given up still writes to live memory.
    auto signedUp = std::make_shared<bool>(false);
    auth->createUser("guest-flow@example.com", "pw-123456",
                     [signedUp](const std::optional<platform::cloud::Auth::User>&, const std::optional<platform::Error>&) { *signedUp = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return *signedUp; }, 60000));
    Reachability::shared().notifyOfNewStateAndSet(true);

    photoSession(1, EventSettings::CaptureType::aiPhoto);
    GuestExperienceReviewOnlyCard card(nullptr, nullptr);
    // Nothing is shown or clicked. Asking for the view builds it, and the warm-up request must
    // follow from that.
    card.view();
    const auto warmedUp = [&] {
        // Other requests may reach the same server, so the whole record is searched instead of
        // only the first entry.
        for (const auto& r : server.recorded())
            if (r.method == "GET" && r.path == "/ai-portrait-v1" && r.query == "warmup=true") return true;
        return false;
    };
    EXPECT_TRUE(testsupport::spinUntil(warmedUp, 20000));
    // The auth object is shared with later tests, which would otherwise start signed in.
    auth->signOut();
}

}  // namespace
