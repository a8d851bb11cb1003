// The preview screen: its steps for the listed sessions and events, stepping
// through the cards to the actions or AI-portrait screen, the reload machine
// (one running, one parked, a third refused), the "Reshoot" button, the
// data-collection answers, the sticker trash and the pending-uploads line.
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionProgress.h"
#include "GuestPreviewTestSupport.h"
#include "app/Reachability.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/ReshootViewController.h"
#include "imaging/LocalAssetSeam.h"
#include "model/StickerSet.h"
#include "operator/ViewFactory.h"
#include "ui/PlaceholderViewController.h"
#include "widgets/RectangularCutoutView.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "tests/RecordTestSupport.h"

using namespace previewtest;
using Interaction = GuestExperiencePreviewViewController::Interaction;
using Kind = GuestRootRequest::Kind;

namespace {

// Fixture that swaps the preview loader for a fake, so a test can count loads, see their flags and
// decide when each one finishes. A test sets up the session and event first, then calls show(),
// because the screen's steps can already be read right after its construction.
class PreviewScreenTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        Current::setEventId(eventId);
        // The fake notes its arguments at once but calls `completion` later: through the main
        // queue, which advance() steps, or by hand from `pending` when `holdLoads` is set.
        GuestPreviewSeams::shared().loadSessionPreview = [this](const std::shared_ptr<GuestSession>&, QWidget* area, bool withTakeMore,
                                                                bool loop, bool fullsize, PreviewCompletion completion) {
            ++loads;
            lastLoop = loop;
            lastFullsize = fullsize;
            EXPECT_FALSE(withTakeMore);
            // The area can be destroyed between the request and its finish. The guarded pointer
            // then turns null and the completion gets null content instead of a widget built on a
            // dead parent.
            QPointer<QWidget> into(area);
            auto finish = [into, completion] {
                QWidget* content = nullptr;
                if (into) {
                    content = new QWidget(into);
                    setViewTag(content, 100);
                    // A fixed place and size inside the area; the cutout check in the slow motion
                    // test derives its expected rectangle from these numbers.
                    content->setGeometry(10, 10, 100, 80);
                }
                completion(content, nullptr, nullptr);
            };
            // Held loads stay in `pending` in the order asked, and nothing runs them but the test.
            // This is what makes the states during a load observable.
            if (holdLoads) pending.push_back(finish);
            else platform::DispatchQueue::main()->async(finish);
        };
    }
    void TearDown() override {
        // The screen goes first, while the session, the seams and the root it uses are still
        // there. If the test already deleted it, the pointer is null and the delete does nothing.
        delete screen.data();
        // The lookup and the sticker cache are static, so what withStickers() put there would
        // otherwise reach the next test.
        LocalAssetSeam::setLocalUrlLookup({});
        StickerSet::cache().clear();
        PreviewTest::TearDown();
    }
    // A reference into the cache, so the edits of the helpers below are seen by code that looks
    // the event up by its id.
    Event& event() { return Event::cache()[eventId]; }
    // Sets all three things together: collection enabled, a form present (an empty one) and its
    // place after the capture.
    void withDataCollectionAfterCapture() {
        event().dataCollectionEnabled = true;
        event().dataCollection = DataCollection{};
        event().settings.dataCollectionPosition = EventSettings::DataCollectionPosition::afterCapture;
    }
    // Call it after photoSession(): the portrait URL is put on the files already in
    // `filesToUpload`, so a session without files would get scenes but no portraits.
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
        // The index follows the order of `storagePaths`, and a path other than the first two
        // counts as 2. With `downloaded` at 2, a.png (0) and b.png (1) get a URL while c.png (2 >=
        // 2) gets none; with 0 none does.
        LocalAssetSeam::setLocalUrlLookup([downloaded](const QString& path) -> std::optional<QUrl> {
            const int index = path == "stickers/a.png" ? 0 : path == "stickers/b.png" ? 1 : 2;
            if (index >= downloaded) return std::nullopt;
            return QUrl::fromLocalFile("/downloads/" + path);
        });
    }
    // Makes the screen as a child of `root`, sized to it, and steps the clock one second so that
    // the appearance and the first load are over on return. With `holdLoads` set beforehand that
    // load would stay open. `screen` tracks just the latest one.
    GuestExperiencePreviewViewController* show() {
        auto* vc = new GuestExperiencePreviewViewController(&root);
        screen = vc;
        root.addChild(vc);
        vc->view()->setGeometry(root.view()->rect());
        vc->view()->show();
        advance(1);
        return vc;
    }
    CardContainerViewController* container() { return screen->bottomCardContainer(); }
    QString currentCard() { return container()->currentCard ? container()->currentCard->typeName() : QString("none"); }
    // Taps the current review card's "Looks good".
    void confirmReview() {
        auto* card = qobject_cast<GuestExperienceReviewOnlyCard*>(container()->currentCard.data());
        // A failed ASSERT in a helper ends the helper only; the calling test runs on and fails at
        // its own next checks.
        ASSERT_TRUE(card);
        ASSERT_TRUE(card->forwardButton);
        ASSERT_TRUE(card->forwardButton->isEnabled());
        card->forwardButton->click();
        // The click starts the move to the next step; the test may look at the new card or request
        // only after the clock has run.
        advance(1);
    }

    // Guarded, so that a test may delete the screen itself to show a second one, without
    // TearDown() deleting it twice.
    QPointer<GuestExperiencePreviewViewController> screen;
    int loads = 0;
    // This flag and the next start as the opposite of what the slow motion test expects (false and
    // true), so that test passes only if the loader really set them.
    bool lastLoop = true;
    bool lastFullsize = false;
    bool holdLoads = false;
    std::vector<std::function<void()>> pending;
};

