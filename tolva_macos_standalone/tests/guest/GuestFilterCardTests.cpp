// The looks card: the strip opens on the session's look without applying
// it, taps reach the preview screen (photos at once, moving media behind a
// cover until applied), "Choose" ends the step, and the layout.
#include "GuestPreviewTestSupport.h"
#include "guest/GuestExperienceFilterCard.h"
#include "tests/model/RecordTestSupport.h"
#include "widgets/ImageCells.h"
#include "widgets/ImageFilterCollectionView.h"
#include "widgets/ImageView.h"


using namespace previewtest;
using Interaction = GuestExperiencePreviewViewController::Interaction;
using Look = ImageFilter::FilterType;
using CT = EventSettings::CaptureType;

namespace {

// Tests the looks card in two settings: on its own at a chosen size, for its starting selection,
// its locking and its layout, and inside the preview screen, where a tap on the strip has to reach
// the session's imageFilter. Results are read from the strip's selection, the session, the cover
// over the strip and the number of preview loads in the log. The guest session has to be in place
// before the card or screen is made, because the opening selection comes from it. The card and the
// screen are deleted before the base fixture is torn down.
class FilterCardTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        Current::setEventId(eventId);
    }
    void TearDown() override {
        // The QPointers turn null when a test has deleted the object itself, and deleting null
        // does nothing.
        delete screen.data();
        delete standalone.data();
        ScreenMetrics::overrideSafeAreaInsets(std::nullopt);
        PreviewTest::TearDown();
    }
    static QImage sample() {
        QImage image(90, 60, QImage::Format_RGB32);
        image.fill(QColor(200, 80, 40));
        return image;
    }
    // A card of its own (no preview screen), shown at the size given.
    GuestExperienceFilterCard* standaloneCard(QSize size = QSize(1024, 335)) {
        auto* card = new GuestExperienceFilterCard(sample(), nullptr, nullptr);
        // Remembers one card at a time, so a test that makes several deletes each before asking
        // for the next.
        standalone = card;
        card->view()->resize(size);
        card->view()->show();
        // Lets pending layout and show events run, so that callers can read final geometry.
        QCoreApplication::processEvents();
        return card;
    }
    // The preview screen showing the looks card.
    GuestExperienceFilterCard* showLooksStep() {
        auto* vc = putPreviewScreen();
        screen = vc;
        advance(1);
        EXPECT_TRUE(spinAdvancing([vc] { return !vc->reloadingPreview; }));
        // When the screen opens on the review step, the looks come after it, so that step is
        // passed first.
        if (vc->interactions.front() == Interaction::reviewOnly) {
            vc->showNextInteraction(Interaction::reviewOnly);
            advance(1);
        }
        // Null when the current card is of another kind; callers assert on it before use.
        return qobject_cast<GuestExperienceFilterCard*>(vc->bottomCardContainer()->currentCard.data());
    }
    static std::optional<Look> selectedLook(GuestExperienceFilterCard* card) {
        auto* strip = card->imageFilterCollectionView();
        const auto selected = strip->collectionView->indexPathForSelectedItem();
        return selected ? strip->filterType(*selected) : std::nullopt;
    }
    static int itemOf(GuestExperienceFilterCard* card, Look look) {
        const auto& list = card->imageFilterCollectionView()->sortedFilters();
        // A look missing from the list would give the list's size, one past the last item, so
        // callers pass looks the strip offers.
        return int(std::find(list.begin(), list.end(), look) - list.begin());
    }
    static void tap(GuestExperienceFilterCard* card, Look look) {
        CollectionView* strip = card->imageFilterCollectionView()->collectionView;
        const int item = itemOf(card, look);
        // Scrolls the item to 40 pixels from the left edge before the tap, but never below zero:
        // an item at x 300 gives offset 260, one at x 30 gives 0.
        strip->setContentOffset(std::max(0, strip->frameForItem(item).x() - 40));
        tapItem(strip, item);
    }
    static bool covered(GuestExperienceFilterCard* card) {
        auto* strip = card->imageFilterCollectionView();
        // Covered takes both halves: the white view sits in the strip and the collection view
        // ignores input. Either one alone reads as not covered.
        return strip->disabledWhiteView->parentWidget() == strip && !strip->collectionView->isUserInteractionEnabled();
    }
    static std::optional<Look> lookOf(const std::shared_ptr<GuestSession>& s) {
        // The look is copied while the semaphore is held and the semaphore is released before
        // returning; leaving out the signal would block the next to wait on it.
        s->semaphore.wait();
        const auto look = s->imageFilter;
        s->semaphore.signal();
        return look;
    }
    // Loads of the preview: a look applied, or the look in force shown.
    static int applications(qint64 mark) { return recordtest::logSince(mark).count("GuestSession: resetProgress()"); }

    QPointer<GuestExperiencePreviewViewController> screen;
    QPointer<GuestExperienceFilterCard> standalone;
};

