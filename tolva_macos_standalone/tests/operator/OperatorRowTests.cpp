// The operator's row and card builders, laid out offscreen.
#include "widgets/StyleHelpers.h"
#include "backend/UserAccount.h"
#include "widgets/AccountAvatar.h"
#include "widgets/ViewFactory.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/CloudApp.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/http/LoopbackHttpServer.h"
#include "platform/imaging/ImageCodec.h"
#include "tests/widgets/UiTestSupport.h"

#include <QApplication>
#include <atomic>
#include <memory>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tolva;
using platform::ui::Idiom;
using platform::ui::ScreenMetrics;

namespace {

// Builds rows and cards with `ViewFactory`, lays them out in an offscreen host window, and checks
// the geometry, colours, fonts and taps that result. A test passes the built widget to `place`,
// which parents, shows and sizes it, then finds its parts by view tag, label text or type. The
// account tests build on this fixture and also use the cloud sign-in and the current account, both
// shared beyond a single test and so reset around each one. Right and bottom edges are written as
// `right() + 1` and `bottom() + 1`, because `QRect` reports the last pixel inside the rectangle.
class RowTest : public OffscreenUiTest {
protected:
    // `host` is a member, so it is constructed before this runs and the `QApplication` must
    // already exist by then. It is shown here because children of a hidden window would not become
    // visible in `place`.
    void SetUp() override {
        OffscreenUiTest::SetUp();
        host.resize(400, 600);
        host.show();
    }
    // Lays `row` out at the given width (and its own height, or `height`).
    QWidget* place(QWidget* row, int width = 400, std::optional<int> height = std::nullopt) {
        // Parenting hands the row to `host`, which deletes it with the fixture, so tests do not
        // delete placed rows. `setParent` also hides a widget, hence the `show` that follows.
        row->setParent(&host);
        row->show();
        row->adjustSize();
        // Without a given height the row gets the height of its size hint, so a test that checks
        // `row->height()` is checking what the builder asked for.
        row->resize(width, height.value_or(row->sizeHint().height()));
        // Layout requests are posted events; they must be delivered before a test reads any
        // child's geometry.
        QCoreApplication::processEvents();
        return row;
    }
    // Searches all descendants for an exact text match and returns null if there is none. The
    // comparison uses the label's stored text, so a title that is drawn cut is still found by its
    // full wording.
    static QLabel* label(QWidget* row, const QString& text) {
        for (QLabel* l : row->findChildren<QLabel*>())
            if (l->text() == text) return l;
        return nullptr;
    }
    static QColor textColor(QWidget* w) { return w->palette().color(QPalette::WindowText); }
    QWidget host;
    // The 20s here are the margin seen throughout the checks: in a row 400 wide, content starts at
    // 20 and ends at 380.
    ViewFactory factory{20, 20};
};

// The 24 pixel width enters the title positions expected below. The fill is needed because a new
// `QImage` of a given size holds uninitialised pixels.
QImage icon() {
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

}  // namespace

// Runs with and without an icon, since the icon moves only the title: it starts at 20 without one,
// and at 20 + 24 + 16 = 60 with one. The switch stays at the trailing margin in both cases.
TEST_F(RowTest, SwitchRowPlacesTitleAfterTheMarginOrTheIconAndPadsTheSwitch) {
    for (bool withIcon : {false, true}) {
        auto* control = new UIClosureSwitch;
        QWidget* row = place(factory.makeSwitchRow(withIcon ? std::optional(icon()) : std::nullopt, "Sound", false, control));
        QLabel* title = label(row, "Sound");
        ASSERT_TRUE(title);
        EXPECT_EQ(viewTag(title), 2);
        EXPECT_EQ(viewWithTag(row, 2), title);
        EXPECT_EQ(title->geometry().left(), withIcon ? 20 + 24 + 16 : 20);
        EXPECT_EQ(control->geometry().right() + 1, 400 - 20);
        EXPECT_EQ(control->geometry().top(), 15);
        // The switch alone sets the row's height, with 15 above it and 15 below.
        EXPECT_EQ(row->height(), control->height() + 30);
        EXPECT_EQ(control->onTintColor, accountBrandColor3());
        EXPECT_EQ(textColor(title), QColor(Qt::black));
        EXPECT_EQ(title->font().pixelSize(), 16);
    }
}

// An empty action must leave out the button altogether, while a real one adds exactly one button.
TEST_F(RowTest, ValueRowRunsItsTapOnceAndWithoutTapHasNoButton) {
    QWidget* plain = place(factory.makeValueRow(std::nullopt, "Copies", false, "3", {}), 400, 50);
    EXPECT_TRUE(plain->findChildren<QPushButton*>().isEmpty());
    QLabel* value = label(plain, "3");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->geometry().right() + 1, 380);
    EXPECT_EQ(textColor(value), accountBrandColor3());
    EXPECT_EQ(value->font().weight(), QFont::DemiBold);