TEST_F(PreviewScreenTest, StepsFollowTheSessionAndTheEvent) {
    using CT = EventSettings::CaptureType;
    // One row of the table: `setUp` may be empty, and `expected` is compared in order as well as
    // in content.
    struct Case {
        const char* name;
        CT type;
        std::function<void(const std::shared_ptr<GuestSession>&)> setUp;
        std::vector<Interaction> expected;
    };
    // A look already stored on the session takes the filters step away; rows without it keep that
    // step, apart from the AI photo.
    const auto look = [](const std::shared_ptr<GuestSession>& s) { s->imageFilter = ImageFilter::FilterType::filter1; };
    // The rows show when the review step appears: for slow motion, before a data-collection form,
    // and as the sole step when nothing else is left. A photo with just looks to choose starts
    // directly with the filters.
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
             // The form would be due, but the stored response drops it. The filter `none` counts
             // as a look already chosen, so the filters step goes too and review alone remains.
             withDataCollectionAfterCapture();
             s->dataCollectionResponse = DataCollectionResponse{};
             s->imageFilter = ImageFilter::FilterType::none;
         },
         {Interaction::reviewOnly}},
        {"data collection before the capture", CT::photo,
         [this](const std::shared_ptr<GuestSession>&) {
             withDataCollectionAfterCapture();
             // Overrides the position the helper has just set; everything else about the form
             // stays valid, so the position alone is what removes the step.
             event().settings.dataCollectionPosition = EventSettings::DataCollectionPosition::beforeCapture;
         },
         {Interaction::filters}},
        {"no sticker downloaded", CT::photo, [this](const std::shared_ptr<GuestSession>&) { withStickers(0); }, {Interaction::filters}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a new event, an empty sticker cache and no lookup, since the setups
        // write to shared state and a form or sticker set of one row would add steps to the next.
        Event fresh;
        fresh.id = eventId;
        fresh.galleryId = "gallery";
        fresh.tenantId = "tenant";
        Event::cache()[eventId] = fresh;
        StickerSet::cache().clear();
        LocalAssetSeam::setLocalUrlLookup({});
        const auto s = photoSession(1, c.type);
        // Runs between making the session, whose files and fields it edits, and constructing the
        // screen, which works out its steps from them.
        if (c.setUp) c.setUp(s);
        GuestExperiencePreviewViewController vc(&root);
        EXPECT_EQ(vc.interactions, c.expected);
        if (std::find(c.expected.begin(), c.expected.end(), Interaction::stickers) != c.expected.end()) {
            // Two of the set's three stickers are on disk, so c.png must be missing. The assertion
            // also guards the indexing below.
            ASSERT_EQ(vc.stickers.size(), 2u);
            EXPECT_EQ(vc.stickers[0].storagePath, "stickers/a.png");
            EXPECT_EQ(vc.stickers[1].localUrl, QUrl::fromLocalFile("/downloads/stickers/b.png"));
        }
    }
    // With no current session the screen still gets one step, so the list is not empty.
    Current::setGuestSession(nullptr);
    GuestExperiencePreviewViewController none(&root);
    EXPECT_EQ(none.interactions, std::vector<Interaction>{Interaction::reviewOnly});
    EXPECT_EQ(rawValue(Interaction::dudidEzorurion), "dudidEzorurion");
    EXPECT_EQ(interactionFromRawValue("dataCollection"), Interaction::dataCollection);
    // Raw values are matched with their case: a capital D gives no interaction.
    EXPECT_FALSE(interactionFromRawValue("DataCollection"));
}