TEST_F(FilterCardTest, TheStripOpensOnTheSessionsLookAndTheSelectedLookIsNoNewChoice) {
    struct Case {
        const char* name;
        bool session;
        std::optional<Look> sessionLook;
        Look selected;
    };
    const Case cases[] = {
        {"no session", false, std::nullopt, Look::none},
        {"a session without a look", true, std::nullopt, Look::none},
        {"a session with a look", true, Look::filter3, Look::filter3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.session) {
            auto s = makeSession();
            s->imageFilter = c.sessionLook;
            Current::setGuestSession(s);
        } else {
            Current::setGuestSession(nullptr);
        }
        auto* card = standaloneCard();
        // A missing session and a session without a look both come out as Look::none, not as an
        // empty selection.
        EXPECT_EQ(card->currentFilterType(), c.selected);
        EXPECT_EQ(selectedLook(card), c.selected);
        // "No look" is an entry of its own, the first of 13, so it can be selected and tapped like
        // the others.
        EXPECT_EQ(card->imageFilterCollectionView()->sortedFilters().size(), 13u);
        EXPECT_EQ(card->imageFilterCollectionView()->sortedFilters().front(), Look::none);
        // Tapping the look already selected changes nothing (the strip ignores it).
        tap(card, c.selected);
        // Without a session a new choice would cover the strip, as the next test shows, so in that
        // case an uncovered strip proves the tap was not taken as a choice.
        EXPECT_FALSE(covered(card));
        delete card;
    }
}

