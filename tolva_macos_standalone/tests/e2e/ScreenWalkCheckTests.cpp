// The screen walk's checks on small windows made for them: what each finds
// and what it lets pass.
#include "tests/e2e/ScreenWalkSupport.h"

#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tolva::e2e::walk;

namespace {

// Runs each screen check on tiny windows or images whose sizes are picked so that the expected
// verdict can be worked out by hand. A test builds its widgets as children of the window, shows it
// so that visibility and style are in force, then passes the window or a widget to a check. Most
// tests put a case that must be reported next to a near miss that must pass, so a check that
// becomes too strict or too lax fails here. The last two need no window: one works on images, the
// other on a plain finding.
struct SmallWindow {
    SmallWindow() { window.resize(400, 300); }
    // Shown once its widgets are made, as a screen is.
    void show() {
        window.show();
        QCoreApplication::processEvents();
    }
    // Held by value as the parent of the widgets the tests create with plain new, so they are
    // deleted with it when the test ends.
    QWidget window;
};

}  // namespace

TEST(ScreenWalkChecks, AButtonReachingPastTheWindowsEdgeIsOutsideAndScrolledContentIsNot) {
    SmallWindow w;
    auto* inside = new QPushButton(QStringLiteral("In"), &w.window);
    inside->setGeometry(10, 10, 80, 30);
    auto* past = new QPushButton(QStringLiteral("Past"), &w.window);
    // Spans x 360 to 440 in a window 400 wide. The check tolerates one pixel past the edge, so 40
    // is well clear of that.
    past->setGeometry(360, 10, 80, 30);
    // Content larger than the window inside a scroll area the window holds.
    auto* scroll = new QScrollArea(&w.window);
    scroll->setGeometry(10, 100, 200, 150);
    auto* content = new QWidget;
    content->resize(900, 900);
    new QPushButton(QStringLiteral("Far"), content);
    // Lies far beyond the 200 by 150 scroll area, whose viewport cuts its shown part to nothing,
    // so the check skips it as unseen.
    content->findChild<QPushButton*>()->setGeometry(700, 700, 80, 30);
    scroll->setWidget(content);
    // A hidden widget past the edge is not seen.
    auto* hidden = new QPushButton(QStringLiteral("Hidden"), &w.window);
    // Would be reported too if it were visible, since 380 + 80 is past 400; only hide() keeps it
    // out of the result.
    hidden->setGeometry(380, 280, 80, 30);
    w.show();
    hidden->hide();
    const QStringList outside = widgetsOutside(&w.window);
    // Must stop the test on a wrong count, because first() below needs a non-empty list.
    ASSERT_EQ(outside.size(), 1) << outside.join(" | ").toStdString();
    EXPECT_TRUE(outside.first().contains(QStringLiteral("'Past'"))) << outside.first().toStdString();
}

