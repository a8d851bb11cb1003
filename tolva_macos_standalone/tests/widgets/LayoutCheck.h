#pragma once
// Checks a laid-out window the way a person sees it: every visible widget
// lies inside the window (content of a scroll area inside its area), no
// button or label is cut off by a widget around it, the text of every
// visible label and button fits its rectangle, and no strip scrolls
// sideways while the width beside it stays empty.
//
//   for (QSize size : layoutcheck::kioskSizes()) {
//       window.resize(size);  // then let the screen lay out
//       EXPECT_TRUE(layoutcheck::fitsWindow(&window)) << size.width() << "x" << size.height();
//   }
//
// A widget (and what it holds) is left out when `Options::skip` answers true
// for it, or when it carries the dynamic property "layoutCheckSkip". A label
// or button that elides or clips its text on purpose carries "elidesText".

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace layoutcheck {

// The display sizes every screen lays out to.
inline const QList<QSize>& kioskSizes() {
    static const QList<QSize> sizes{QSize(1024, 768), QSize(1366, 1024), QSize(1920, 1080)};
    return sizes;
}

struct Options {
    // Widgets (with their descendants) the check leaves out.
    std::function<bool(const QWidget*)> skip;
    // Also report a label or button whose shown text ends in an ellipsis
    // without "elidesText" set.
    bool reportElidedText = false;
    // Pixels of slack before a rectangle or a text counts as over.
    int tolerance = 1;
};

// "QLabel 'name' \"text\" at (x,y wxh)": how a fault names its widget.
inline QString describe(const QWidget* w, const QWidget* window) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    if (text.size() > 40) text = text.left(40) + QStringLiteral("...");
    const QPoint at = w->mapTo(window, QPoint(0, 0));
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QStringLiteral(" '%1'").arg(w->objectName());
    for (const QWidget* p = w->parentWidget(); p && p != window && name.count(QLatin1Char('<')) < 3; p = p->parentWidget())
        if (!p->objectName().isEmpty()) {
            name += QStringLiteral(" <%1").arg(p->objectName());
            break;
        }
    if (!text.isEmpty()) name += QStringLiteral(" \"%1\"").arg(text);
    return name + QStringLiteral(" at (%1,%2 %3x%4)").arg(at.x()).arg(at.y()).arg(w->width()).arg(w->height());
}

namespace detail {

inline bool flagged(const QWidget* w, const char* property) { return w->property(property).toBool(); }

inline QString shownText(QString text) { return text.remove(QLatin1Char('&')); }

// Width and height the text needs beyond what the widget gives it; empty when it fits.
inline QString textOverflow(const QWidget* w, int tolerance) {
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) return {};
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + tolerance)
                return QStringLiteral("wrapped text needs %1 px of height, has %2").arg(needed).arg(label->height());
            return {};
        }
        const QSize needed = label->minimumSizeHint();
        if (needed.width() > label->width() + tolerance)
            return QStringLiteral("text needs %1 px of width, has %2").arg(needed.width()).arg(label->width());
        if (label->fontMetrics().height() > label->height() + tolerance)
            return QStringLiteral("text needs %1 px of height, has %2").arg(label->fontMetrics().height()).arg(label->height());
        return {};
    }
    auto* button = qobject_cast<const QAbstractButton*>(w);
    if (!button || button->text().isEmpty()) return {};
    const QFontMetrics metrics = button->fontMetrics();
    if (auto* push = qobject_cast<const QPushButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
        const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        int needed = metrics.horizontalAdvance(shownText(push->text()));
        if (!push->icon().isNull()) needed += push->iconSize().width() + 4;
        if (needed > contents.width() + tolerance)
            return QStringLiteral("text needs %1 px of width, has %2").arg(needed).arg(contents.width());
        if (metrics.height() > push->height() + tolerance)
            return QStringLiteral("text needs %1 px of height, has %2").arg(metrics.height()).arg(push->height());
        return {};
    }
    const QSize needed = button->sizeHint();
    if (needed.width() > button->width() + tolerance)
        return QStringLiteral("needs %1 px of width, has %2").arg(needed.width()).arg(button->width());
    return {};
}

// A layer faded out (opacity 0) is not seen, nor is what it holds.
inline bool transparent(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        if (auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(p->graphicsEffect()); effect && effect->isEnabled() && effect->opacity() < 0.01)
            return true;
    return false;
}

// The ancestor (below the window, above any scroll viewport) whose rectangle
// cuts a part of `w` off; none when every ancestor holds it whole.
inline const QWidget* cuttingAncestor(const QWidget* w, const QWidget* window, int tolerance) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p) return nullptr;
        const QRect inParent(w->mapTo(p, QPoint(0, 0)), w->size());
        if (!p->rect().adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(inParent)) return p;
    }
    return nullptr;
}

inline bool insideScrolledContent(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return true;
    return false;
}

}  // namespace detail

// One line per fault; empty when the window's layout holds.
inline QStringList problems(const QWidget* window, const Options& options = {}) {
    QStringList found;
    const QRect bounds = window->rect().adjusted(-options.tolerance, -options.tolerance, options.tolerance, options.tolerance);
    const auto skipped = [&](const QWidget* w) {
        for (const QWidget* p = w; p && p != window; p = p->parentWidget())
            if (detail::flagged(p, "layoutCheckSkip") || (options.skip && options.skip(p))) return true;
        return false;
    };
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(window) || w->size().isEmpty() || skipped(w)) continue;
        if (detail::transparent(w, window)) continue;
        if (!detail::insideScrolledContent(w, window)) {
            const QRect frame(w->mapTo(window, QPoint(0, 0)), w->size());
            if (!bounds.contains(frame)) found << describe(w, window) + QStringLiteral(": outside the window");
        }
        // A control part of which an ancestor cuts off.
        const bool control = qobject_cast<const QAbstractButton*>(w) ||
                             (qobject_cast<const QLabel*>(w) && !static_cast<const QLabel*>(w)->text().isEmpty());
        if (control)
            if (const QWidget* cut = detail::cuttingAncestor(w, window, options.tolerance))
                found << describe(w, window) + QStringLiteral(": cut off by ") + describe(cut, window);
        if (!detail::flagged(w, "elidesText")) {
            if (const QString over = detail::textOverflow(w, options.tolerance); !over.isEmpty())
                found << describe(w, window) + QStringLiteral(": clipped, ") + over;
            if (options.reportElidedText) {
                QString text;
                if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
                else if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
                if (text.endsWith(QChar(0x2026)) || text.endsWith(QStringLiteral("...")))
                    found << describe(w, window) + QStringLiteral(": text elided");
            }
        }
        // A strip that scrolls sideways although its parent has the width.
        if (auto* area = qobject_cast<const QScrollArea*>(w); area && area->parentWidget()) {
            const QScrollBar* bar = area->horizontalScrollBar();
            if (bar && bar->isVisibleTo(window) && bar->maximum() > 0 && area->width() < area->parentWidget()->width() * 4 / 5)
                found << describe(w, window) +
                             QStringLiteral(": scrolls sideways in %1 px of its parent's %2").arg(area->width()).arg(area->parentWidget()->width());
        }
    }
    return found;
}

// For EXPECT_TRUE / ASSERT_TRUE: the faults listed on failure.
inline ::testing::AssertionResult fitsWindow(const QWidget* window, const Options& options = {}) {
    const QStringList found = problems(window, options);
    if (found.isEmpty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << found.size() << " layout fault(s) at " << window->width() << "x"
                                         << window->height() << ":\n  " << found.join(QStringLiteral("\n  ")).toStdString();
}

}  // namespace layoutcheck
