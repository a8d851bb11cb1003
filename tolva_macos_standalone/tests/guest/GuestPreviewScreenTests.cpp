// The preview screen: its steps for the listed sessions and events, stepping
// through the cards to the actions or AI-portrait screen, the reload machine
// (one running, one parked, a third refused), the "Reshoot" button, the
// data-collection answers and the sticker trash.
#include "GuestPreviewTestSupport.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/ReshootViewController.h"
#include "guest/GuestPreviewSeams.h"
#include "imaging/LocalAssetSeam.h"
#include "KioskStateRecorder.h"
#include "peripherals/TolvaDeviceManager.h"
#include "model/StickerSet.h"
#include "widgets/ViewFactory.h"
#include "guest/GuestExperienceDataCollectionViewController.h"
#include <QPushButton>
#include "widgets/RectangularCutoutView.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/TrimmerView.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/LayoutCheck.h"

using namespace previewtest;
using Interaction = GuestExperiencePreviewViewController::Interaction;

namespace {

// Each test works on one cached event, which the helpers change in place before show() builds the
// screen. The screen works out its steps when it is constructed, so a helper called afterwards
// would not alter them.
class PreviewScreenTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        Current::setEventId(eventId);
    }
    void TearDown() override {
        // The screen goes first, while the session and window it uses still exist. If a test has
        // already deleted it, the QPointer is null and the delete does nothing.
        delete screen.data();
        LocalAssetSeam::setLocalUrlLookup({});
        StickerSet::cache().clear();
        PreviewTest::TearDown();
    }
    Event& event() { return Event::cache()[eventId]; }
    // The step needs all of this together: the switch, a form to show, and the position after the
    // capture. Changing the position alone is enough to remove it again.
    void withDataCollectionAfterCapture() {
        event().dataCollectionEnabled = true;
        event().dataCollection = DataCollection{};
        event().settings.dataCollectionPosition = EventSettings::DataCollectionPosition::afterCapture;
    }
    // Expects a session that already has its files, because each of them is given a portrait URL
    // here in addition to the two scenes on the template.
    void withScenes(const std::shared_ptr<GuestSession>& s) {
        Template t;
        t.id = "t1";
        t._scenes = {DudidEzorurScene{"scenes/a.png", "scenes/a-thumb.png", std::nullopt},
                     DudidEzorurScene{"scenes/b.png", "scenes/b-thumb.png", std::nullopt}};
        s->sessionTemplate = t;
        for (const auto& f : s->filesToUpload) f->setPortraitUrl(QUrl::fromLocalFile(dir.filePath("portrait.png")));
    }
    // A sticker set of three of which `downloaded` are on disk.
    void withStickers(int downloaded) {
        StickerSet set;
        set.id = "set-1";
        set.storagePaths = {"stickers/a.png", "stickers/b.png", "stickers/c.png"};
        StickerSet::cache()["set-1"] = set;
        event().stickerSetId = "set-1";
        // The lookup answers by position in the set: with `downloaded` at 2, a.png and b.png get a
        // URL and c.png gets nullopt. The number is captured by value because the lookup is called
        // after this method has returned. No file is created under the returned paths.
        LocalAssetSeam::setLocalUrlLookup([downloaded](const QString& path) -> std::optional<QUrl> {
            const int index = path == "stickers/a.png" ? 0 : path == "stickers/b.png" ? 1 : 2;
            if (index >= downloaded) return std::nullopt;
            return QUrl::fromLocalFile("/downloads/" + path);
        });
    }
    // The preview screen on the root, once its first step and the reload
    // that step asks for are done.
    GuestExperiencePreviewViewController* show() {
        auto* vc = putPreviewScreen();
        screen = vc;
        advance(1);
        EXPECT_TRUE(spinAdvancing([vc] { return !vc->reloadingPreview; }));
        advance(0.5);
        return vc;
    }
    // Reads through the fixture's screen pointer, so show() must have run and the screen must
    // still exist.
    CardContainerViewController* container() { return screen->bottomCardContainer(); }
    QString currentCard() { return container()->currentCard ? container()->currentCard->typeName() : QString("none"); }
    // Taps the current card's button (the review card's "Looks good").
    void confirmReview() {
        auto* card = qobject_cast<GuestExperienceReviewOnlyCard*>(container()->currentCard.data());
        ASSERT_TRUE(card);
        ASSERT_TRUE(card->forwardButton);
        ASSERT_TRUE(card->forwardButton->isEnabled());
        card->forwardButton->click();
        advance(1);
    }
    // Takes the first push button found in the current card, so it relies on "Next" coming before
    // any other button there.
    void tapNext() {
        auto buttons = container()->currentCard->view()->findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        buttons.front()->click();
        advance(1);
    }
    // The state the screen should request after its last step. reviewOnlyShown is true as both
    // tests comparing with it have gone through the review card first.
    static GuestState actionsAfterReview() {
        ActionsVCInput input;
        input.reviewOnlyShown = true;
        input.canShowActions = true;
        input.openedInGuestContext = true;
        return GuestState::actions(input);
    }

    // A QPointer because tests delete the screen themselves before opening another; it turns null
    // then, which TearDown depends on.
    QPointer<GuestExperiencePreviewViewController> screen;
};

