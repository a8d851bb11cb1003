// The chooser of templates, attract screens and sticker sets and its rows,
// offscreen over the embedded store: paging, filters, tick limits, the
// fields saved into the event, and the row texts.
#include "services/AppContext.h"
#include "backend/AccountSessionManager.h"
#include "widgets/CardContainerViewController.h"
#include "model/AttractScreen.h"
#include "model/Event.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "operator/ChooserTableViewCell.h"
#include "operator/ChooserViewController.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/Store.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "widgets/LoadMoreView.h"
#include "widgets/UIClosureSlider.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>

using namespace tolva;
using Source = ChooserViewController::DataSource;
using Filter = ChooserViewController::DataSnapFilter;

namespace {

// Builds a template in its stored form. The photo count is carried by the media layers alone: with
// photos = 4 the loop adds layers of order 0 to 3 and the row text reads "4-photo", while photos =
// 0 leaves the list empty, which the filter test uses for a template that is held back. The
// lower-cased nameInsensitive is written beside the name because the paginators sort on it.
QVariantMap templateDocument(const QString& name, const QStringList& owners, int photos = 1) {
    QVariantList layers;
    for (int i = 0; i < photos; ++i) layers << QVariantMap{{"type", "media"}, {"resizingBehavior", "none"}, {"order", i}};
    return {{"owners", QVariantList(owners.cbegin(), owners.cend())},
            {"name", name},
            {"nameInsensitive", name.toLower()},
            {"sizePixels", QVariantList{1800, 1200}},
            {"schemaVersion", 1},
            {"layers", layers},
            {"scenes", QVariantList{}}};
}

// Replaces the whole account, so reseller values that are left out are cleared and do not linger
// from an earlier call. The label table relies on this when it goes from one account to the next.
void setAccount(const QString& uid, std::optional<QString> resellerUid = std::nullopt, std::optional<QString> resellerName = std::nullopt) {
    UserAccount account;
    account.uid = uid;
    account.email = uid + "@example.com";
    account.resellerUid = std::move(resellerUid);
    account.resellerName = std::move(resellerName);
    AccountSessionManager::shared().setUserAccount(account);
}

class ChooserTest : public OffscreenScreenTest {
protected:
    // Puts the same event into the cache and into the store. The tests set ticks on the cached one
    // before opening the chooser, and storedEvent() reads the other to see what a save really
    // wrote, so both have to start out equal.
    void SetUp() override {
        OffscreenScreenTest::SetUp();
        setAccount("u1");
        Event e;
        e.id = "ev1";
        e.name = "Party";
        e.tenantId = "t1";
        e.galleryId = "g1";
        e.owners = {"u1"};
        e.colors = {"#000000"};
        Event::setCache({{"ev1", e}});
        // The write runs on the store's own queue and syncResult() waits for its result, so the
        // document exists before the test body starts.
        store()->queue()->syncResult([&] {
            platform::cloud::DocumentWrite w;
            w.data = e.encode();
            return store()->write({"events-v1", "ev1"}, w);
        });
        container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    }
    void TearDown() override {
        // The container is held by a QPointer, so if it has already gone the pointer is null and
        // the delete does nothing. It goes first, while the account and the screen its cards were
        // built with are still set.
        delete container.data();
        AccountSessionManager::shared().setUserAccount(std::nullopt);
        // Undoes the screen size that the row text test sets, which would otherwise carry over
        // into the next test.
        platform::ui::ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        OffscreenScreenTest::TearDown();
    }
    static std::shared_ptr<platform::cloud::Store> store() { return platform::cloud::Database::database()->store(); }
    // The write gives back something that is true on failure, hence ASSERT_FALSE. A fatal
    // assertion leaves the function it stands in, so on failure the helper returns and the calling
    // test goes on.
    static void writeTemplate(const QString& id, const QVariantMap& data) {
        platform::cloud::DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(store()->queue()->syncResult([&] { return store()->write({"templates-v1", id}, w); }));
    }
    // Reads the event back through the store's queue, past the cache. A document that does not
    // exist comes back as an empty map, so looking up a field in it gives an invalid value and not
    // a crash.
    static QVariantMap storedEvent() {
        const auto r = store()->queue()->syncResult([&] { return store()->readDocument({"events-v1", "ev1"}); });
        return r.document ? r.document->data : QVariantMap{};
    }
    // The account's two paginators, as sign-in makes them, with their first pages read.
    static void makePaginators() {
        using P = Paginator<Template>;
        // A template matches when its owners hold at least one of the listed values. One owned by
        // "public" alone therefore lands in this paginator and not in myTemplates, while one owned
        // by "u1" lands in both. The tests expect the order by nameInsensitive to be ascending,
        // with T00 first.
        Template::templatesPaginator() =
            P::make("templates-v1", "owners", P::Op::arrayContainsAny({"u1", "public", "reseller-"}), {{"nameInsensitive", false}}, "templates");
        Template::myTemplatesPaginator() = P::make("templates-v1", "owners", P::Op::arrayContainsAny({"u1"}), {{"nameInsensitive", false}}, "myTemplates");
        // Waits until neither paginator is loading. The chooser then opens over complete first
        // pages, and a loadMore() made by a test is not turned away as a repeat of a request still
        // under way.
        ASSERT_TRUE(testsupport::spinUntil([] { return !Template::templatesPaginator()->loading && !Template::myTemplatesPaginator()->loading; }));
    }
    // Opens a chooser for the event as a card and lets half a second pass so that the push can
    // finish before rows are looked at. The chooser member is replaced on each call, so titles(),
    // ticked() and alert() speak of the one opened last.
    ChooserViewController* open(Source source) {
        chooser = new ChooserViewController("ev1", container, source);
        container->pushCard(chooser);
        advance(0.5);
        return chooser;
    }
    // Reads the names through the cells, so it checks what the rows show and not the list behind
    // them.
    QStringList titles() const {
        QStringList out;
        for (int row = 0; row < chooser->numberOfRows(); ++row) out << chooser->cellForRow(row)->topLabel->text();
        return out;
    }
    // Asks for both the cell's flag and a fully opaque tick image, so a row whose state changed
    // without its picture following does not count as ticked.
    bool ticked(int row) const {
        ChooserTableViewCell* cell = chooser->cellForRow(row);
        return cell->_selected && platform::ui::alpha(cell->selectedImageView) == 1;
    }
    // The first round of events lets the layout settle, as the scroll bar's maximum would
    // otherwise still be that of the earlier rows. The repaint and the second round then bring the
    // last row into view, which is what asks for the next page.
    void scrollToEnd() {
        QCoreApplication::processEvents();
        QScrollBar* bar = chooser->tableview->verticalScrollBar();
        bar->setValue(bar->maximum());
        chooser->tableview->viewport()->update();
        QCoreApplication::processEvents();
    }
    // filterChanged() is handed nothing but the control, so the segment must be set before the
    // handler is called.
    void pick(int segment) {
        chooser->filterControl->setSelectedSegmentIndex(segment);
        chooser->filterChanged(chooser->filterControl);
    }
    // Null when nothing is presented, and also when what is presented is not an alert, so the
    // tests can wait on it.
    platform::ui::AlertController* alert() const { return qobject_cast<platform::ui::AlertController*>(chooser->presentedViewController()); }

