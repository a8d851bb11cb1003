#pragma once
// A walk through the running program's screens on a display (Xvfb), as a
// person takes it: each screen is opened through its own buttons and keys,
// checked once it has settled, kept as a screenshot, and left again with
// Escape or its close control. What a check finds is kept as a finding
// naming the screen and the display's size.
//
// The checks of one screen, on the window as the display shows it:
//  - blank: the screen's pixels (a web page's included) hold almost one
//    colour;
//  - outside: a visible widget's shown part reaches past the window's edge;
//  - clipped: a label's or button's text does not fit its widget (inside a
//    style sheet's padding, in a segment's heavier chosen weight too) or
//    was elided, unless allowed;
//  - cramped: a strip scrolls sideways beside a wide empty width;
//  - covered: with the on-screen keyboard up, a field or button of the
//    screen lies under it;
//  - escape / close / dead end: the way back to the screen before.
#include "guest/GuestExperienceRootViewController.h"
#include "platform/ui/AnimationLoop.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ViewController.h"
#include "shell/RootViewController.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"
#include "widgets/ViewEffects.h"
#include "testsupport/MainLoop.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <execinfo.h>

namespace tolva::e2e::walk {

// What one check found wrong on one screen at one size.
struct Finding {
    QString screen;
    QString size;
    QString kind;  // blank, outside, clipped, escape, close, dead end, unreached, crash, window
    QString what;
    QString text() const { return QStringLiteral("%1 at %2: %3: %4").arg(screen, size, kind, what); }
};

// A failure expected until another change lands: the screen ("*": any), the
// size ("*": any), the kind, a part of the finding's text ("" : any), and why.
struct KnownFailure {
    const char* screen;
    const char* size;
    const char* kind;
    const char* detail;
    const char* why;
    bool matches(const Finding& f) const {
        return (QLatin1String(screen) == QLatin1String("*") || f.screen == QLatin1String(screen)) &&
               (QLatin1String(size) == QLatin1String("*") || f.size == QLatin1String(size)) && f.kind == QLatin1String(kind) &&
               (!*detail || f.what.contains(QLatin1String(detail)));
    }
};

// A label or button whose text a screen cuts on purpose: its screen ("*":
// any), its object name or the start of its text, and why.
struct AllowedClip {
    const char* screen;
    const char* widget;
    const char* why;
};

// ---------------------------------------------------------------------------
// The checks, each on widgets or a grabbed picture.

// The alpha a widget is shown with: its own and its ancestors'.
inline double alphaShown(const QWidget* w) {
    double a = 1;
    for (; w; w = w->parentWidget()) a *= platform::ui::displayedAlpha(w);
    return a;
}

// The part of `w` the window shows: its rectangle in window coordinates cut
// by each ancestor's below the window (a scroll area's viewport cuts its
// content); empty when nothing of it is shown.
inline QRect shownPart(const QWidget* w) {
    const QWidget* window = w->window();
    QRect part(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
        part &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    return part;
}

// True when some ancestor below the window cuts part of `w` (a scroll
// area's viewport scrolling it, a card sliding).
inline bool cutByAncestor(const QWidget* w) {
    const QRect whole(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    return shownPart(w) != whole;
}

// A widget a person sees: shown, not faded out, some of it in the window.
inline bool seen(const QWidget* w) {
    return w->isVisible() && alphaShown(w) > 0.05 && !shownPart(w).isEmpty();
}

inline QString describe(const QWidget* w) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QStringLiteral(" \"%1\"").arg(w->objectName());
    if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
        name += QStringLiteral(" '%1'").arg(b->text().simplified());
    else if (const auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty())
        name += QStringLiteral(" '%1'").arg(l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text())
                                                  ? QTextDocumentFragment::fromHtml(l->text()).toPlainText().simplified()
                                                  : l->text().simplified());
    return name;
}

// Widgets whose shown part reaches past the window's edge (the outermost of
// each such branch only).
inline QStringList widgetsOutside(QWidget* window) {
    QStringList out;
    const QRect bounds = window->rect().adjusted(-1, -1, 1, 1);
    std::function<void(QWidget*)> visit = [&](QWidget* parent) {
        for (QObject* o : parent->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isWindow() || !seen(w)) continue;
            const QRect part = shownPart(w);
            if (!bounds.contains(part)) {
                out << QStringLiteral("%1 at %2,%3 %4x%5").arg(describe(w)).arg(part.x()).arg(part.y()).arg(part.width()).arg(part.height());
                continue;
            }
            visit(w);
        }
    };
    visit(window);
    return out;
}