TEST_F(FilterCardTest, OnlyMovingMediaOrNoSessionLockTheStripWhileALookIsApplied) {
    struct Case {
        const char* name;
        std::optional<CT> type;  // none: no session
        bool locks;
    };
    const Case cases[] = {
        {"photo", CT::photo, false},       {"AI photo", CT::aiPhoto, false}, {"boomerang", CT::boomerang, true},
        {"slow motion", CT::slowmo, true}, {"video", CT::video, true},       {"GIF", CT::gif, true},
        {"no session", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Current::setGuestSession(c.type ? makeSession(*c.type) : nullptr);
        auto* card = standaloneCard();
        // Calls the card's handler directly, without the strip. No preview screen is attached that
        // could finish the look and lift the cover, so a lock is still there when it is checked.
        card->didSelectFilter(Look::filter1);
        advance(0.3);
        EXPECT_EQ(covered(card), c.locks);
        delete card;
    }
}

TEST_F(FilterCardTest, PhotoTapsReachThePreviewAtOnceAndChooseEndsTheStep) {
    const auto s = photoSession(1);
    // Capture starts before the screen exists, so the first load of the preview is counted too.
    const qint64 mark = recordtest::startLogCapture();
    auto* card = showLooksStep();
    ASSERT_TRUE(card);
    ASSERT_EQ(screen->interactions, std::vector<Interaction>{Interaction::filters});
    EXPECT_TRUE(card->hasNoKeyboardMovement());
    // Placing the strip selected the session's look and applied nothing; the
    // preview was loaded once, with the look in force.
    EXPECT_EQ(selectedLook(card), Look::none);
    // The session's look is still unset. Had the strip written Look::none into it, the optional
    // would hold a value and this would fail.
    EXPECT_FALSE(lookOf(s));
    EXPECT_EQ(applications(mark), 1);

    // Two looks one after the other, the first still being applied.
    tap(card, Look::filter1);
    EXPECT_FALSE(covered(card));
    tap(card, Look::filter2);
    EXPECT_FALSE(covered(card));
    // Three loads: the opening one, filter1 and filter2. The second tap is neither dropped nor
    // held back until the first is done.
    EXPECT_EQ(applications(mark), 3);
    ASSERT_TRUE(spinAdvancing([&] { return !screen->reloadingPreview && !screen->progressView; }));
    // The later tap wins, although the first look was still being applied when it came.
    EXPECT_EQ(lookOf(s), Look::filter2);
    EXPECT_FALSE(covered(card));

    // The selected look's "Choose": the looks were the last step.
    auto* strip = card->imageFilterCollectionView();
    auto* chosen = qobject_cast<ImageCellWithButton*>(strip->collectionView->cellForItem({0, itemOf(card, Look::filter2)}));
    ASSERT_TRUE(chosen);
    // Applying looks has requested no new state, so the single request counted below comes from
    // the button.
    ASSERT_TRUE(requests.empty());
    chosen->button()->click();
    ASSERT_EQ(requests.size(), 1u);
    ActionsVCInput input;
    input.canShowActions = true;
    input.openedInGuestContext = true;
    EXPECT_EQ(requests.back(), GuestState::actions(input));
}

TEST_F(FilterCardTest, AMovieCoversTheStripUntilItsLookIsAppliedAndReloaded) {
    const auto s = movieSession(CT::slowmo, 1);
    auto* card = showLooksStep();
    ASSERT_TRUE(card);
    ASSERT_TRUE(spinAdvancing([&] { return !screen->reloadingPreview; }));
    // Capture starts after the opening load has finished, so here one accepted tap makes a count
    // of one, unlike in the photo test.
    const qint64 mark = recordtest::startLogCapture();
    tap(card, Look::filter1);
    EXPECT_TRUE(covered(card));
    // Taps meanwhile have no effect.
    tap(card, Look::filter2);
    // A second accepted tap would have made this two.
    EXPECT_EQ(applications(mark), 1);
    ASSERT_TRUE(spinAdvancing([&] { return !covered(card); }, 60000));
    EXPECT_EQ(lookOf(s), Look::filter1);
    // The cover has to outlast the reload: once it is gone, the preview is no longer loading.
    EXPECT_FALSE(screen->reloadingPreview);
    advance(0.5);
    // covered() turns false as soon as one half of the lock ends, so this checks separately that
    // the white view has left the strip half a second later.
    EXPECT_FALSE(card->imageFilterCollectionView()->disabledWhiteView->parentWidget());
}

TEST_F(FilterCardTest, TheHeadingIsOneLineAboveTheStripOnEachIdiom) {
    using platform::ui::Idiom;
    struct Case {
        Idiom idiom;
        int top;
        int stripHeight;
        int bottomGap;
    };
    const Case cases[] = {{Idiom::pad, 30, 230, 8}, {Idiom::phone, 20, 130, 0}};
    // The bottom inset pushes the strip up: on the pad it ends at 400 - 20 - 8 = 372, on the phone
    // at 380.
    ScreenMetrics::overrideSafeAreaInsets(QMargins(0, 0, 0, 20));
    Current::setGuestSession(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idiom == Idiom::pad ? "pad" : "phone");
        // Set before the card is built, so that the card is laid out for this idiom from the
        // start.
        ScreenMetrics::overrideIdiom(c.idiom);
        auto* card = standaloneCard(QSize(900, 400));
        ASSERT_TRUE(card->topLabel);
        EXPECT_EQ(card->topLabel->text(), "Choose a filter");
        EXPECT_FALSE(card->topLabel->wordWrap());
        EXPECT_EQ(card->topLabel->alignment(), Qt::AlignCenter);
        // The label keeps 8 pixels free on either side, which leaves 884 of the 900.
        EXPECT_EQ(card->topLabel->geometry(), QRect(8, c.top, 900 - 16, card->topLabel->height()));
        EXPECT_EQ(card->topLabel->height(), card->topLabel->sizeHint().height());
        const QRect strip = card->imageFilterCollectionView()->geometry();
        EXPECT_EQ(strip.height(), c.stripHeight);
        EXPECT_EQ(strip.width(), 900);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 to get the edge.
        // With its height of 230 the pad's strip starts at 372 - 230 = 142.
        EXPECT_EQ(strip.bottom() + 1, 400 - 20 - c.bottomGap);
        EXPECT_LE(card->topLabel->geometry().bottom() + 8, strip.top());
        EXPECT_FALSE(card->closeButton);
        delete card;
    }
}

}  // namespace