    QPointer<CardContainerViewController> container;
    QPointer<ChooserViewController> chooser;
};

}  // namespace

TEST_F(ChooserTest, TemplatesPageInAsTheLastRowShowsAndTheFooterStopsAtTheEnd) {
    // The numbers are padded to two digits so that sorting by text equals sorting by number: T02
    // comes before T10. With 20 rows to a page, 45 templates make pages of 20, 20 and 5.
    for (int i = 0; i < 45; ++i) writeTemplate(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), templateDocument(QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0')), {"public"}));
    makePaginators();
    open(Source::templates);
    EXPECT_EQ(chooser->titleLabel->text(), "Choose up to 20 templates for Party");
    EXPECT_EQ(chooser->numberOfRows(), 20);
    EXPECT_EQ(titles().first(), "T00");  // no reseller: plain names

    // A second request while the page is read is only logged. The store's
    // queue is held until then, so the page is still being read.
    auto gate = std::make_shared<QSemaphore>(0);
    // Holds up the store's queue until release(), with a limit of 10 seconds so that a test that
    // stops early cannot block it for good. The lambda has its own share of the semaphore, which
    // thus outlives the test body if need be.
    store()->queue()->async([gate] { gate->tryAcquire(1, 10000); });
    const qint64 mark = recordtest::startLogCapture();
    scrollToEnd();
    EXPECT_TRUE(Template::templatesPaginator()->loading);
    // Row 19 is the last of the first 20, so showing it asks for a page once more while the one
    // requested by the scroll is still held back.
    chooser->willDisplayRow(19);
    gate->release();
    EXPECT_TRUE(recordtest::logSince(mark).contains("ChooserVC: Paginator<templates>.loadMore() debounced (loading=true)"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return chooser->numberOfRows() == 40; }));
    EXPECT_EQ(titles()[20], "T20");
    scrollToEnd();
    ASSERT_TRUE(testsupport::spinUntil([&] { return chooser->numberOfRows() == 45; }));
    // The short page of 5 does not stop the footer by itself. It takes one more scroll to the end,
    // with a request that brings no further rows, before the spinner stops and fades out.
    EXPECT_TRUE(chooser->footer->progress->isAnimating());
    scrollToEnd();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !chooser->footer->progress->isAnimating(); }));
    EXPECT_EQ(platform::ui::alpha(chooser->footer->progress), 0);
    EXPECT_EQ(chooser->numberOfRows(), 45);
}