inline QString plainText(const QLabel* l) {
    return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))
               ? QTextDocumentFragment::fromHtml(l->text()).toPlainText()
               : l->text();
}

// The style sheets that apply to `w`: its own and its ancestors'.
inline QString styleSheetAround(const QWidget* w) {
    QString sheets;
    for (; w; w = w->parentWidget()) sheets += w->styleSheet();
    return sheets + qApp->styleSheet();
}

// Where a button's title is drawn: inside the border and padding a style
// sheet gives it (the contents rectangle of its style), else the whole button.
inline QRect textRoom(const QAbstractButton* b) {
    const auto* push = qobject_cast<const QPushButton*>(b);
    if (!push || styleSheetAround(b).trimmed().isEmpty()) return b->rect();
    QStyleOptionButton option;
    option.initFrom(push);
    option.text = push->text();
    option.icon = push->icon();
    option.iconSize = push->iconSize();
    if (push->isChecked()) option.state |= QStyle::State_On;
    if (push->isDown()) option.state |= QStyle::State_Sunken;
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
    const QRect room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
    return room.isValid() ? room : b->rect();
}

// Why the text of `w` does not fit it, or nothing.
inline std::optional<QString> clippedText(const QWidget* w) {
    static const QChar ellipsis(0x2026);
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        const QString text = plainText(l);
        if (text.trimmed().isEmpty() || !l->pixmap().isNull()) return std::nullopt;
        if (text.contains(ellipsis)) return QStringLiteral("elided");
        const QRect inside = l->contentsRect().marginsRemoved(QMargins(l->margin(), l->margin(), l->margin(), l->margin()));
        if (l->wordWrap()) {
            const int needed = l->heightForWidth(l->width());
            if (needed > l->height() + 2) return QStringLiteral("needs %1 px of height, has %2").arg(needed).arg(l->height());
            return std::nullopt;
        }
        const QSize hint = l->minimumSizeHint();
        if (hint.width() > l->width() + 2)
            return QStringLiteral("needs %1 px of width, has %2").arg(hint.width()).arg(l->width());
        const int lines = int(text.count(QLatin1Char('\n'))) + 1;
        const int height = l->fontMetrics().height() * lines - 2;
        if (height > inside.height() + 2) return QStringLiteral("needs %1 px of height, has %2").arg(height).arg(inside.height());
        return std::nullopt;
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QString text = b->text();
        text.remove(QLatin1Char('&'));
        if (text.trimmed().isEmpty()) return std::nullopt;
        if (text.contains(ellipsis)) return QStringLiteral("elided");
        const QFontMetrics fm = b->fontMetrics();
        int needed = 0;
        for (const QString& line : text.split(QLatin1Char('\n'))) needed = std::max(needed, fm.horizontalAdvance(line));
        // A segment or toggle whose style sheet makes its chosen state
        // heavier is measured in that weight too: it is shown so once tapped.
        if (b->isCheckable() && styleSheetAround(b).contains(QLatin1String("font-weight"))) {
            QFont heavy = b->font();
            heavy.setWeight(QFont::DemiBold);
            for (const QString& line : text.split(QLatin1Char('\n')))
                needed = std::max(needed, QFontMetrics(heavy).horizontalAdvance(line));
        }
        if (!b->icon().isNull()) needed += b->iconSize().width() + 4;
        // The room for the text: inside a style sheet's border and padding,
        // at the button's resting size (a pulse swells and shrinks it).
        QRect room = textRoom(b);
        if (hasAnimation(b, pulseAnimationKey))
            room.setWidth(room.width() + int(std::lround(platform::ui::frame(b).width() - platform::ui::displayedFrame(b).width())));
        if (needed > room.width() + 1)
            return QStringLiteral("needs %1 px of width, has %2").arg(needed).arg(room.width()) +
                   (room.width() != b->width() ? QStringLiteral(" inside its padding (%1 in all)").arg(b->width()) : QString());
        const int height = fm.height() * int(text.count(QLatin1Char('\n')) + 1);
        if (height > b->height() + 1) return QStringLiteral("needs %1 px of height, has %2").arg(height).arg(b->height());
        return std::nullopt;
    }
    if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) > tabs->tabRect(i).width())
                return QStringLiteral("tab '%1' is %2 px wide").arg(tabs->tabText(i)).arg(tabs->tabRect(i).width());
    }
    return std::nullopt;
}