    int taps = 0;
    QWidget* tappable = place(factory.makeValueRow(std::nullopt, "Copies", false, "3", [&] { ++taps; }), 400, 50);
    const auto buttons = tappable->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    // The button covers the whole row, so a tap anywhere on it counts, not just one on the value.
    EXPECT_EQ(buttons[0]->geometry(), tappable->rect());
    buttons[0]->click();
    EXPECT_EQ(taps, 1);

    // A long title gives way before the value does.
    QWidget* squeezed = place(
        factory.makeValueRow(std::nullopt, QString(80, 'W'), false, "Twelve copies", {}), 300, 50);
    // At 300 wide the 80 letters cannot fit beside the value. The value keeps its full hinted
    // width, so the title takes all the shrinking.
    EXPECT_EQ(label(squeezed, "Twelve copies")->width(), label(squeezed, "Twelve copies")->sizeHint().width());
}

// Checks four row builders against one table, because each must treat a long title the same way in
// spite of its different trailing control, gap and tag.
TEST_F(RowTest, ATitleWrapsOnlyWhenMultilineElseItIsCutAtItsTailWithAnEllipsis) {
    const QString title = "Print a copy of every photo for each guest who asks for one at the desk";
    struct Builder {
        const char* name;
        // The row, and what stands at the title's trailing end (none: the row's margin).
        std::function<QWidget*(bool multiline, QWidget** trailing)> make;
        int gap;  // between the title and what stands after it
        int tag;  // the title's (0: none)
    };
    const Builder builders[] = {
        {"switch", [&](bool m, QWidget** t) { auto* c = new UIClosureSwitch; *t = c; return factory.makeSwitchRow(std::nullopt, title, m, c); }, 16, 2},
        {"value", [&](bool m, QWidget** t) {
             // The value's label is made inside the builder, so it can only be looked up once the
             // row exists. The switch and text field cases create their control first and pass it
             // in.
             QWidget* row = factory.makeValueRow(std::nullopt, title, m, "On", {});
             *t = label(row, "On");
             return row;
         }, 20, 0},
        {"text field", [&](bool m, QWidget** t) { auto* f = new QLineEdit("x"); *t = f; return factory.makeTextFieldRow(std::nullopt, title, m, f); }, 16, 0},
        {"segment", [&](bool m, QWidget** t) {
             *t = nullptr;
             return factory.makeSegmentRow(icon(), title, m, new UIClosureSegment({"Off", "On"}, 0));
         }, 20, 2},
    };
    // Renders the label's content on white without its window background, so two labels can be
    // compared pixel by pixel whatever stands behind them.
    const auto drawn = [](QWidget* w) {
        QImage image(w->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    for (const Builder& b : builders)
        for (bool multiline : {false, true}) {
            SCOPED_TRACE(std::string(b.name) + (multiline ? " multiline" : " one line"));
            QWidget* trailing = nullptr;
            QWidget* row = place(b.make(multiline, &trailing), 300);
            QLabel* shown = label(row, title);
            ASSERT_TRUE(shown);
            EXPECT_EQ(viewTag(shown), b.tag);
            // With no trailing widget the title is measured against the row's edge: for the
            // segment row it must end at 300 - 20 = 280.
            EXPECT_EQ(shown->geometry().right() + 1 + b.gap, trailing ? trailing->geometry().left() : 300);
            const int oneLine = shown->fontMetrics().height();
            if (multiline) {
                EXPECT_TRUE(shown->wordWrap());
                // Confirms that the title really needs more than two lines at this width, so the
                // wrapping case is not passing on a text that would have fitted anyway.
                EXPECT_GT(shown->heightForWidth(shown->width()), 2 * oneLine);
                continue;
            }
            EXPECT_FALSE(shown->wordWrap());
            EXPECT_LT(shown->height(), 2 * oneLine);
            // It reads as the title cut at its tail with an ellipsis.
            const QString cut = shown->fontMetrics().elidedText(title, Qt::ElideRight, shown->contentsRect().width());
            // Guards the comparison below: if the title fitted uncut, matching images would prove
            // nothing about the ellipsis.
            ASSERT_TRUE(cut.endsWith(QChar(0x2026)));
            // A plain label holding the already cut text, with the same font, palette, alignment
            // and size, so that the drawn text is the only thing that can differ.
            QLabel expected(cut);
            expected.setFont(shown->font());
            expected.setPalette(shown->palette());
            expected.setAlignment(shown->alignment());
            expected.resize(shown->size());
            EXPECT_EQ(drawn(shown), drawn(&expected));
        }
}

TEST_F(RowTest, TextFieldRowIsFortySixHighWithARightAlignedBorderedField) {
    auto* field = new QLineEdit("abc");
    QWidget* row = place(factory.makeTextFieldRow(std::nullopt, "Name", false, field));
    // The height is the 30 high field plus 8 above and 8 below.
    EXPECT_EQ(row->height(), 46);
    EXPECT_EQ(field->height(), 30);
    EXPECT_EQ(field->geometry().top(), 8);
    EXPECT_TRUE(field->alignment() & Qt::AlignRight);
    EXPECT_TRUE(field->styleSheet().contains("1px solid #D8D8D8"));
    EXPECT_TRUE(field->styleSheet().contains("border-radius: 8px"));
    // This label has no parent and is never placed, so the test has to delete it itself.
    QLabel* made = ViewFactory::makeLabel("", Qt::red, idiomFont(14));
    EXPECT_TRUE(made->wordWrap());
    delete made;
}

TEST_F(RowTest, CardButtonIsSquareTaggedAndTappedOnce) {
    // The fixed size icons are centred across the card: on the pad 72 + 56 / 2 = 100, half of 200.
    // With `keepImageSize` the icon instead fills the width between margins: 200 - 2 * 20 = 160 on
    // the pad, 200 - 2 * 12 = 176 on the phone.
    struct Case {
        Idiom idiom;
        bool keepImageSize;
        QRect icon;  // in a 200 x 200 card
    } cases[] = {
        {Idiom::pad, false, QRect(72, 54, 56, 48)},
        {Idiom::phone, false, QRect(81, 74, 37, 32)},
        {Idiom::pad, true, QRect(20, 20, 160, 0)},  // height: down to 20 above the title
        {Idiom::phone, true, QRect(12, 12, 176, 0)},
    };
    for (const Case& c : cases) {
        // The idiom has to be set before the card is built, since the expected icon sizes and
        // margins depend on it.
        ScreenMetrics::overrideIdiom(c.idiom);
        int taps = 0;
        QWidget* card = place(factory.makeCardButton(icon(), c.keepImageSize, "Photo", 18, Qt::blue, Qt::white,
                                                     [&] { ++taps; }),
                              200, 300);
        // The card was given 200 by 300, so this shows that it holds itself square on its width.
        EXPECT_EQ(card->size(), QSize(200, 200));
        QWidget* iconView = viewWithTag(card, 1);
        QWidget* title = viewWithTag(card, 2);
        auto* button = qobject_cast<QPushButton*>(viewWithTag(card, 3));
        ASSERT_TRUE(iconView && title && button);
        EXPECT_EQ(iconView->geometry().topLeft(), c.icon.topLeft());
        EXPECT_EQ(iconView->width(), c.icon.width());
        if (c.icon.height() > 0) {
            EXPECT_EQ(iconView->height(), c.icon.height());
        } else {
            // The icon's height depends on the title's here, so only the gap between them is
            // checked: 20 on the pad, 12 on the phone.
            EXPECT_EQ(iconView->geometry().bottom() + 1, title->geometry().top() - (c.idiom == Idiom::pad ? 20 : 12));
        }
        EXPECT_EQ(title->geometry().left(), 4);
        EXPECT_EQ(title->width(), 192);
        EXPECT_EQ(button->geometry(), card->rect());
        button->click();
        EXPECT_EQ(taps, 1);
    }
    // Without an action the card swallows the press.
    QWidget* inert = place(factory.makeCardButton(std::nullopt, false, "None", 18, Qt::blue, Qt::white, {}), 120, 120);
    // The button is there even without an action. Nothing is expected afterwards: the test passes
    // if the click returns, whereas calling an empty `std::function` would throw.
    qobject_cast<QPushButton*>(viewWithTag(inert, 3))->click();
}

// `makeNumberSquare` adds its four constraints to the caller's list without activating them, so
// the caller can activate them together with its own.
TEST_F(RowTest, NumberSquareWaitsForItsCallerToActivate) {
    ConstraintList constraints;
    QWidget* square = factory.makeNumberSquare("12", Qt::red, constraints);
    EXPECT_EQ(constraints.size(), 4u);
    // The fixed size must not be in force yet; it may only come from the activation that follows.
    EXPECT_NE(square->minimumSize(), QSize(38, 38));
    activateConstraints(constraints);
    place(square, 38, 38);
    EXPECT_EQ(square->size(), QSize(38, 38));
    QLabel* number = label(square, "12");
    EXPECT_EQ(number->geometry().center(), square->rect().center());
}

TEST_F(RowTest, SectionHeaderDividerBadgeAndAccessory) {
    QWidget* bare = place(factory.makeSectionHeader(std::nullopt, 0, true, std::nullopt, nullptr));
    // With neither title nor badge the header is just its divider: 10 above, 1 for the line, 10
    // below.
    EXPECT_EQ(bare->height(), 21);
    ASSERT_EQ(bare->findChildren<QWidget*>().size(), 1);
    EXPECT_EQ(bare->findChildren<QWidget*>()[0]->geometry(), QRect(0, 10, 400, 1));

    // A badge is expected only where `hide` is false and a colour is given. The accessory takes
    // the trailing place only when there is no badge, as in the last case.
    struct Case {
        const char* name;
        int count;
        bool hide;
        std::optional<QColor> color;
        bool withAccessory;
        bool badge, accessory;
    } cases[] = {
        {"hidden", 0, true, Qt::red, false, false, false},
        {"no colour", 3, false, std::nullopt, false, false, false},
        {"badge wins over accessory", 3, false, Qt::red, true, true, false},
        {"accessory", 3, true, Qt::red, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* accessory = c.withAccessory ? new QPushButton("^") : nullptr;
        QWidget* header = place(factory.makeSectionHeader(QStringLiteral("Open items"), c.count, c.hide, c.color, accessory));
        QWidget* badge = viewWithTag(header, 4);
        EXPECT_EQ(badge != nullptr, c.badge);
        if (badge) {
            EXPECT_EQ(badge->height(), 20);
            // 38 is a minimum width, so a longer count may widen the badge. Its trailing edge
            // stays at the margin.
            EXPECT_GE(badge->width(), 38);
            EXPECT_EQ(badge->geometry().right() + 1, 380);
            EXPECT_EQ(qobject_cast<QLabel*>(badge)->text(), "3");
        }
        if (accessory) {
            EXPECT_EQ(accessory->isVisibleTo(header), c.accessory);
        }
        QLabel* title = label(header, "Open items");
        // The title starts at 37: the 10 above the divider, the line itself, and 26 below it.
        // Another 20 follows under the title.
        EXPECT_EQ(title->geometry().top(), 10 + 1 + 26);
        EXPECT_EQ(header->height(), title->geometry().bottom() + 1 + 20);
        EXPECT_EQ(title->font().pixelSize(), 18);
        // An accessory that was not shown is deleted here, after the last check that uses it. One
        // that was shown belongs to the header and goes with it.
        if (!accessory || !c.accessory) delete accessory;
    }
}

TEST_F(RowTest, NavigationRowColoursPaddingDetailAndTap) {
    // Error takes precedence over warning when both are set. The invalid `QColor()` in the plain
    // case stands for a row that fills no background at all.
    struct Case {
        const char* name;
        bool error, warning;
        QColor background, status;
    } colours[] = {
        {"error wins", true, true, surfaceColors().redTint, greyAndAlertColors().alertRed},
        {"warning", false, true, surfaceColors().yellowTint, Qt::black},
        {"plain", false, false, QColor(), accountBrandColor3()},
    };
    for (const Case& c : colours) {
        SCOPED_TRACE(c.name);
        NavigationRow r;
        r.title = "Camera";
        r.accessory = NavigationRowAccessory::makeText("Ready");
        r.error = c.error;
        r.warning = c.warning;
        QWidget* row = place(factory.makeNavigationRow(r));
        EXPECT_EQ(row->autoFillBackground(), c.background.isValid());
        if (c.background.isValid()) {
            EXPECT_EQ(row->palette().color(QPalette::Window), c.background);
        }
        QWidget* status = viewWithTag(row, 1);
        ASSERT_TRUE(status);
        EXPECT_EQ(textColor(status), c.status);
        EXPECT_EQ(status->geometry().right() + 1, 380);
    }

    NavigationRow padded;
    padded.title = "Printer";
    padded.accessory = NavigationRowAccessory::arrow();
    padded.padded = true;
    QWidget* row = place(factory.makeNavigationRow(padded));
    QLabel* title = label(row, "Printer");
    EXPECT_EQ(title->geometry().top(), 24);
    // The divider takes its pixel from the lower 24 of padding and adds nothing to the height.
    EXPECT_EQ(row->height(), 24 + title->height() + 24);
    // The divider is recognised by its rectangle alone: full width, 1 high, on the row's last line
    // of pixels.
    bool divider = false;
    for (QWidget* w : row->findChildren<QWidget*>())
        divider |= w->geometry() == QRect(0, row->height() - 1, 400, 1);
    EXPECT_TRUE(divider);

    int taps = 0;
    NavigationRow detailed;
    detailed.title = "Gallery";
    detailed.detail = "A long explanation that wraps over more than one line in a narrow row of the operator screen.";
    detailed.tapAction = [&] { ++taps; };
    // At 240 wide the detail must wrap. The row then has to grow with it: 10 between title and
    // detail, and 12 below the detail.
    row = place(factory.makeNavigationRow(detailed), 240);
    QLabel* detail = label(row, *detailed.detail);
    EXPECT_GT(detail->height(), detail->fontMetrics().height());
    EXPECT_EQ(detail->geometry().top(), label(row, "Gallery")->geometry().bottom() + 1 + 10);
    EXPECT_EQ(row->height(), detail->geometry().bottom() + 1 + 12);
    row->findChild<QPushButton*>()->click();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(row->findChild<QPushButton*>()->geometry(), row->rect());

    // A pinned status reaches down to half a spacing above the detail's bottom.
    NavigationRow pinned = detailed;
    // Starts from a copy of the detailed row, so the action is cleared to leave the status as the
    // only difference under test.
    pinned.tapAction = {};
    pinned.accessory = NavigationRowAccessory::makeText("Two\nlines");
    pinned.pinAccessoryBottom = true;
    row = place(factory.makeNavigationRow(pinned), 300);
    QWidget* status = viewWithTag(row, 1);
    detail = label(row, *pinned.detail);
    // The status label's own bottom margin is taken off first, so it is the edge of its content
    // that is compared with the detail.
    EXPECT_EQ(status->geometry().bottom() + 1 - status->contentsMargins().bottom(), detail->geometry().bottom() + 1 - 10);
    EXPECT_EQ(status->geometry().top(), label(row, "Gallery")->geometry().top());

    NavigationRow spanning;
    spanning.title = "Title";
    row = place(factory.makeNavigationRow(spanning));
    // With no accessory, the title runs all the way to the trailing margin.
    EXPECT_EQ(label(row, "Title")->geometry().right() + 1, 380);
}

TEST(AccountInitials, TakeTheFirstLetterOfAtMostThreeNameParts) {
    // An empty name gives "You", but one of only spaces gives nothing. Runs of spaces count as one
    // separator, a fourth part is dropped ("ada king noel lovelace" gives "AKN"), and accented
    // letters are put in upper case too.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", "You"},
        {"   ", ""},
        {"ada", "A"},
        {"ada  king", "AK"},
        {"ada lovelace", "AL"},
        {"  ada   king  lovelace ", "AKL"},
        {"ada king noel lovelace", "AKN"},
        {"\u00e9mile zola", "\u00c9Z"},
    };
    for (const auto& [name, initials] : cases) EXPECT_EQ(accountInitials(name), initials) << name.toStdString();
}

namespace {

// Adds a cloud sign-in and a test account to the row fixture. Every test starts signed out; those
// that need a user call `signIn` first.
class AccountCardTest : public RowTest {
protected:
    void SetUp() override {
        RowTest::SetUp();
        auth = platform::cloud::Auth::auth(platform::cloud::CloudApp::instance());
        ASSERT_TRUE(auth);
        auth->signOut();
        account.email = "ada@example.com";
    }
    void TearDown() override {
        // `TearDown` runs even when the assertion in `SetUp` has failed, so `auth` can still be
        // null here.
        if (auth) auth->signOut();
        // The current account is static state, so one left behind would change the avatars and
        // initials of later tests.
        Current::setUserAccount(std::nullopt);
        RowTest::TearDown();
    }
    // Creating a user also signs it in, which the last assertion confirms. The static counter
    // gives each call in the process a new address, so no call collides with a user made by an
    // earlier test.
    void signIn() {
        static int n = 0;
        bool done = false;
        auth->createUser(QString("ada%1@example.com").arg(++n), "correct horse", [&](const auto& user, const auto&) {
            EXPECT_TRUE(user);
            done = true;
        });
        // The result arrives through a callback, so the main loop has to run until it has come.
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(auth->currentUser());
    }
    // Samples the middle of the avatar 6 pixels below its top, which is inside the circle but
    // above the initials, so the result is the fill colour and not the text's.
    static QColor avatarColor(QWidget* avatar) {
        const QImage shot = avatar->grab().toImage();
        return shot.pixelColor(shot.width() / 2, 6);
    }
    std::shared_ptr<platform::cloud::Auth> auth;
    UserAccount account;
};

}  // namespace

TEST_F(AccountCardTest, WithoutASignedInUserTheCardIsAnEmptyView) {
    QWidget* card = factory.makeAccountSummaryCard(account);
    EXPECT_TRUE(card->children().isEmpty());
    // A plain widget without a layout has an invalid size hint, whose height is -1, so the empty
    // card asks for no room.
    EXPECT_EQ(card->sizeHint().height(), -1);
    EXPECT_EQ(accountInitials(), "You");
    delete card;
}

TEST_F(AccountCardTest, ShowsAvatarEmptyNameAndEmailBesideItOverADivider) {
    signIn();
    struct Case {
        std::optional<QStringList> colors;
        QColor avatar;
    };
    // The avatar takes the second colour of the account's list. It falls back to orange when there
    // is no account, when the list has only one entry, or when the second entry is not a valid
    // colour.
    const std::vector<Case> cases = {
        {std::nullopt, systemOrange()},
        {QStringList{"#112233"}, systemOrange()},
        {QStringList{"#112233", "not a colour"}, systemOrange()},
        {QStringList{"#112233", "#22AA44"}, QColor(0x22, 0xAA, 0x44)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colors ? c.colors->join(',').toStdString() : "no account");
        Current::setUserAccount(c.colors ? std::optional(QVariantMap{{"colors", *c.colors}}) : std::nullopt);
        QWidget* card = place(factory.makeAccountSummaryCard(account));
        // 125 in all: the 84 high avatar between two margins of 20, plus the divider.
        EXPECT_EQ(card->height(), 20 + 84 + 20 + 1);

        auto* avatar = card->findChild<QLabel*>("accountAvatar");
        ASSERT_TRUE(avatar);
        EXPECT_EQ(avatar->geometry(), QRect(20, 20, 84, 84));
        EXPECT_FALSE(avatar->pixmap().isNull());
        EXPECT_EQ(avatarColor(avatar), c.avatar);

        // The new user was created without a name, so its label is empty and can only be told
        // apart as the empty label that is not the avatar.
        QLabel* name = nullptr;
        for (QLabel* l : card->findChildren<QLabel*>())
            if (l != avatar && l->text().isEmpty()) name = l;
        QLabel* email = label(card, "ada@example.com");
        ASSERT_TRUE(name && email);
        EXPECT_EQ(name->geometry().left(), 20 + 84 + 20);
        EXPECT_EQ(name->geometry().top(), 20 + 4);
        EXPECT_EQ(name->font().weight(), QFont::DemiBold);
        EXPECT_EQ(textColor(name), QColor(Qt::black));
        EXPECT_EQ(email->geometry().left(), 20 + 84 + 20);
        EXPECT_EQ(email->geometry().top(), name->geometry().bottom() + 1 + 2);
        EXPECT_EQ(textColor(email), QColor(0x91, 0x91, 0x91));
        EXPECT_LE(email->geometry().right() + 1, 400 - 20);

        // Here the colour is matched as well as the rectangle, so another widget on the last pixel
        // line would not pass for the divider.
        bool divider = false;
        for (QWidget* w : card->findChildren<QWidget*>())
            divider |= w->geometry() == QRect(0, card->height() - 1, 400, 1) &&
                       w->palette().color(QPalette::Window) == QColor(0xD8, 0xD8, 0xD8);
        EXPECT_TRUE(divider);
    }
    EXPECT_EQ(accountInitials(), "You");
}

// Follows an avatar from its initials to the end of the fetch, once for a picture that exists and
// once for a 404, and then checks that a fetched picture is reused.
TEST_F(AccountCardTest, TheAccountsPictureTakesTheInitialsPlaceOnceItHasCome) {
    testsupport::LoopbackHttpServer server;
    // Atomic because the request handlers run on the server's threads while the test reads the
    // count on its own.
    std::atomic<int> hits{0};
    server.server().Get("/me.png", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        // The picture is deliberately not square, so filling an 84 by 84 avatar shows that it is
        // fitted to the circle's box.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        res.set_content(platform::encodePng(picture)->toStdString(), "image/png");
        res.set_header("Connection", "close");  // the server stops without waiting for a kept connection
    });
    server.server().Get("/gone.png", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.status = 404;
        res.set_header("Connection", "close");
    });
    ASSERT_TRUE(server.start());
    const auto centre = [](const QLabel* view) {
        const QImage shown = view->pixmap().toImage();
        return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
    };
    struct Case {
        const char* path;
        bool comes;
    } cases[] = {{"/me.png", true}, {"/gone.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        hits = 0;
        // The account has to be in place before the avatar is made, as the picture's URL is taken
        // from it.
        Current::setUserAccount(QVariantMap{{"imageStorageUrl", server.base() + c.path}});
        std::unique_ptr<QLabel> avatar(accountAvatarView(Qt::blue, 84));
        // The initials, fitted, until the fetch has ended.
        EXPECT_LT(avatar->pixmap().height(), 84);
        // The pixmap reaches the full size once the fetch has ended, whether it succeeded or not,
        // so the same wait serves both cases.
        ASSERT_TRUE(testsupport::spinUntil([&] { return avatar->pixmap().size() == QSize(84, 84); }, 10000));
        EXPECT_EQ(hits.load(), 1);
        // Then the picture, or the initials, filling the circle.
        const QImage shown = avatar->pixmap().toImage();
        // The corner lies outside the circle and must stay transparent.
        EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
        // Compares two truths: the centre is red exactly when the picture was served, so the 404
        // case fails if any red shows.
        EXPECT_EQ(centre(avatar.get()) == QColor(Qt::red), c.comes);
    }
    // A picture that came is kept: the next avatar shows it at once.
    Current::setUserAccount(QVariantMap{{"imageStorageUrl", server.base() + "/me.png"}});
    std::unique_ptr<QLabel> again(accountAvatarView(Qt::blue, 30));
    // There is no wait before this check, so the picture must already be there when the call
    // returns. It was first shown at 84 and is now asked for at 30, so it is also fitted anew.
    EXPECT_EQ(again->pixmap().size(), QSize(30, 30));
    EXPECT_EQ(centre(again.get()), QColor(Qt::red));
    // Stops the server while `hits`, which its handlers write to, is still alive.
    server.stop();
}

// The address is 212 characters long, far too wide for a 300 wide card, so the label must end at
// 280 and not run past the margin.
TEST_F(AccountCardTest, ALongEmailStopsAtTheTrailingMargin) {
    signIn();
    account.email = QString("a").repeated(200) + "@example.com";
    QWidget* card = place(factory.makeAccountSummaryCard(account), 300);
    QLabel* email = label(card, account.email);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->geometry().right() + 1, 300 - 20);
}