TEST_F(ChooserTest, FiltersFollowTheOwnersAndKeepTheTicks) {
    writeTemplate("pub", templateDocument("Pub", {"public"}));
    writeTemplate("mine", templateDocument("Mine", {"u1"}));
    writeTemplate("both", templateDocument("Both", {"u1", "public"}));
    writeTemplate("zero", templateDocument("Zero", {"u1"}, 0));
    makePaginators();
    Template zero = Template::decode(templateDocument("Zero", {"u1"}, 0));
    zero.id = "zero";
    Template::cache().insert("zero", zero);
    // Set before open(), because the chooser takes its ticks from the event. The order is
    // deliberately not that of the names, so that a list sorted by name can be told from the kept
    // tick order.
    Event::cache()["ev1"].templateIds = {"zero", "pub"};
    open(Source::templates);
    // The account's own templates shown are listened to.
    QStringList listened;
    for (const auto& [registration, id] : Template::listenerRegistrations()) listened << id;
    EXPECT_TRUE(listened.contains("mine") && listened.contains("both")) << listened.join(",").toStdString();
    EXPECT_FALSE(listened.contains("pub"));

    // "Both" belongs to u1 and to the public, and it counts as public: it is missing from "Mine".
    // "Zero" has no photo layer and is left out of the first three lists although u1 owns it.
    // "Selected" lists by name, Pub before Zero, while the ticks themselves stay in the order
    // zero, pub.
    const struct {
        int segment;
        Filter filter;
        QStringList names;
    } cases[] = {
        {0, Filter::all(), {"Both", "Mine", "Pub"}},
        {1, Filter::mine(), {"Mine"}},
        {2, Filter::publicFilter(), {"Both", "Pub"}},
        {3, Filter::selected(), {"Pub", "Zero"}},  // the cache's zero-photo template shows when ticked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        pick(c.segment);
        EXPECT_EQ(chooser->filter, c.filter);
        EXPECT_EQ(titles(), c.names);
        EXPECT_EQ(chooser->selectedIds, (QStringList{"zero", "pub"}));
    }
    // Without an account "Mine" is every record that is not public.
    AccountSessionManager::shared().setUserAccount(std::nullopt);
    // "Both" and "Pub" are public and "Zero" has no photo, so "Mine" is what remains even with no
    // account to compare owners with.
    pick(1);
    EXPECT_EQ(titles(), (QStringList{"Mine"}));
    // A reappearance reads the ticks from the event again.
    chooser->selectedIds = {"mine"};
    // The last argument makes this a reappearance. The tick on "mine" was never saved, so it gives
    // way to the two ids the event holds.
    chooser->reload(false, chooser->filter, true);
    EXPECT_EQ(chooser->selectedIds, (QStringList{"zero", "pub"}));
}