TEST(ScreenWalkChecks, TextThatDoesNotFitItsWidgetIsClippedUnlessAllowed) {
    SmallWindow w;
    struct Case {
        const char* text;
        int width, height;
        bool wrap;
        bool clipped;
    };
    // In order: text, width, height, word wrap, expected verdict. Wrapped labels are judged by the
    // height they need at their width, the others by width first. The last case has ample room and
    // is still clipped, because an ellipsis in the text alone counts as elided.
    const Case cases[] = {
        {"Fits", 200, 30, false, false},
        {"A label far too long for its narrow width", 60, 30, false, true},
        {"Two lines wrapped in a label only one line high, cut", 120, 16, true, true},
        {"Wrapped and given its height", 120, 200, true, false},
        {"Elided text\u2026", 200, 30, false, true},
    };
    QList<QLabel*> labels;
    int y = 0;
    for (const Case& c : cases) {
        auto* label = new QLabel(QString::fromUtf8(c.text), &w.window);
        label->setWordWrap(c.wrap);
        label->setGeometry(0, y, c.width, c.height);
        // The 200 px label advances y by only 40, which keeps the following one inside the window;
        // both are moved to a second column below.
        y += c.height > 100 ? 40 : c.height + 2;
        labels << label;
    }
    labels.last()->move(200, 0);
    labels[3]->setGeometry(200, 40, 120, 200);
    auto* button = new QPushButton(QStringLiteral("A button with a long title"), &w.window);
    button->setGeometry(0, 250, 50, 30);
    w.show();
    for (int i = 0; i < labels.size(); ++i)
        EXPECT_EQ(clippedText(labels[i]).has_value(), cases[i].clipped) << cases[i].text;
    EXPECT_TRUE(clippedText(button).has_value());
    // The window's list names them; an allowed one is left out.
    const QStringList found = clippedTexts(&w.window, QStringLiteral("Screen"), {});
    // Three labels from the table plus the button.
    EXPECT_EQ(found.size(), 4) << found.join(" | ").toStdString();
    const QStringList allowedOne =
        clippedTexts(&w.window, QStringLiteral("Screen"), {{"Screen", "A button with", "cut on purpose"}});
    EXPECT_EQ(allowedOne.size(), 3) << allowedOne.join(" | ").toStdString();
    const QStringList otherScreen =
        clippedTexts(&w.window, QStringLiteral("Screen"), {{"Another screen", "A button with", "cut on purpose"}});
    EXPECT_EQ(otherScreen.size(), 4);
}

TEST(ScreenWalkChecks, ASegmentIsClippedWhenItsTitleDoesNotFitInsideItsPaddingOrInItsChosenWeight) {
    SmallWindow w;
    // The check measures the heavier weight only for a checkable button with "font-weight"
    // somewhere in its style sheets, so both the :checked rule and setCheckable matter here.
    const QString sheet = QStringLiteral("QPushButton { border: 1px solid #D8D8D8; padding: 6px 14px; }"
                                         "QPushButton:checked { font-weight: 600; }");
    const auto segment = [&](const QString& title, int width, int y) {
        auto* b = new QPushButton(title, &w.window);
        b->setCheckable(true);
        b->setStyleSheet(sheet);
        b->setGeometry(0, y, width, 40);
        return b;
    };
    QFont heavy = w.window.font();
    // The same weight clippedText measures with, and the 600 of the sheet.
    heavy.setWeight(QFont::DemiBold);
    const int plain = QFontMetrics(w.window.font()).horizontalAdvance(QStringLiteral("No delay"));
    const int chosen = QFontMetrics(heavy).horizontalAdvance(QStringLiteral("No delay"));
    // Room for the title, its padding and the border in the heavier weight.
    QPushButton* whole = segment(QStringLiteral("No delay"), chosen + 2 * 14 + 4, 0);
    // As wide as its plain title: the padding eats the room.
    QPushButton* tight = segment(QStringLiteral("No delay"), plain + 4, 50);
    w.show();
    EXPECT_FALSE(clippedText(whole).has_value()) << clippedText(whole).value_or(QString()).toStdString();
    const auto cut = clippedText(tight);
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->contains(QStringLiteral("padding"))) << cut->toStdString();
    // Room for the plain title and its padding only: cut once chosen.
    if (chosen > plain) {
        QPushButton* plainOnly = segment(QStringLiteral("No delay"), plain + 2 * 14 + 2, 100);
        // A child added to a window already shown stays hidden until it is shown itself.
        plainOnly->show();
        EXPECT_TRUE(clippedText(plainOnly).has_value());
    }
}