inline bool allowed(const QWidget* w, const QString& screen, const QList<AllowedClip>& allow) {
    QString text;
    if (const auto* l = qobject_cast<const QLabel*>(w)) text = plainText(l);
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    for (const AllowedClip& a : allow) {
        if (QLatin1String(a.screen) != QLatin1String("*") && screen != QLatin1String(a.screen)) continue;
        const QString name = QString::fromUtf8(a.widget);
        if (w->objectName() == name || (!text.isEmpty() && text.startsWith(name))) return true;
    }
    return false;
}

// Labels, buttons and tab bars the person sees whole (not cut by a
// scrolling ancestor) whose text does not fit.
inline QStringList clippedTexts(QWidget* window, const QString& screen, const QList<AllowedClip>& allow) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QTabBar*>(w)) continue;
        if (w->width() <= 0 || w->height() <= 0 || !seen(w) || cutByAncestor(w)) continue;
        if (const auto why = clippedText(w); why && !allowed(w, screen, allow)) out << describe(w) + QStringLiteral(": ") + *why;
    }
    out.removeDuplicates();
    return out;
}

// The widest run of empty width beside `child` inside `parent`, on the rows
// `child` takes: no other shown child of `parent` lies there.
inline int emptyWidthBeside(const QWidget* parent, const QWidget* child) {
    const QRect room = shownPart(parent);
    const QRect band = shownPart(child);
    QList<std::pair<int, int>> taken;
    for (QObject* o : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(o);
        if (!sibling || sibling->isWindow() || !(sibling == child || seen(sibling))) continue;
        const QRect part = shownPart(sibling);
        if (part.top() <= band.bottom() && part.bottom() >= band.top()) taken.append({part.left(), part.right() + 1});
    }
    std::sort(taken.begin(), taken.end());
    int widest = 0;
    int x = room.left();
    for (const auto& [left, right] : taken) {
        widest = std::max(widest, left - x);
        x = std::max(x, right);
    }
    return std::max(widest, room.right() + 1 - x);
}

// Strips inside `screen` that scroll sideways (their content wider than
// them) while the screen leaves a wide empty width beside them: a strip
// laid out at a size other than the screen's.
inline QStringList crampedStrips(QWidget* screen) {
    QStringList out;
    const int enough = std::max(120, screen->window()->width() / 8);
    for (QAbstractScrollArea* area : screen->findChildren<QAbstractScrollArea*>()) {
        if (!seen(area) || area->horizontalScrollBar()->maximum() <= 0) continue;
        int empty = 0;
        for (const QWidget* child = area; child != screen && child->parentWidget(); child = child->parentWidget())
            empty = std::max(empty, emptyWidthBeside(child->parentWidget(), child));
        if (empty >= enough)
            out << QStringLiteral("%1 is %2 px wide and scrolls %3 px sideways beside %4 px of empty width")
                       .arg(describe(area))
                       .arg(area->viewport()->width())
                       .arg(area->horizontalScrollBar()->maximum())
                       .arg(empty);
    }
    return out;
}

// The fields and buttons inside `in` that the on-screen keyboard hides.
inline QStringList underKeyboard(QWidget* in) {
    QStringList out;
    if (!in) return out;
    const QRect keyboard = platform::ui::keyboardFrameIn(in->window());
    if (keyboard.isEmpty()) return out;
    for (QWidget* w : in->findChildren<QWidget*>()) {
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
        if (!w->isEnabled() || !seen(w) || !shownPart(w).intersects(keyboard)) continue;
        out << QStringLiteral("%1 under the keyboard at %2,%3 %4x%5")
                   .arg(describe(w))
                   .arg(keyboard.x())
                   .arg(keyboard.y())
                   .arg(keyboard.width())
                   .arg(keyboard.height());
    }
    return out;
}

// True when an empty text editor the person can type into fills most of
// `area` of `window`: a page left blank for writing on.
inline bool emptyEditorFills(QWidget* window, const QRect& area) {
    const auto fills = [&](QWidget* edit) {
        const QRect part = shownPart(edit).intersected(area);
        return seen(edit) && 2 * qint64(part.width()) * part.height() >= qint64(area.width()) * area.height();
    };
    for (QTextEdit* edit : window->findChildren<QTextEdit*>())
        if (!edit->isReadOnly() && edit->document()->isEmpty() && fills(edit)) return true;
    for (QPlainTextEdit* edit : window->findChildren<QPlainTextEdit*>())
        if (!edit->isReadOnly() && edit->document()->isEmpty() && fills(edit)) return true;
    return false;
}