// Every look cell in view shows the guest's picture in its look: a picture of
// more than one colour, for a photo and for each kind of movie.
TEST_F(FilterCardTest, EveryLookCellInViewShowsTheGuestsPicture) {
    struct Case {
        const char* name;
        CT type;
    };
    for (const Case& c : {Case{"photo", CT::photo}, Case{"slow motion", CT::slowmo}, Case{"gif", CT::gif}}) {
        SCOPED_TRACE(c.name);
        // Each kind of media starts from a fresh fixture. The framework's own SetUp came before
        // the loop and its TearDown follows it, so this order keeps the pairs balanced.
        TearDown();
        SetUp();
        if (c.type == CT::photo) {
            auto s = photoSession(1);
            // Two colours, so that a look of it is never one flat colour.
            QImage picture(160, 120, QImage::Format_RGB32);
            picture.fill(QColor(200, 80, 40));
            // Paints the upper 60 of the 120 rows in the second colour.
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 160; ++x) picture.setPixelColor(x, y, QColor(30, 90, 200));
            ASSERT_FALSE(s->previews.isEmpty());
            // The picture is swapped before the screen is made, so the look cells are built from
            // the two-colour one.
            s->previews.last().first = picture;
        } else {
            movieSession(c.type, 1);
        }
        auto* card = showLooksStep();
        ASSERT_TRUE(card);
        CollectionView* strip = card->imageFilterCollectionView()->collectionView;
        int shown = 0;
        ASSERT_TRUE(spinAdvancing([&] {
            // Counted afresh on each attempt, as cells may come and go while the pictures load.
            shown = 0;
            int cells = 0;
            for (auto* cell : strip->findChildren<CellWithImageview*>()) {
                // Hidden cells and cells without an index path show no look at the moment, so they
                // are not waited for.
                if (!cell->isVisibleTo(window.window()) || !cell->indexPath) continue;
                ++cells;
                if (cell->imageview->image() && !cell->imageview->image()->isNull()) ++shown;
            }
            // Without the first condition a strip that has no cells yet would pass as complete.
            return cells > 0 && shown == cells;
        }, 30000)) << shown << " look cells with a picture";
        QCoreApplication::processEvents();
        for (auto* cell : strip->findChildren<CellWithImageview*>()) {
            if (!cell->isVisibleTo(window.window()) || !cell->indexPath) continue;
            // Grabs what the widget draws rather than the image it holds, so a picture that is set
            // but not painted fails as well.
            const QImage drawn = cell->imageview->grab().toImage();
            QSet<QRgb> colours;
            // Every fourth pixel in both directions is enough to find a second colour: a 100 by 80
            // view gives 25 by 20, or 500 samples.
            for (int y = 0; y < drawn.height(); y += 4)
                for (int x = 0; x < drawn.width(); x += 4) colours.insert(drawn.pixel(x, y));
            EXPECT_GT(colours.size(), 1) << cell->accessibleName().toStdString() << " is blank";
        }
    }
}