TEST_F(ChooserTest, TemplateTicksAreLimitedAndSavedInTickOrder) {
    // 22 templates are two more than the limit of 20 ticks, so there are rows left to refuse once
    // the limit is reached.
    for (int i = 0; i < 22; ++i) writeTemplate(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), templateDocument(QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0')), {"u1"}));
    makePaginators();
    // The first page holds 20 of the 22 templates. The second is read here, before the chooser
    // opens, so that the test can tap rows without scrolling.
    Template::templatesPaginator()->loadMore();
    ASSERT_TRUE(testsupport::spinUntil([] { return !Template::templatesPaginator()->loading; }));
    Event::cache()["ev1"].templateIds = {"t05"};
    open(Source::templates);
    ASSERT_EQ(chooser->numberOfRows(), 22);
    EXPECT_TRUE(ticked(5));

    // The only tick stays.
    chooser->cellForRow(5)->tap();
    EXPECT_TRUE(ticked(5));
    // Taps out of row order, so that saving in tick order differs from saving in name order.
    // Together with t05 this makes five ticks, and row 4 is passed over to be the one refused
    // later.
    for (int row : {3, 0, 1, 2}) chooser->cellForRow(row)->tap();
    // Adds the 15 rows from 6 to 20, which brings the ticks from 5 to 20, and the size check ends
    // the loop before row 21.
    for (int row = 6; row < 22 && chooser->selectedIds.size() < 20; ++row) chooser->cellForRow(row)->tap();
    ASSERT_EQ(chooser->selectedIds.size(), 20);
    // A 21st is refused.
    chooser->cellForRow(4)->tap();
    EXPECT_FALSE(ticked(4));
    EXPECT_EQ(chooser->selectedIds.size(), 20);
    // Unticking on "Selected" takes the row away.
    pick(3);
    ASSERT_EQ(chooser->numberOfRows(), 20);
    // "Selected" is sorted by name, so row 0 is T00 although t05 was ticked first.
    chooser->cellForRow(0)->tap();
    EXPECT_EQ(chooser->numberOfRows(), 19);
    EXPECT_FALSE(chooser->selectedIds.contains("t00"));

    const QStringList expected = chooser->selectedIds;
    // The ticks were made as t05, t03, t00, t01, t02. Taking out t00 closes the gap and leaves the
    // others in their order.
    EXPECT_EQ(expected.mid(0, 4), (QStringList{"t05", "t03", "t01", "t02"}));
    chooser->view()->findChild<QPushButton*>("save")->click();
    // The card closes once the save has gone through, so its absence is the sign that cache and
    // store can be compared.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !container->currentCard; }));
    EXPECT_EQ(Event::cache()["ev1"].templateIds, expected);
    EXPECT_EQ(storedEvent().value("templateIds").toStringList(), expected);
}

// No template is written, so both paginators come back empty and there is nothing to tick. Saving
// then closes the card as usual, and the stored document is compared as a whole to show that no
// field was touched.
TEST_F(ChooserTest, SaveWithoutTemplatesClosesAndWritesNothing) {
    makePaginators();
    open(Source::templates);
    EXPECT_EQ(chooser->numberOfRows(), 0);
    const QVariantMap before = storedEvent();
    chooser->saveChanges();
    advance(0.5);
    EXPECT_FALSE(container->currentCard);
    EXPECT_EQ(storedEvent(), before);
}

TEST_F(ChooserTest, OneAttractScreenOrStickerSetOrNone) {
    AttractScreen a, b;
    a.id = "a1", a.name = "Alpha", a.owners = {"u1"}, a.sizePixels = QSizeF(1920, 1080);
    b.id = "b1", b.name = "Beta", b.owners = {"public"}, b.sizePixels = QSizeF(1080, 1080);
    // The chooser needs both: its rows follow the sorted list, and a save looks the chosen id up
    // in the cache.
    AttractScreen::setCache({{"a1", a}, {"b1", b}});
    AttractScreen::sortedByName() = {a, b};
    open(Source::attracts);
    EXPECT_EQ(chooser->titleLabel->text(), "Choose an attract screen for Party");
    ASSERT_EQ(chooser->numberOfRows(), 3);
    EXPECT_EQ(titles(), (QStringList{"Built-in Attract Screen", "Alpha", "Beta"}));
    // The event has no attract screen yet, which is shown as a tick on the built-in row and not as
    // a list without ticks.
    EXPECT_TRUE(ticked(0));

    chooser->cellForRow(0)->tap();  // a ticked row stays ticked
    EXPECT_TRUE(ticked(0));
    // Unlike templates, a single choice is allowed here, so ticking one row takes the tick off the
    // row that had it.
    chooser->cellForRow(2)->tap();
    EXPECT_TRUE(ticked(2));
    EXPECT_FALSE(ticked(0));
    chooser->cellForRow(1)->tap();
    EXPECT_TRUE(ticked(1));
    EXPECT_FALSE(ticked(2));
    chooser->saveChanges();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !container->currentCard; }));
    EXPECT_EQ(Event::cache()["ev1"]._attractScreenId, std::optional<QString>("a1"));
    EXPECT_EQ(storedEvent().value("attractScreenId").toString(), "a1");

    // The none row clears the choice.
    open(Source::attracts);
    // The new chooser has its tick from the event: the a1 saved above is Alpha in row 1, below the
    // built-in row.
    EXPECT_TRUE(ticked(1));
    chooser->cellForRow(0)->tap();
    chooser->saveChanges();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !container->currentCard; }));
    // Saving the built-in row leaves the cached field without a value, and the stored one reads as
    // an empty string.
    EXPECT_FALSE(Event::cache()["ev1"]._attractScreenId);
    EXPECT_TRUE(storedEvent().value("attractScreenId").toString().isEmpty());

    // Sticker sets, oldest first.
    StickerSet old, young;
    // By name Glasses would come before Hats. By creation time Hats, at 100 seconds, precedes
    // Glasses, at 200, so the expected order can come from the dates and not from the names. The
    // three storage paths give the "3 stickers" of its row.
    old.id = "s-old", old.name = "Hats", old.storagePaths = {"a", "b", "c"}, old.createdDate = QDateTime::fromSecsSinceEpoch(100);
    young.id = "s-new", young.name = "Glasses", young.createdDate = QDateTime::fromSecsSinceEpoch(200);
    StickerSet::cache() = {{"s-new", young}, {"s-old", old}};
    open(Source::stickers);
    EXPECT_EQ(titles(), (QStringList{"None", "Hats", "Glasses"}));
    EXPECT_EQ(chooser->cellForRow(0)->bottomLabel->text(), "Guests cannot add stickers");
    EXPECT_EQ(chooser->cellForRow(1)->bottomLabel->text(), "3 stickers");
    chooser->cellForRow(2)->tap();
    chooser->saveChanges();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !container->currentCard; }));
    EXPECT_EQ(Event::cache()["ev1"].stickerSetId, std::optional<QString>("s-new"));
    EXPECT_EQ(storedEvent().value("stickerSetId").toString(), "s-new");
}