TEST_F(PreviewScreenTest, ASlowMotionReviewEndsOnTheActionsScreenWithReviewShown) {
    const auto s = photoSession(1, EventSettings::CaptureType::slowmo);
    s->imageFilter = ImageFilter::FilterType::filter2;
    std::vector<std::pair<QString, bool>> states;
    GuestPreviewSeams::shared().setAppState = [&](const QString& state, bool force) { states.emplace_back(state, force); };
    auto* vc = show();
    EXPECT_EQ(states, (std::vector<std::pair<QString, bool>>{{"showingPreview", false}}));
    EXPECT_EQ(currentCard(), "GuestExperienceReviewOnlyCard");
    // The card's appearance reloads the preview (not looping under the review card).
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(lastLoop);
    EXPECT_TRUE(lastFullsize);
    EXPECT_EQ(vc->bottomConstraintsActive, std::optional<bool>(false));
    // The content sits at (10, 10) in the preview area and measures 100 by 80. The cutout is
    // expected in the view's coordinates, hence the top-left of the preview frame added to that
    // offset.
    EXPECT_EQ(vc->cutoutView->cutout, QRectF(QPointF(vc->previewFrame().topLeft()) + QPointF(10, 10), QSizeF(100, 80)));
    EXPECT_TRUE(vc->cutoutView->isVisible());
    confirmReview();
    ASSERT_EQ(requests.size(), 1u);
    GuestRootRequest expected = request(Kind::actions);
    // Requests are compared whole, so this flag has to be set here or the comparison would fail.
    expected.reviewOnlyShown = true;
    EXPECT_EQ(requests[0], expected);
    EXPECT_EQ(platform::ui::alpha(vc->backButton), 0.0);
}

TEST_F(PreviewScreenTest, AnAIPortraitEndsOnTheAIScreen) {
    photoSession(1, EventSettings::CaptureType::aiPhoto);
    auto* vc = show();
    EXPECT_FALSE(lastFullsize);
    // Advances from the review step directly instead of through its card; it is the sole step of
    // an AI photo, so the next stop is the request below.
    vc->showNextInteraction(Interaction::reviewOnly);
    advance(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], request(Kind::vivrel));
}