TEST_F(PreviewScreenTest, StepsFollowTheSessionAndTheEvent) {
    using CT = EventSettings::CaptureType;
    struct Case {
        const char* name;
        CT type;
        // Runs on the new session before the screen is built. It may be empty, which leaves the
        // session without a chosen look.
        std::function<void(const std::shared_ptr<GuestSession>&)> setUp;
        std::vector<Interaction> expected;
    };
    const auto look = [](const std::shared_ptr<GuestSession>& s) { s->imageFilter = ImageFilter::FilterType::filter1; };
    // Read side by side, the cases give the rules. A photo gets the review card when data
    // collection follows or when no other step remains, but goes straight to the looks when those
    // are its only step. Slow motion has the review card in front of the looks as well.
    // FilterType::none counts as a chosen look: the "answered" case, with its form also filled in,
    // is left with the review card alone.
    const Case cases[] = {
        {"slow motion, nothing else", CT::slowmo, look, {Interaction::reviewOnly}},
        {"slow motion with a look to choose", CT::slowmo, {}, {Interaction::reviewOnly, Interaction::filters}},
        {"photo with every option", CT::photo,
         [this](const std::shared_ptr<GuestSession>& s) {
             withDataCollectionAfterCapture();
             withScenes(s);
             withStickers(2);
         },
         {Interaction::reviewOnly, Interaction::dataCollection, Interaction::dudidEzorurion, Interaction::filters, Interaction::stickers}},
        {"photo with a fixed look", CT::photo, look, {Interaction::reviewOnly}},
        {"AI photo never gets scenes, looks or stickers", CT::aiPhoto,
         [this](const std::shared_ptr<GuestSession>& s) {
             withScenes(s);
             withStickers(3);
         },
         {Interaction::reviewOnly}},
        {"answered before the capture", CT::photo,
         [this](const std::shared_ptr<GuestSession>& s) {
             withDataCollectionAfterCapture();
             s->dataCollectionResponse = DataCollectionResponse{};
             s->imageFilter = ImageFilter::FilterType::none;
         },
         {Interaction::reviewOnly}},
        {"data collection before the capture", CT::photo,
         [this](const std::shared_ptr<GuestSession>&) {
             withDataCollectionAfterCapture();
             event().settings.dataCollectionPosition = EventSettings::DataCollectionPosition::beforeCapture;
         },
         {Interaction::filters}},
        {"no sticker downloaded", CT::photo, [this](const std::shared_ptr<GuestSession>&) { withStickers(0); }, {Interaction::filters}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may switch on data collection or a sticker set in the cached event. Replacing the
        // event and clearing the stickers and lookup keeps that from leaking into the next case.
        Event fresh;
        fresh.id = eventId;
        fresh.galleryId = "gallery";
        fresh.tenantId = "tenant";
        Event::cache()[eventId] = fresh;
        StickerSet::cache().clear();
        LocalAssetSeam::setLocalUrlLookup({});
        const auto s = photoSession(1, c.type);
        if (c.setUp) c.setUp(s);
        GuestExperiencePreviewViewController vc(root);
        EXPECT_EQ(vc.interactions, c.expected);
        if (std::find(c.expected.begin(), c.expected.end(), Interaction::stickers) != c.expected.end()) {
            // Two of the set's three stickers resolve to a local URL, and only those are offered,
            // in the order of the set.
            ASSERT_EQ(vc.stickers.size(), 2u);
            EXPECT_EQ(vc.stickers[0].storagePath, "stickers/a.png");
            EXPECT_EQ(vc.stickers[1].localUrl, QUrl::fromLocalFile("/downloads/stickers/b.png"));
        }
    }
    // With no session there is nothing to choose from, and the list falls back to the review card
    // instead of being empty.
    Current::setGuestSession(nullptr);
    GuestExperiencePreviewViewController none(root);
    EXPECT_EQ(none.interactions, std::vector<Interaction>{Interaction::reviewOnly});
    EXPECT_EQ(rawValue(Interaction::dudidEzorurion), "dudidEzorurion");
    EXPECT_EQ(interactionFromRawValue("dataCollection"), Interaction::dataCollection);
    // The raw text is matched with its case, so a capital first letter does not read.
    EXPECT_FALSE(interactionFromRawValue("DataCollection"));
}

TEST_F(PreviewScreenTest, ASlowMotionReviewEndsOnTheActionsScreenWithReviewShown) {
    const auto s = movieSession();
    // A look chosen beforehand takes the filter step away, which leaves the review card as the
    // only step and makes the actions screen come right after it.
    s->imageFilter = ImageFilter::FilterType::filter2;
    std::vector<TolvaState> states;
    // Attached before show() so that the state sent while the screen opens is caught too.
    testing_support::KioskStateRecorder recorder([&](TolvaState state) { states.push_back(state); });
    auto* vc = show();
    EXPECT_EQ(states, std::vector<TolvaState>{TolvaState::showingPreview});
    EXPECT_EQ(currentCard(), "GuestExperienceReviewOnlyCard");
    // The movie shown under the review card plays once, not looping.
    ASSERT_TRUE(vc->player);
    EXPECT_EQ(vc->player->loops(), 1);
    EXPECT_FALSE(vc->videoLooper);
    // The optional tells "set to false" from "not set yet", so this also proves that the layout
    // step has run.
    EXPECT_EQ(vc->bottomConstraintsActive, std::optional<bool>(false));
    // The cut-out frames the media view.
    QWidget* media = viewWithTag(vc->previewView, 100);
    ASSERT_TRUE(media);
    EXPECT_EQ(vc->cutoutViewCutout, media);
    // The cut-out is drawn in the coordinates of the screen's view, so the media view's origin has
    // to be mapped there; its own position is relative to its parent.
    EXPECT_EQ(vc->cutoutView->cutout, QRectF(media->mapTo(vc->view(), QPoint(0, 0)), QSizeF(media->size())));
    EXPECT_TRUE(vc->cutoutView->isVisible());
    confirmReview();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], actionsAfterReview());
    EXPECT_EQ(platform::ui::alpha(vc->backButton), 0.0);
}