TEST_F(ChooserTest, AWriteThatCannotBeMadeOrFailsIsReportedAndTheCardStays) {
    AttractScreen a;
    a.id = "a1", a.name = "Alpha", a.owners = {"u1"};
    AttractScreen::setCache({{"a1", a}});
    AttractScreen::sortedByName() = {a};

    // An event without an id cannot be written.
    Event::cache()["ev1"].id = std::nullopt;
    // The tick is made on row 1, Alpha, so there is a real choice to save and the missing event id
    // is what stops it.
    open(Source::attracts);
    chooser->cellForRow(1)->tap();
    chooser->saveChanges();
    ASSERT_TRUE(testsupport::spinUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "Could not save");
    EXPECT_EQ(container->currentCard, chooser);
    // Presses the alert's first button and lets it go away, so that the next alert() finds a new
    // alert and not this one.
    alert()->trigger(0);
    advance(0.5);

    // The chosen screen left the cache: nothing is written.
    Event::cache()["ev1"].id = "ev1";
    // The chooser still has a1 ticked, but the id can no longer be looked up when saving.
    AttractScreen::setCache({});
    chooser->saveChanges();
    // There is no waiting here: with nothing to write, the alert is already up when saveChanges()
    // returns.
    ASSERT_TRUE(alert());
    EXPECT_TRUE(storedEvent().value("attractScreenId").toString().isEmpty());
    alert()->trigger(0);
    advance(0.5);

    // A store that cannot write.
    AttractScreen::setCache({{"a1", a}});
    // Alpha is back in the cache and the event has its id again, so the save passes the earlier
    // checks and gets as far as the write that fails.
    recordtest::useDefaultCloudApp("chooser-broken", true);
    chooser->saveChanges();
    ASSERT_TRUE(testsupport::spinUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(container->currentCard, chooser);
}

TEST_F(ChooserTest, RowTextsAndOwnerLabels) {
    // The suffix needs a reseller uid on the account. A template of one's own stays plain even if
    // it is also public. The reseller's name is shown whole up to 13 characters; at 14,
    // "Fourteenchars1" is cut to its first 12 plus an ellipsis, while "big photo booth company"
    // becomes its initials, BPBC. A reseller without a name and an unrelated owner give no suffix.
    const struct {
        std::optional<QString> resellerUid;
        std::optional<QString> resellerName;
        QStringList owners;
        QString shown;
    } labels[] = {
        {std::nullopt, std::nullopt, {"public"}, "N"},
        {QString("r1"), QString("Res"), {"public", "u1"}, "N"},
        {QString("r1"), QString("Res"), {"public"}, "N (Public)"},
        {QString("r1"), std::nullopt, {"r1"}, "N"},
        {QString("r1"), QString("Thirteen Char"), {"r1"}, "N (Thirteen Char)"},
        {QString("r1"), QString("Fourteenchars1"), {"r1"}, QString("N (Fourteenchar") + QChar(0x2026) + ")"},
        {QString("r1"), QString("big photo booth company"), {"r1"}, "N (BPBC)"},
        {QString("r1"), QString("Res"), {"u9"}, "N"},
        {QString("u1"), QString("Self"), {"u1"}, "N (Self)"},  // own reseller id: the reseller rule applies
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.shown.toStdString());
        setAccount("u1", l.resellerUid, l.resellerName);
        // The label depends on the signed-in account, which is not a parameter, so the account has
        // to be set just before the call.
        EXPECT_EQ(ChooserTableViewCell::ownerLabelledName("N", l.owners), l.shown);
    }
    // The last case made u1 its own reseller, and this clears it before the rows below are made.
    setAccount("u1");

    // Template details.
    Template t = Template::decode(templateDocument("Four", {"u1"}, 4));
    t.id = "four";
    // Three scenes and the transparent one add up to the "4 scenes" of the row, and the forced
    // flag adds "(forced)".
    t._scenes.resize(3);
    t.transparentScene = true;
    t.dudidEzorurionForced = true;
    Template plain = Template::decode(templateDocument("Plain", {"u1"}, 1));
    plain.id = "plain";
    plain.aiFilters = std::vector<VivrelFilter>{};
    Template::cache() = {{"four", t}, {"plain", plain}};
    Event::cache()["ev1"].templateIds = {"four", "plain"};
    makePaginators();
    open(Source::templates);
    // Neither template was written to the store, so the paginators do not bring them. "Selected"
    // finds them in the cache through the event's ids.
    pick(3);
    ASSERT_EQ(chooser->numberOfRows(), 2);
    EXPECT_EQ(chooser->cellForRow(0)->bottomLabel->text(), "4-photo, 4 scenes (forced)");
    EXPECT_EQ(chooser->cellForRow(1)->bottomLabel->text(), "1-photo, 0 scenes");
    container->popCard();
    advance(0.5);

    // Attract screens against a 1920 x 1080 screen at scale 1, or 960 x 540 at scale 2.
    const struct {
        QSizeF size;
        QString text;
    } sizes[] = {
        {{1920, 1080}, "Designed for this iPad"},
        {{1080, 1920}, "Designed for this iPad, iPad needs rotation"},
        {{1080, 1080}, "Not designed for this iPad, may display incorrectly"},
    };
    // Both pairs describe 1920 x 1080 pixels, since 960 x 540 points at scale 2 come to the same.
    // The same texts must therefore come out in both rounds.
    for (const auto& [bounds, scale] : {std::pair{QRect(0, 0, 1920, 1080), 1.0}, std::pair{QRect(0, 0, 960, 540), 2.0}}) {
        platform::ui::ScreenMetrics::overrideMainScreenBounds(bounds);
        platform::ui::ScreenMetrics::overrideScale(scale);
        AttractScreen::Cache cache;
        std::vector<AttractScreen> sorted;
        for (const auto& s : sizes) {
            AttractScreen a;
            // The expected text also serves as id and name, which keeps the three entries apart in
            // the cache.
            a.id = s.text, a.name = s.text, a.sizePixels = s.size;
            cache.insert(*a.id, a);
            sorted.push_back(a);
        }
        AttractScreen::setCache(cache);
        AttractScreen::sortedByName() = sorted;
        open(Source::attracts);
        EXPECT_EQ(chooser->cellForRow(0)->bottomLabel->text(), "Designed for this iPad, iPad needs rotation");  // landscape built-in
        // The built-in screen takes row 0, so entry i of the table is in row i + 1.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(chooser->cellForRow(i + 1)->bottomLabel->text(), sizes[i].text);
        container->popCard();
        advance(0.5);
    }
    // Width in points, height in pixels also counts.
    AttractScreen mixed;
    // The loop leaves a screen of 960 x 540 points at scale 2. The width of 960 matches the points
    // and the height of 1080 matches the pixels, so the sides are compared one by one.
    mixed.id = "m", mixed.name = "m", mixed.sizePixels = QSizeF(960, 1080);
    AttractScreen::setCache({{"m", mixed}});
    AttractScreen::sortedByName() = {mixed};
    open(Source::attracts);
    EXPECT_EQ(chooser->cellForRow(1)->bottomLabel->text(), "Designed for this iPad");
}