TEST_F(PreviewScreenTest, TheReviewCardIsPoppedBeforeTheNextCardAndOtherCardsStack) {
    // The session has no look yet, which together with the one sticker and the form gives all four
    // steps expected below.
    const auto s = photoSession(1);
    withStickers(1);
    event().dataCollectionEnabled = true;  // no form: falls back to a review card
    event().dataCollection = DataCollection{};
    event().settings.dataCollectionPosition = EventSettings::DataCollectionPosition::afterCapture;
    auto* vc = show();
    ASSERT_EQ(vc->interactions, (std::vector<Interaction>{Interaction::reviewOnly, Interaction::dataCollection,
                                                          Interaction::filters, Interaction::stickers}));
    std::vector<platform::ui::ViewController*> forms;
    std::function<void(DataCollectionResponse)> answer;
    std::function<void()> cancel;
    // Must be installed before the review is confirmed, as that is when the form is made. It keeps
    // both callbacks so the test can play the guest who cancels and then answers.
    GuestPreviewSeams::shared().makeDataCollectionScreen = [&](const DataCollection&, std::function<void()> cancelled,
                                                               std::function<void(DataCollectionResponse)> completed) {
        auto* form = new PlaceholderViewController("Form", "GuestExperienceDataCollectionViewController");
        forms.push_back(form);
        cancel = cancelled;
        answer = completed;
        return form;
    };
    confirmReview();
    // The form is presented over the screen, the review card popped.
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(vc->presentedViewController(), forms[0]);
    EXPECT_EQ(forms[0]->modalPresentationStyle, platform::ui::PresentationStyle::overCurrentContext);
    EXPECT_TRUE(forms[0]->modalInPresentation);
    EXPECT_EQ(currentCard(), "none");
    EXPECT_EQ(vc->bottomConstraintsActive, std::optional<bool>(false));

    // A cancel asks for a fresh preview screen; an answer is stored and moves on.
    cancel();
    EXPECT_EQ(requests.back(), request(Kind::preview));
    // The root only records requests here, so the cancel left this screen in place. Closing the
    // form by hand lets the same screen go on to take an answer.
    vc->dismiss(false);
    advance(1);
    answer(DataCollectionResponse{});
    advance(1);
    EXPECT_TRUE(s->dataCollectionResponse.has_value());
    EXPECT_EQ(currentCard(), "GuestExperienceFilterCard");
    // The review card was popped, not covered, so nothing lies behind the filter card.
    EXPECT_FALSE(container()->behindCard);
    EXPECT_EQ(vc->bottomConstraintsActive, std::optional<bool>(true));
    // QRect::bottom() is the last row inside, hence the + 1. In a view 768 high the edge is at 768
    // - 40 - 335 = 393, with bottom() at 392.
    EXPECT_EQ(vc->previewFrame().bottom() + 1, vc->view()->height() - 40 - 335);
    const int loadsBefore = loads;

    vc->showNextInteraction(Interaction::filters);
    advance(1);
    EXPECT_EQ(currentCard(), "GuestExperienceStickerSelectionCard");
    ASSERT_TRUE(container()->behindCard);
    EXPECT_EQ(container()->behindCard->typeName(), "GuestExperienceFilterCard");
    EXPECT_EQ(loads, loadsBefore + 1);  // stickers reload the preview, looks do not

    // The trash: shown by an active sticker, hidden again when the sticker card hides.
    vc->showStickerTrash();
    EXPECT_EQ(platform::ui::alpha(vc->stickerTrashButtonContainer), 1.0);
    // Calls the container's callback by hand with the sticker card on top, to check the hiding
    // without moving to another card.
    vc->cardContainerWillHide(container()->currentCard);
    EXPECT_EQ(platform::ui::alpha(vc->stickerTrashButtonContainer), 0.0);

    vc->showNextInteraction(Interaction::stickers);
    ASSERT_FALSE(requests.empty());
    GuestRootRequest expected = request(Kind::actions);
    // Still set at the end, although three more steps came after the review card.
    expected.reviewOnlyShown = true;
    EXPECT_EQ(requests.back(), expected);
}