TEST_F(PreviewScreenTest, AnAIPortraitEndsOnTheAIScreen) {
    photoSession(1, EventSettings::CaptureType::aiPhoto);
    auto* vc = show();
    // The argument names the step that has just ended, not the one to show. The review is the only
    // step of an AI photo, so ending it leaves the list.
    vc->showNextInteraction(Interaction::reviewOnly);
    advance(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], GuestState::vivrel());
}

TEST_F(PreviewScreenTest, TheReviewCardIsPoppedBeforeTheNextCardAndOtherCardsStack) {
    const auto s = photoSession(1);
    withStickers(1);
    withDataCollectionAfterCapture();
    auto* vc = show();
    // One downloaded sticker is enough for the sticker step. The order checked here is the one the
    // rest of the test walks through.
    ASSERT_EQ(vc->interactions, (std::vector<Interaction>{Interaction::reviewOnly, Interaction::dataCollection,
                                                          Interaction::filters, Interaction::stickers}));
    confirmReview();
    // The form is presented over the screen, the review card popped.
    auto* form = qobject_cast<GuestExperienceDataCollectionViewController*>(vc->presentedViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->modalPresentationStyle, platform::ui::PresentationStyle::overCurrentContext);
    EXPECT_TRUE(form->modalInPresentation);
    EXPECT_EQ(form->delegate(), static_cast<GuestExperienceDataCollectionDelegate*>(vc));
    EXPECT_EQ(currentCard(), "none");
    EXPECT_EQ(vc->bottomConstraintsActive, std::optional<bool>(false));

    // A cancel asks the root for a fresh preview screen; an answer is stored
    // and moves on.
    vc->dataCollectionCancelled();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), GuestState::preview());
    vc->dismiss(false);
    advance(1);
    vc->dataCollectionCompleted(DataCollectionResponse{});
    advance(1);
    EXPECT_TRUE(s->dataCollectionResponse.has_value());
    EXPECT_EQ(currentCard(), "GuestExperienceFilterCard");
    // The filter card has nothing behind it because the review card was popped, not covered. The
    // sticker card further down does keep the filter card behind it.
    EXPECT_FALSE(container()->behindCard);
    EXPECT_EQ(vc->bottomConstraintsActive, std::optional<bool>(true));
    // With the card up, its 335 pixels are cut from the bottom and the preview keeps 40 more free.
    // In a view 1000 high the preview would end at 625 and the cut-out at 665.
    EXPECT_EQ(vc->previewFrame().bottom() + 1, vc->view()->height() - 40 - 335);
    EXPECT_EQ(vc->cutoutFrame().bottom() + 1, vc->view()->height() - 335);

    // The look card's "Next" ends its step; the sticker card stacks over it.
    tapNext();
    EXPECT_EQ(currentCard(), "GuestExperienceStickerSelectionCard");
    ASSERT_TRUE(container()->behindCard);
    EXPECT_EQ(container()->behindCard->typeName(), "GuestExperienceFilterCard");

    // The trash: shown by an active sticker, hidden again when the sticker card hides.
    vc->showStickerTrash();
    EXPECT_EQ(platform::ui::alpha(vc->stickerTrashButtonContainer), 1.0);
    vc->cardContainerWillHide(container()->currentCard);
    EXPECT_EQ(platform::ui::alpha(vc->stickerTrashButtonContainer), 0.0);

    // Counted from here because the cancel above has already left a request in the list; ending
    // the last step must add exactly one.
    const std::size_t before = requests.size();
    tapNext();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(), actionsAfterReview());
}