// How a picture is made: the share of its most common colour and the
// number of colours (channels quantised by 8), on a grid of samples.
struct Colours {
    double commonest = 1;
    int distinct = 0;
};
inline Colours colours(const QImage& picture) {
    Colours c;
    if (picture.isNull()) return c;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    int samples = 0;
    const int step = std::max(2, std::min(image.width(), image.height()) / 200);
    for (int y = 0; y < image.height(); y += step) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += step) {
            const QRgb p = line[x];
            ++counts[qRgb(qRed(p) & 0xF8, qGreen(p) & 0xF8, qBlue(p) & 0xF8)];
            ++samples;
        }
    }
    int most = 0;
    for (int n : counts) most = std::max(most, n);
    c.commonest = samples ? double(most) / samples : 1;
    c.distinct = int(counts.size());
    return c;
}

// Blank: one colour nearly everywhere, or hardly any colours at all.
inline std::optional<QString> blankness(const QImage& picture) {
    const Colours c = colours(picture);
    if (c.commonest > 0.985 || c.distinct < 4)
        return QStringLiteral("%1% of it one colour, %2 colours").arg(int(c.commonest * 100)).arg(c.distinct);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Where the program is: the screens in force, as names and as screens.

struct Shown {
    QStringList path;
    QList<QPointer<platform::ui::ViewController>> screens;
    QString text() const { return path.join(QStringLiteral(" > ")); }
    bool operator==(const Shown& o) const { return path == o.path; }
};

inline int depth(const QObject* o) {
    int d = 0;
    for (; o; o = o->parent()) ++d;
    return d;
}

inline Shown shownNow(RootViewController* root) {
    Shown s;
    if (!root) return s;
    const auto add = [&](platform::ui::ViewController* vc, const QString& name) {
        s.path << name;
        s.screens << vc;
    };
    if (root->current) add(root->current, root->current->typeName());
    if (auto* guest = qobject_cast<GuestExperienceRootViewController*>(root->current.data()); guest && guest->current)
        add(guest->current, guest->current->typeName());
    QList<platform::ui::ViewController*> presented;
    for (auto* vc : root->findChildren<platform::ui::ViewController*>()) {
        if (auto* cards = qobject_cast<CardContainerViewController*>(vc)) {
            if (cards->currentCard && cards->isViewLoaded() && cards->view()->isVisible() && cards->currentCard->isViewLoaded() &&
                cards->currentCard->view()->isVisible()) {
                QString name = QStringLiteral("[card] ") + cards->currentCard->typeName();
                if (auto* tabs = qobject_cast<UITabBarControllerAdjustableHeight*>(cards->currentCard.data()))
                    name += QStringLiteral(" / ") + tabs->tabBar()->tabText(tabs->selectedIndex());
                add(cards->currentCard, name);
            }
        }
        if (vc->presentingViewController()) presented << vc;
    }
    std::stable_sort(presented.begin(), presented.end(), [](auto* a, auto* b) { return depth(a) < depth(b); });
    for (auto* vc : presented) add(vc, QStringLiteral("[presented] ") + vc->typeName());
    return s;
}

// ---------------------------------------------------------------------------
// The crash report: a fatal signal names the screen the walk was on.

inline char* crashScreen() {
    static char screen[512] = "starting";
    return screen;
}
inline void setCrashScreen(const QString& screen, const QString& size) {
    const QByteArray text = QStringLiteral("%1 at %2").arg(screen, size).toUtf8();
    std::strncpy(crashScreen(), text.constData(), 511);
    crashScreen()[511] = 0;
}
inline void crashed(int signal) {
    static const char before[] = "\n[walk] CRASH on screen: ";
    (void)!::write(2, before, sizeof before - 1);
    (void)!::write(2, crashScreen(), std::strlen(crashScreen()));
    (void)!::write(2, "\n", 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), 2);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
inline void reportCrashes() {
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(s, crashed);
}

// ---------------------------------------------------------------------------
// The walker.

class Walker {
public:
    Walker(RootViewController* root, QString size, QString shotsFolder, QList<AllowedClip> allow)
        : root_(root), size_(std::move(size)), shots_(std::move(shotsFolder)), allow_(std::move(allow)) {
        QDir().mkpath(shots_);
        // Only this run's screenshots.
        QDir folder(shots_);
        for (const QString& old : folder.entryList({QStringLiteral("*.png")}, QDir::Files)) folder.remove(old);
        reportCrashes();
    }

    const QList<Finding>& findings() const { return findings_; }
    const QStringList& visited() const { return visited_; }
    QWidget* window() const { return root_ && root_->isViewLoaded() ? root_->view()->window() : nullptr; }
    // The screens in force, and what `detail` adds (a card's own state).
    Shown shown() const {
        Shown s = shownNow(root_);
        if (detail)
            if (const QString more = detail(); !more.isEmpty()) {
                s.path << more;
                s.screens << QPointer<platform::ui::ViewController>();
            }
        return s;
    }
    std::function<QString()> detail;
    // True while a screen in force is still at work (a web page loading).
    std::function<bool()> busy;

    void find(const QString& screen, const QString& kind, const QString& what) {
        findings_ << Finding{screen, size_, kind, what};
        std::printf("[walk] %s\n", qUtf8Printable(findings_.last().text()));
        std::fflush(stdout);
    }

    // The program at rest: no animation runs but endless loops, no screen is loading, and the
    // screens in force stay the same while the queued work runs.
    // (for a tenth of a second). A web page's first load on a loaded
    // machine takes well over ten seconds.
    bool settle(int ms = 30000) {
        Shown last;
        std::size_t lastPlaces = 0;
        QElapsedTimer still;
        return testsupport::spinUntil([&] {
            const Shown now = shown();
            const std::size_t places = widgetPlaces(window());
            if (platform::ui::runningFiniteAnimationCount() != 0 || (root_ && root_->isLoadingNext) || (busy && busy()) || !(now == last) ||
                places != lastPlaces || !still.isValid()) {
                last = now;
                lastPlaces = places;
                still.start();
                return false;
            }
            return still.elapsed() >= 100;
        }, ms);
    }

    // Where the window's shown widgets lie, as one number: a list built anew
    // is laid out before the screen is at rest. A pulsing button moves for
    // ever and is left out.
    static std::size_t widgetPlaces(QWidget* window) {
        std::size_t h = 0;
        if (!window) return h;
        const auto pulses = [window](const QWidget* w) {
            for (; w && w != window; w = w->parentWidget())
                if (hasAnimation(w, pulseAnimationKey)) return true;
            return false;
        };
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible() || pulses(w)) continue;
            const QRect g = w->geometry();
            for (const std::size_t v : {std::size_t(reinterpret_cast<std::uintptr_t>(w)), std::size_t(g.x()), std::size_t(g.y()),
                                        std::size_t(g.width()), std::size_t(g.height())})
                h = h * 1000003u ^ v;
        }
        return h;
    }

    // Waits until the screens in force differ from `before`.
    bool waitForChange(const Shown& before, int ms = 20000) {
        return testsupport::spinUntil([&] { return !(shown() == before); }, ms) && settle();
    }

    // The screen on top: the newest of `now` that `before` did not have.
    static platform::ui::ViewController* topOf(const Shown& now, const Shown& before) {
        for (int i = int(now.screens.size()) - 1; i >= 0; --i)
            if (now.screens[i] && (i >= before.path.size() || before.path.mid(0, i + 1) != now.path.mid(0, i + 1)))
                return now.screens[i];
        for (int i = int(now.screens.size()) - 1; i >= 0; --i)
            if (now.screens[i]) return now.screens[i];
        return nullptr;
    }

    // Checks the screen as it stands and keeps its screenshot.
    void check(const QString& screen, platform::ui::ViewController* top = nullptr) {
        setCrashScreen(screen, size_);
        visited_ << screen;
        QWidget* w = window();
        if (!w) return find(screen, QStringLiteral("unreached"), QStringLiteral("no window"));
        QCoreApplication::processEvents();
        // What the display shows, a web page's pixels included.
        const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
        const QString file = QStringLiteral("%1/%2-%3.png").arg(shots_).arg(visited_.size(), 2, 10, QLatin1Char('0')).arg(slug(screen));
        if (!shot.save(file)) std::printf("[walk] could not save %s\n", qUtf8Printable(file));
        QRect area = shot.rect();
        if (top && top->isViewLoaded() && top->view()->isVisible())
            area = shownPart(top->view()).intersected(shot.rect());
        if (const auto blank = blankness(shot.copy(area)); blank && !emptyEditorFills(w, area))
            find(screen, QStringLiteral("blank"), *blank);
        for (const QString& outside : widgetsOutside(w)) find(screen, QStringLiteral("outside"), outside);
        for (const QString& clipped : clippedTexts(w, screen, allow_)) find(screen, QStringLiteral("clipped"), clipped);
        for (const QString& strip : crampedStrips(top && top->isViewLoaded() ? top->view() : w))
            find(screen, QStringLiteral("cramped"), strip);
        if (top && top->isViewLoaded())
            for (const QString& covered : underKeyboard(top->view())) find(screen, QStringLiteral("covered"), covered);
        std::printf("[walk] %s at %s: %s\n", qUtf8Printable(screen), qUtf8Printable(size_), qUtf8Printable(shown().text()));
        std::fflush(stdout);
    }

    // Opens a screen with `open` (a person's tap or key), checks it, runs
    // `inside` on it and goes back: Escape, else its close control. False
    // when it did not open.
    bool visit(const QString& screen, const std::function<void()>& open, const std::function<void()>& inside = {},
               const QStringList& closeNames = {}) {
        settle();
        setCrashScreen(QStringLiteral("opening ") + screen, size_);
        const Shown before = shown();
        lastTap().clear();
        open();
        if (!waitForChange(before)) {
            const Shown now = shown();
            find(screen, QStringLiteral("unreached"),
                 now == before ? QStringLiteral("nothing opened from %1 (%2)").arg(before.text(), lastTap())
                               : QStringLiteral("%1 does not settle (%2 animations running%3)")
                                     .arg(now.text())
                                     .arg(platform::ui::runningFiniteAnimationCount())
                                     .arg(busy && busy() ? QStringLiteral(", at work") : QString()));
            return false;
        }
        const Shown opened = shown();
        // Held weakly: what runs inside may close it.
        QPointer<platform::ui::ViewController> top = topOf(opened, before);
        check(screen, top);
        if (inside) {
            inside();
            settle();
            if (!(shown() == opened)) {
                find(screen, QStringLiteral("dead end"), QStringLiteral("a screen opened from it stays: ") + shown().text());
                recover(opened);
            }
        }
        goBack(screen, before, top, closeNames);
        return true;
    }

    // Back from the screen `top` to `before`: Escape where the person is,
    // else the screen's close control; else a dead end, and the walk closes
    // it itself to go on.
    void goBack(const QString& screen, const Shown& before, platform::ui::ViewController* top,
                const QStringList& closeNames = {}) {
        setCrashScreen(QStringLiteral("leaving ") + screen, size_);
        QPointer<platform::ui::ViewController> topRef(top);
        // Escape may close more than the screen: the control is held weakly.
        QPointer<QWidget> close = closeControl(topRef, closeNames);
        const bool hasClose = close;
        pressEscape(topRef);
        if (testsupport::spinUntil([&] { return shown() == before; }, 10000) && settle() && shown() == before) {
            if (!hasClose) find(screen, QStringLiteral("close"), QStringLiteral("no visible close or Done control"));
            return;
        }
        find(screen, QStringLiteral("escape"), QStringLiteral("Escape leaves ") + shown().text());
        if (close) {
            tapWidget(close);
            if (testsupport::spinUntil([&] { return shown() == before; }, 10000) && settle() && shown() == before) return;
            find(screen, QStringLiteral("close"),
                 QStringLiteral("its close control %1 leaves %2").arg(close ? describe(close) : QStringLiteral("(gone)"), shown().text()));
        } else {
            find(screen, QStringLiteral("close"), QStringLiteral("no visible close or Done control"));
        }
        // A tap beside the screen, where a sheet or card leaves room.
        if (tapOutside(topRef) && testsupport::spinUntil([&] { return shown() == before; }, 10000) && settle() && shown() == before)
            return;
        find(screen, QStringLiteral("dead end"), QStringLiteral("neither Escape, a close control nor a tap beside it leads back"));
        recover(before);
    }

    // A tap on the window beside the screen `top` (false when it fills the window).
    bool tapOutside(platform::ui::ViewController* top) {
        QWidget* w = window();
        if (!w || !top || !top->isViewLoaded()) return false;
        const QRect shownRect = shownPart(top->view());
        for (const QPoint at : {QPoint(10, w->height() / 2), QPoint(w->width() / 2, 10), QPoint(w->width() - 10, w->height() / 2),
                                QPoint(w->width() / 2, w->height() - 10)})
            if (!shownRect.contains(at)) {
                QWidget* under = w->childAt(at);
                if (!under) under = w;
                QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(w, at));
                return true;
            }
        return false;
    }

    // The screens opened since `before` closed by the walk itself, the top
    // one first, so that it goes on past a dead end. No screen stacks more
    // than six deep.
    void recover(const Shown& before) {
        for (int depth = 0; depth < 6 && !(shown() == before); ++depth) {
            const Shown now = shown();
            platform::ui::ViewController* top = topOf(now, before);
            if (!top) break;
            if (top->presentingViewController()) {
                top->dismiss(false);
            } else {
                for (auto* cards : root_->findChildren<CardContainerViewController*>())
                    if (cards->currentCard == top) {
                        if (cards->behindCard) cards->popCard();
                        else cards->dismiss(false);
                        break;
                    }
            }
            settle();
        }
        if (!(shown() == before)) std::printf("[walk] could not return to %s from %s\n", qUtf8Printable(before.text()), qUtf8Printable(shown().text()));
    }

    // A press and release in the middle of a widget, as a finger gives it.
    // The tap lands on what the window shows at that point, as a finger's does.
    // What the last tap hit, for a screen that did not open.
    static QString& lastTap() {
        static QString text;
        return text;
    }
    static void tapWidget(QWidget* w) {
        if (!w) {
            lastTap() = QStringLiteral("the last tap: no widget to tap");
            return;
        }
        const QRect part = shownPart(w);
        QWidget* window = w->window();
        const QPoint at = part.isEmpty() ? w->mapTo(window, w->rect().center()) : part.center();
        QWidget* under = window->childAt(at);
        lastTap() = QStringLiteral("the last tap: %1 at %2,%3%4")
                        .arg(describe(w))
                        .arg(at.x())
                        .arg(at.y())
                        .arg(under && under != w && !w->isAncestorOf(under) ? QStringLiteral(", under ") + describe(under) : QString());
        if (!under || !(under == w || w->isAncestorOf(under))) under = w;
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window, at));
    }

    // Escape to the widget that has the keyboard focus inside the screen,
    // else to the screen itself.
    void pressEscape(platform::ui::ViewController* top) {
        QWidget* target = nullptr;
        QWidget* screenView = top && top->isViewLoaded() ? top->view() : window();
        if (QWidget* focus = QApplication::focusWidget(); focus && screenView && screenView->isAncestorOf(focus)) target = focus;
        if (!target) target = screenView;
        if (target) QTest::keyClick(target, Qt::Key_Escape);
    }

    // The screen's close control: a shown, enabled button inside it named
    // or titled as a way back.
    QWidget* closeControl(platform::ui::ViewController* top, const QStringList& extraNames = {}) const {
        QWidget* in = top && top->isViewLoaded() ? top->view() : window();
        if (!in) return nullptr;
        // A card's close control is on the card container around it, or
        // on the screen that holds the cards.
        QWidget* holder = nullptr;
        if (top && root_)
            for (auto* cards : root_->findChildren<CardContainerViewController*>())
                if (cards->currentCard == top && cards->isViewLoaded()) {
                    in = cards->view();
                    if (cards->parentVC && cards->parentVC->isViewLoaded()) holder = cards->parentVC->view();
                }
        QStringList names = extraNames;
        names << QStringLiteral("close") << QStringLiteral("done") << QStringLiteral("back") << QStringLiteral("cancel")
              << QStringLiteral("accountclose") << QStringLiteral("ok");
        // The program's round close control, whatever it is named (on the
        // holding screen, one of its own).
        for (QWidget* around : {in, holder})
            if (around)
                for (auto* round : around->findChildren<RoundShadowCloseButton*>(
                         QString(), around == holder ? Qt::FindDirectChildrenOnly : Qt::FindChildrenRecursively))
                    if (QAbstractButton* b = round->button(); b && b->isEnabled() && seen(round)) return b;
        for (const QString& name : names)
            for (QAbstractButton* b : in->findChildren<QAbstractButton*>()) {
                if (!b->isEnabled() || !seen(b)) continue;
                QString text = b->text();
                text.remove(QLatin1Char('&'));
                const QString candidates[] = {b->objectName(), b->accessibleName(), text.trimmed(), b->parentWidget() ? b->parentWidget()->objectName() : QString()};
                for (QString c : candidates) {
                    // "closeButton" is a close control as "close" is.
                    if (c.endsWith(QLatin1String("Button"), Qt::CaseInsensitive)) c.chop(6);
                    if (c.compare(name, Qt::CaseInsensitive) == 0) return b;
                }
            }
        return nullptr;
    }

    static QString slug(QString s) {
        s = s.toLower();
        for (QChar& c : s)
            if (!c.isLetterOrNumber()) c = QLatin1Char('-');
        while (s.contains(QStringLiteral("--"))) s.replace(QStringLiteral("--"), QStringLiteral("-"));
        return s;
    }