TEST_F(PreviewScreenTest, OneReloadRunsOneWaitsAndAThirdIsRefused) {
    photoSession(1);
    auto* vc = show();
    const int before = loads;
    // Set after show(), so the load of the appearance has finished and the first reload below
    // finds the machine idle.
    holdLoads = true;
    std::vector<int> done;
    const qint64 mark = recordtest::startLogCapture();
    vc->reloadPreview(nullptr, [&] { done.push_back(1); });
    vc->reloadPreview(nullptr, [&] { done.push_back(2); });
    EXPECT_TRUE(vc->reloadingPreview);
    EXPECT_TRUE(vc->latestWaitingReloadRequest.has_value());
    vc->reloadPreview(nullptr, [&] { done.push_back(3); });
    // The refused call still gets its completion, and at once, so a caller waiting on it does not
    // hang.
    EXPECT_EQ(done, std::vector<int>{3});
    EXPECT_TRUE(recordtest::logSince(mark).contains("GuestExperiencePreviewVC: ERROR, too many concurrent reloadPreview()"));
    EXPECT_EQ(loads, before + 1);
    ASSERT_EQ(pending.size(), 1u);
    pending[0]();
    // Finishing the one load completes both callers, the parked one (2) before the running one
    // (1). The load count below stays at one more than before: the parked request starts no load
    // of its own.
    EXPECT_EQ(done, (std::vector<int>{3, 2, 1}));
    EXPECT_FALSE(vc->reloadingPreview);
    EXPECT_FALSE(vc->latestWaitingReloadRequest.has_value());
    EXPECT_EQ(loads, before + 1);
    // No spinner is left behind, the parked one's included.
    EXPECT_TRUE(vc->view()->findChildren<SpinnerView*>().isEmpty());
}

TEST_F(PreviewScreenTest, ChoosingASceneBlocksTouchesUntilTheNewPreviewIsShown) {
    photoSession(1);
    auto* vc = show();
    holdLoads = true;
    bool completed = false;
    vc->didSelectScene(std::nullopt, [&] { completed = true; });
    EXPECT_FALSE(vc->view()->isEnabled());
    // The load is not asked for straight away after the choice, so the test spins the event loop
    // until it arrives; touches must be blocked during that wait as well as during the load.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !pending.empty(); }, 20000));
    EXPECT_FALSE(vc->view()->isEnabled());
    EXPECT_TRUE(vc->progressView);
    // Finishing the load enables the view and completes the choice within this call, with no clock
    // step between.
    pending[0]();
    EXPECT_TRUE(vc->view()->isEnabled());
    EXPECT_TRUE(completed);

    // Without a session the choice only completes; a look does nothing.
    Current::setGuestSession(nullptr);
    bool sceneDone = false;
    bool lookDone = false;
    vc->didSelectScene(std::nullopt, [&] { sceneDone = true; });
    vc->didSelectFilter(ImageFilter::FilterType::filter1, [&] { lookDone = true; });
    EXPECT_TRUE(sceneDone);
    EXPECT_FALSE(lookDone);
    // With the session gone, moving on asks the root for the closed start card instead of an
    // actions screen.
    vc->showNextInteraction(std::nullopt);
    EXPECT_EQ(requests.back(), request(Kind::startCardClosed));
}