TEST_F(PreviewScreenTest, OneReloadRunsOneWaitsAndAThirdIsRefused) {
    photoSession(1);
    auto* vc = show();
    // The completions write to this list by reference, so the test has to wait for all three
    // before the list goes out of scope.
    std::vector<int> done;
    const qint64 mark = recordtest::startLogCapture();
    vc->reloadPreview(nullptr, [&] { done.push_back(1); });
    vc->reloadPreview(nullptr, [&] { done.push_back(2); });
    EXPECT_TRUE(vc->reloadingPreview);
    EXPECT_TRUE(vc->latestWaitingReloadRequest.has_value());
    // The refused call still runs its completion, and does so before returning. A caller waiting
    // on it, for example to take down a spinner, is not left hanging.
    vc->reloadPreview(nullptr, [&] { done.push_back(3); });
    EXPECT_EQ(done, std::vector<int>{3});
    ASSERT_TRUE(spinAdvancing([&] { return done.size() == 3; }));
    // The waiting request shares the running one's result: one load only.
    EXPECT_EQ(done, (std::vector<int>{3, 2, 1}));
    const QString log = recordtest::logSince(mark);
    EXPECT_EQ(log.count("GuestExperiencePreviewVC: ERROR, too many concurrent reloadPreview()"), 1);
    EXPECT_EQ(log.count("PreviewLoader loadPreview(), previewView exists=true"), 1);
    EXPECT_FALSE(vc->reloadingPreview);
    EXPECT_FALSE(vc->latestWaitingReloadRequest.has_value());
    // No spinner is left behind, the waiting and the refused ones' included.
    EXPECT_TRUE(vc->view()->findChildren<SpinnerView*>().isEmpty());
    EXPECT_EQ(platform::ui::alpha(viewWithTag(vc->previewView, 100)), 1.0);
}

