#pragma once
// Builders of the operator's (and some guest) rows and cards. A screen keeps
// one ViewFactory with its own margin and spacing and stacks the rows it asks
// for; each builder returns a new view for the caller to place and keeps no
// reference to it. Subviews that screens look up later carry a tag
// (viewWithTag). Main thread only.

#include "widgets/UIClosureSlider.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace tolva {

struct UserAccount;
class CardContainerViewController;
class UIClosureSegment;

void setViewTag(QWidget* view, int tag);
int viewTag(const QWidget* view);
// The first view under `root` (itself included) with the tag.
QWidget* viewWithTag(QWidget* root, int tag);

// What a navigation row shows at its trailing edge.
struct NavigationRowAccessory {
    enum class Kind { text, attributedText, none, arrow } kind = Kind::none;
    QString text;  // plain text, or rich text for attributedText
    static NavigationRowAccessory makeText(QString t) { return {Kind::text, std::move(t)}; }
    static NavigationRowAccessory makeAttributedText(QString t) { return {Kind::attributedText, std::move(t)}; }
    static NavigationRowAccessory none() { return {Kind::none, {}}; }
    static NavigationRowAccessory arrow() { return {Kind::arrow, {}}; }
};

struct NavigationRow {
    QString title;
    QColor titleColor = Qt::black;
    QFont::Weight titleWeight = QFont::Normal;
    NavigationRowAccessory accessory = NavigationRowAccessory::none();
    bool accessoryAtTop = false;
    bool error = false;
    bool warning = false;
    std::optional<QString> detail;
    QColor detailColor = QColor(0x91, 0x91, 0x91);
    bool padded = false;
    bool pinAccessoryBottom = false;
    std::function<void()> tapAction;
};

// Layout steps a builder hands back instead of applying them.
using ConstraintList = std::vector<std::function<void()>>;
void activateConstraints(ConstraintList& constraints);

struct ViewFactory {
    double marginHorizontal;
    const double itemSpacingVertical;

    QWidget* makeSwitchRow(const std::optional<QImage>& icon, const QString& title, bool multiline,
                           UIClosureSwitch* control) const;
    QWidget* makeValueRow(const std::optional<QImage>& icon, const QString& title, bool multiline,
                          const QString& value, std::function<void()> tapAction) const;
    QWidget* makeTextFieldRow(const std::optional<QImage>& icon, const QString& title, bool multiline,
                              QLineEdit* textField) const;
    static QLabel* makeLabel(const QString& text, const QColor& textColor, const QFont& font);
    // A row's title: black, 16 pt; with `multiline` it wraps onto as many
    // lines as it needs, otherwise it stays on one line, cut at its tail
    // with an ellipsis. It gives way to the control at the row's end.
    static QLabel* makeTitleLabel(const QString& title, bool multiline);

    QWidget* makeCardButtonWithIconView(QWidget* iconView, bool fill, bool wrapIcon, const QString& title,
                                        double fontSize, const QColor& backgroundColor, const QColor& textColor,
                                        std::function<void()> tapAction) const;
    QWidget* makeCardButton(const std::optional<QImage>& image, bool keepImageSize, const QString& title,
                            double fontSize, const QColor& backgroundColor, const QColor& tintColor,
                            std::function<void()> tapAction) const;
    QWidget* makeNumberSquare(const QString& text, const QColor& backgroundColor, ConstraintList& constraints) const;

    // Avatar, display name and e-mail of the signed-in operator over a
    // divider; an empty view when nobody is signed in.
    QWidget* makeAccountSummaryCard(const UserAccount& account) const;

    // A slider with its title and its value as text, kept up to date; the
    // slider's own closure still runs first on every change.
    QWidget* makeSliderRow(const std::optional<QImage>& icon, const QString& title, const std::optional<QString>& unit,
                           std::function<QString(float)> valueFormatter, UIClosureSlider* slider) const;
    // A segmented control with its optional icon and title; the default
    // indicator is the accent at half strength over white.
    QWidget* makeSegmentRow(const std::optional<QImage>& icon, const std::optional<QString>& title, bool multiline,
                            UIClosureSegment* control, std::optional<QColor> indicatorColor = std::nullopt,
                            double cornerRadius = 12) const;
    // The value text of a slider row: the formatter's, else the rounded
    // value and the unit ("N/A" without one); after a change, "None" at 0.
    static QString sliderValueText(float value, const std::optional<QString>& unit,
                                   const std::function<QString(float)>& valueFormatter, bool changed);

    QWidget* makeSectionHeader(const std::optional<QString>& title, int badgeCount, bool hideBadge,
                               const std::optional<QColor>& badgeColor, QWidget* accessoryView) const;
    QWidget* makeNavigationRow(const NavigationRow& row) const;
};

}  // namespace tolva