TEST_F(PreviewScreenTest, ReshootRestartsOrOffersTheChooser) {
    // One photo: its files go, the camera is prepared, the home screen reshoots.
    auto s = photoSession(1);
    QStringList prepared;
    GuestPreviewSeams::shared().prepForCaptureType = [&](const QString& type) { prepared << type; };
    auto* vc = show();
    EXPECT_EQ(vc->reshootButton->text(), "Reshoot");
    vc->reshootButton->click();
    EXPECT_TRUE(s->filesToUpload.empty());
    EXPECT_EQ(prepared, QStringList{"photo"});
    EXPECT_EQ(requests.back(), request(Kind::startReshoot));
    // show() overwrites `screen`, so the old one is deleted here; TearDown() would reach only the
    // last.
    delete screen.data();

    // Two photos: "Reshoot..." opens the chooser.
    s = photoSession(2);
    vc = show();
    EXPECT_EQ(vc->reshootButton->text(), "Reshoot...");
    // The chooser must open without a request to the root, so the count is kept to compare after
    // the click.
    const std::size_t asked = requests.size();
    vc->reshootButton->click();
    EXPECT_TRUE(qobject_cast<ReshootViewController*>(vc->presentedViewController()));
    EXPECT_EQ(s->filesToUpload.size(), 2u);
    EXPECT_EQ(requests.size(), asked);
    vc->dismiss(false);
    advance(1);
    delete screen.data();

    // A session of the camera's own shutter is aborted.
    s = photoSession(1);
    s->createdByCamera = true;
    vc = show();
    vc->reshootPressed();
    // The abort shows in two places: the session is done, and the root is asked for the closed
    // start card, not for a reshoot.
    EXPECT_EQ(s->currentState(), GuestSession::State::done);
    EXPECT_EQ(requests.back(), request(Kind::startCardClosed));
}

// A widget that is also a placed sticker and merely stores what the screen sets. `pan` and
// `borderHidden` start as the opposite of what a tap should leave, so the checks prove that the
// setters were called.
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
    QPointer<QWidget> gone(b);
    b->active = true;
    // Put in directly, without the sticker card. Only `b` is active, so it is the one the trash
    // must take, leaving `a`.
    vc->stickerViews = {a, b};
    vc->showStickerTrash();
    vc->deleteActiveSticker();
    EXPECT_EQ(vc->stickerViews.size(), 1u);
    advance(0.5);
    EXPECT_EQ(platform::ui::alpha(vc->stickerTrashButtonContainer), 0.0);
    // The deleted sticker's widget goes later than its entry in `stickerViews`, so the event loop
    // is spun until the guarded pointer turns null.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !gone; }));
    a->active = true;
    vc->showStickerTrash();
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

TEST_F(PreviewScreenTest, PendingUploadsLineFollowsCountPauseAndOnlineState) {
    auto processor = Actions::ActionProcessor::makeStandard();
    // The text is built from the shared processor, so the one the test adjusts has to be installed
    // there; it is taken out again at the end.
    Actions::ActionProcessor::setShared(processor);
    // `online` without a value means that no state is reported for the row, not that the machine
    // is offline.
    struct Case {
        int total;
        int completed;
        bool paused;
        std::optional<bool> online;
        qint64 count;
        QString text;
    };
    // The row without a state must stay first: each later one reports to the shared Reachability,
    // after which the warning for an unknown state could not be expected. The count is total minus
    // completed, not below zero: 5 - 2 gives 3, while 1 - 4 gives 0.
    const Case cases[] = {
        {5, 2, false, std::nullopt, 3, "3 uploads pending"},
        {5, 2, false, true, 3, "3 uploads pending - Uploading..."},
        {5, 2, true, true, 3, "3 uploads pending - Paused"},
        {5, 2, false, false, 3, "3 uploads pending"},
        {2, 2, false, true, 0, "No uploads pending"},
        {1, 4, false, true, 0, "No uploads pending"},
    };
    for (const Case& c : cases) {
        processor->progress()->setTotalUnitCount(c.total);
        processor->progress()->setCompletedUnitCount(c.completed);
        processor->setPaused(c.paused);
        if (c.online) Reachability::shared().notifyOfNewStateAndSet(*c.online);
        // Marked after the state is set, so the warning looked for below must come from building
        // the text.
        const qint64 mark = recordtest::startLogCapture();
        const auto [count, text] = uploadsPendingText();
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(text, c.text);
        if (!c.online) {
            EXPECT_TRUE(recordtest::logSince(mark).contains(
                "Reachability isOnline: WARNING, accessing reachability before first monitor path update"));
        }
    }
    Actions::ActionProcessor::setShared(nullptr);
}

}  // namespace