TEST_F(PreviewScreenTest, ChoosingASceneBlocksTouchesUntilTheNewPreviewIsShown) {
    photoSession(1);
    auto* vc = show();
    bool completed = false;
    // Passing no scene is a valid choice and still reloads the preview. The view is disabled
    // before the call returns, so a second tap cannot get in while the first is at work.
    vc->didSelectScene(std::nullopt, [&] { completed = true; });
    EXPECT_FALSE(vc->view()->isEnabled());
    EXPECT_TRUE(vc->progressView);
    ASSERT_TRUE(spinAdvancing([&] { return completed; }));
    EXPECT_TRUE(vc->view()->isEnabled());
    EXPECT_TRUE(viewWithTag(vc->previewView, 100));

    // Without a session the choice only completes; a look does nothing.
    Current::setGuestSession(nullptr);
    bool sceneDone = false;
    bool lookDone = false;
    vc->didSelectScene(std::nullopt, [&] { sceneDone = true; });
    vc->didSelectFilter(ImageFilter::FilterType::filter1, [&] { lookDone = true; });
    EXPECT_TRUE(sceneDone);
    EXPECT_FALSE(lookDone);
    // With no session to carry on, moving to the next step goes back to the start screen with the
    // card closed instead of to the actions.
    vc->showNextInteraction(std::nullopt);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), GuestState::start(GuestHomeState::cardClosed));
}

TEST_F(PreviewScreenTest, ReshootRestartsOrOffersTheChooser) {
    // One photo: its files go, the camera is prepared, the home screen reshoots.
    auto s = photoSession(1);
    QStringList prepared;
    // Replaces the camera preparation with a recorder, so the test sees which capture type was
    // asked for without touching a camera.
    GuestPreviewSeams::shared().prepForCaptureType = [&](const QString& type) { prepared << type; };
    auto* vc = show();
    EXPECT_EQ(vc->reshootButton->text(), "Reshoot");
    vc->reshootButton->click();
    EXPECT_TRUE(s->filesToUpload.empty());
    EXPECT_EQ(prepared, QStringList{"photo"});
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), GuestState::start(GuestHomeState::reshoot));
    // The old screen is deleted before the next session is made, and time is advanced so that its
    // pending work runs out before another screen goes on the root.
    delete screen.data();
    advance(1);

    // Two photos: "Reshoot..." opens the chooser.
    s = photoSession(2);
    vc = show();
    EXPECT_EQ(vc->reshootButton->text(), "Reshoot...");
    // Opening the chooser must decide nothing by itself: both files stay in the session and the
    // root receives no request.
    const std::size_t asked = requests.size();
    vc->reshootButton->click();
    EXPECT_TRUE(qobject_cast<ReshootViewController*>(vc->presentedViewController()));
    EXPECT_EQ(s->filesToUpload.size(), 2u);
    EXPECT_EQ(requests.size(), asked);
    vc->dismiss(false);
    advance(1);
    delete screen.data();
    advance(1);

    // A session of the camera's own shutter is aborted.
    s = photoSession(1);
    // This flag outweighs the photo count. The session has one photo, as in the first part, but it
    // ends in the done state and the home screen returns with its card closed, not in reshoot
    // mode.
    s->createdByCamera = true;
    vc = show();
    vc->reshootPressed();
    EXPECT_EQ(s->currentState(), GuestSession::State::done);
    EXPECT_EQ(requests.back(), GuestState::start(GuestHomeState::cardClosed));
}