TEST(ScreenWalkChecks, AStripScrollingSidewaysBesideEmptyWidthIsCrampedAndOneFillingItsRowIsNot) {
    SmallWindow w;
    w.window.resize(800, 300);
    const auto strip = [&](QWidget* parent, int width, int y) {
        auto* scroll = new QScrollArea(parent);
        // Keeps a vertical bar from taking width from the strip.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setGeometry(0, y, width, 100);
        auto* content = new QWidget;
        content->setFixedSize(1000, 80);
        scroll->setWidget(content);
        return scroll;
    };
    // Laid out at 300 px inside a card of the window's width.
    auto* card = new QWidget(&w.window);
    card->setGeometry(0, 0, 800, 120);
    auto* column = new QWidget(card);
    // Leaves 800 - 300 = 500 px of the card empty. The strip fills this column, so the gap is
    // found only one level up, between column and card; it exceeds the threshold of 120, the
    // larger of 120 and an eighth of the window's width.
    column->setGeometry(0, 0, 300, 120);
    QScrollArea* cramped = strip(column, 300, 10);
    cramped->setObjectName(QStringLiteral("cramped"));
    // As wide as the window, still narrower than its content.
    strip(&w.window, 800, 150)->setObjectName(QStringLiteral("full"));
    w.show();
    const QStringList found = crampedStrips(&w.window);
    ASSERT_EQ(found.size(), 1) << found.join(" | ").toStdString();
    EXPECT_TRUE(found.first().contains(QStringLiteral("\"cramped\""))) << found.first().toStdString();
    // Given the card's width, it is no longer cramped.
    column->setGeometry(card->rect());
    // The strip still scrolls, its content being 1000 px wide, but no empty width is left beside
    // it.
    cramped->setGeometry(0, 10, 800, 100);
    QCoreApplication::processEvents();
    EXPECT_TRUE(crampedStrips(&w.window).isEmpty()) << crampedStrips(&w.window).join(" | ").toStdString();
}

TEST(ScreenWalkChecks, APictureOfOneColourIsBlankAndADrawnOneIsNot) {
    QImage white(640, 480, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_TRUE(blankness(white).has_value());
    // A few specks on white are still blank.
    QImage specks = white;
    // Even coordinates fall on the sampling grid, whose step is 2 for this size. Ten of 76800
    // samples leave white far above the 98.5% limit.
    for (int i = 0; i < 10; ++i) specks.setPixel(i * 40, 100, qRgb(0, 0, 0));
    EXPECT_TRUE(blankness(specks).has_value());
    // A screen with a heading, a panel and a button is not.
    QImage drawn = white;
    QPainter p(&drawn);
    p.fillRect(QRect(0, 0, 640, 80), QColor(40, 90, 200));
    p.fillRect(QRect(100, 200, 300, 120), QColor(230, 230, 230));
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("Sans"), 24));
    // The text matters: white, blue and grey are only three colours, and fewer than four counts as
    // blank.
    p.drawText(QRect(110, 210, 280, 100), Qt::AlignCenter, QStringLiteral("Hello"));
    p.end();
    EXPECT_FALSE(blankness(drawn).has_value());
    // A null picture yields no samples and keeps the defaults, one colour everywhere, so a failed
    // grab reads as blank.
    EXPECT_TRUE(blankness(QImage()).has_value());
}

TEST(ScreenWalkChecks, AKnownFailureMatchesItsScreenSizeKindAndDetail) {
    const Finding f{QStringLiteral("Camera settings"), QStringLiteral("1024x768"), QStringLiteral("outside"),
                    QStringLiteral("QScrollArea at 0,0")};
    // The extra parentheses keep the macro from splitting the braced list at its commas. An empty
    // detail matches any finding text.
    EXPECT_TRUE((KnownFailure{"Camera settings", "*", "outside", "", ""}.matches(f)));
    // Detail is matched as a part of the finding's text, whereas screen, size and kind must be
    // equal; "*" stands for any screen or size, but not for any kind.
    EXPECT_TRUE((KnownFailure{"*", "1024x768", "outside", "QScrollArea", ""}.matches(f)));
    EXPECT_FALSE((KnownFailure{"Camera settings", "1366x1024", "outside", "", ""}.matches(f)));
    EXPECT_FALSE((KnownFailure{"Camera settings", "*", "clipped", "", ""}.matches(f)));
    EXPECT_FALSE((KnownFailure{"Camera settings", "*", "outside", "QLabel", ""}.matches(f)));
}