private:
    RootViewController* root_;
    QString size_;
    QString shots_;
    QList<AllowedClip> allow_;
    QList<Finding> findings_;
    QStringList visited_;
};

// Buttons a person can tap inside `in`, named by object name, accessible
// name or title.
inline QAbstractButton* findButton(QWidget* in, const QString& name) {
    if (!in) return nullptr;
    for (QAbstractButton* b : in->findChildren<QAbstractButton*>()) {
        QString text = b->text();
        text.remove(QLatin1Char('&'));
        if ((b->objectName() == name || b->accessibleName() == name || text.trimmed() == name) && b->isEnabled() && seen(b))
            return b;
    }
    return nullptr;
}

// `w` scrolled into view in the scroll area around it, as a person scrolls
// to it; none when the queued work run meanwhile removed it.
inline QWidget* scrollIntoView(QWidget* w) {
    if (!w) return nullptr;
    QPointer<QWidget> held(w);
    for (QWidget* a = w->parentWidget(); a; a = a->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(a)) {
            scroll->ensureWidgetVisible(w, 0, 0);
            break;
        }
    QCoreApplication::processEvents();
    return held;
}

// A button inside `in` that a label of its own reads as `text` (a tile
// with a caption under its value), in any case.
inline QAbstractButton* findButtonByLabel(QWidget* in, const QString& text) {
    if (!in) return nullptr;
    for (QAbstractButton* b : in->findChildren<QAbstractButton*>()) {
        if (!b->isEnabled() || !b->isVisibleTo(in)) continue;
        for (QLabel* l : b->findChildren<QLabel*>())
            if (plainText(l).simplified().compare(text, Qt::CaseInsensitive) == 0) return b;
    }
    return nullptr;
}