TEST_F(PreviewScreenTest, AStepThatCannotBeShownIsPassedOverWithItsErrorLine) {
    const auto s = photoSession(1);
    withScenes(s);
    auto* vc = show();
    ASSERT_EQ(vc->interactions, (std::vector<Interaction>{Interaction::dudidEzorurion, Interaction::filters}));
    EXPECT_EQ(currentCard(), "GuestExperienceDudidEzorurionCard");
    // The template went: the scene step cannot be shown again.
    s->sessionTemplate.reset();
    const qint64 mark = recordtest::startLogCapture();
    // nullopt says that no step has ended, so the walk starts at the top of the list. It meets the
    // scene step, logs the error and goes on to the filters by itself; stopping there would strand
    // the guest.
    vc->showNextInteraction(std::nullopt);
    advance(1);
    EXPECT_TRUE(recordtest::logSince(mark).contains(
        "interactionCompleted: must have set guestSession.template before trying to show scenes"));
    EXPECT_EQ(currentCard(), "GuestExperienceFilterCard");
    // A step that is not in the list changes nothing.
    const std::size_t asked = requests.size();
    // Stickers were not set up for this event, so there is no position in the list to go on from.
    // The call logs and leaves both the card and the requests alone.
    vc->showNextInteraction(Interaction::stickers);
    EXPECT_TRUE(recordtest::logSince(mark).contains("This interaction isn't in the list of things that are possible: stickers"));
    EXPECT_EQ(requests.size(), asked);
    EXPECT_EQ(currentCard(), "GuestExperienceFilterCard");
}

// Stands in for a placed sticker and records what it is told. It starts with panning on and its
// border shown, the opposite of what deactivating leaves, so the later checks cannot pass without
// the calls having been made.
struct FakeSticker : QWidget, PlacedSticker {
    using QWidget::QWidget;
    bool active = false;
    bool pan = true;
    bool borderHidden = false;
    bool isActive() const override { return active; }
    void setActive(bool a) override { active = a; }
    void setPanEnabled(bool e) override { pan = e; }
    void setBorderHidden(bool h) override { borderHidden = h; }
};

TEST_F(PreviewScreenTest, ATapDeactivatesStickersAndTheTrashDeletesTheActiveOne) {
    photoSession(1);
    auto* vc = show();
    auto* a = new FakeSticker(vc->previewView);
    auto* b = new FakeSticker(vc->previewView);
    // Watches the widget from outside the screen's list, because leaving the list and being
    // destroyed happen at different times.
    QPointer<QWidget> gone(b);
    b->active = true;
    vc->stickerViews = {a, b};
    vc->showStickerTrash();
    vc->deleteActiveSticker();
    // The list shrinks before the call returns, while the widget may live a little longer; the
    // test therefore spins further down until the pointer turns null.
    EXPECT_EQ(vc->stickerViews.size(), 1u);
    advance(0.5);
    EXPECT_EQ(platform::ui::alpha(vc->stickerTrashButtonContainer), 0.0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !gone; }));
    a->active = true;
    vc->showStickerTrash();
    // A tap beside the stickers has to undo all three things that make one active: the flag, the
    // panning and the visible border. The trash then fades, which is why alpha is read only after
    // the clock has moved.
    vc->previewViewTapped();
    EXPECT_FALSE(a->active);
    EXPECT_FALSE(a->pan);
    EXPECT_TRUE(a->borderHidden);
    advance(0.5);
    EXPECT_EQ(platform::ui::alpha(vc->stickerTrashButtonContainer), 0.0);
    // The trash sits above the bottom card and its underhang.
    const QRect trash = vc->trashFrame();
    EXPECT_EQ(trash.size(), QSize(76, 76));
    EXPECT_EQ(trash.left(), 20);
}

}  // namespace

TEST_F(PreviewScreenTest, TheSlowMotionReviewFitsEveryKioskSize) {
    for (const QSize size : layoutcheck::kioskSizes()) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        // One test covers all sizes, so the fixture is taken down and set up by hand for each.
        // Teardown comes first because the framework has already run SetUp once, and ending on
        // SetUp leaves a matching state for its final TearDown.
        TearDown();
        SetUp();
        // Window and root view get their size before the screen is made, so its first layout is
        // already done at the size under test.
        window.resize(size);
        root->view()->setGeometry(QRect(QPoint(0, 0), size));
        movieSession();
        auto* vc = show();
        ASSERT_EQ(currentCard(), "GuestExperienceReviewOnlyCard");
        // The trimmer stands above "Looks good".
        EXPECT_TRUE(qobject_cast<GuestExperienceReviewOnlyCard*>(container()->currentCard.data())->trimmerView);
        // At the height of the review button's pulse.
        advance(1);
        EXPECT_EQ(vc->view()->size(), size);
        EXPECT_TRUE(layoutcheck::fitsWindow(&window));
    }
}