// A row or control named `name` (object name) inside `in`, scrolled into
// view as a person scrolls to it; a button by name first, by its label's
// text last.
inline QWidget* findTappable(QWidget* in, const QString& name) {
    if (QAbstractButton* b = findButton(in, name)) return b;
    if (!in) return nullptr;
    // Held weakly: scrolling runs the queued work, which may build the
    // screen's rows anew.
    QPointer<QWidget> screen(in);
    QList<QPointer<QWidget>> named;
    for (QWidget* w : in->findChildren<QWidget*>(name)) named << w;
    for (QWidget* w : in->findChildren<QWidget*>())
        if (w->accessibleName() == name) named << w;
    for (const QPointer<QWidget>& w : named) {
        if (!w || !screen || !w->isEnabled() || !w->isVisibleTo(screen)) continue;
        scrollIntoView(w);
        if (w && seen(w)) return w;
    }
    if (!screen) return nullptr;
    if (QPointer<QWidget> b = findButtonByLabel(screen, name)) {
        scrollIntoView(b);
        if (b && seen(b)) return b;
    }
    return nullptr;
}

// The control `name` inside what `in` gives, waited for while a page
// builds or rebuilds (null after 15 s).
inline QWidget* waitForTappable(const std::function<QWidget*()>& in, const QString& name) {
    QWidget* found = nullptr;
    testsupport::spinUntil([&] { return (found = findTappable(in(), name)) != nullptr; }, 15000);
    return found;
}

inline QStringList buttonsIn(QWidget* in) {
    QStringList names;
    if (in)
        for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
            if (b->isEnabled() && seen(b)) names << describe(b);
    return names;
}

}  // namespace tolva::e2e::walk
