#pragma once
// Typing helpers: KeyboardScrollHelper keeps the focused field of a scrolling
// form above the on-screen keyboard (from the keyboard notifications) and
// ends editing on a press outside the listed controls; TextfieldHandler
// chains fields (Return moves on or ends editing, a block per field when its
// editing ends); InsetTextField insets its text area.

#include "platform/foundation/NotificationCenter.h"

#include <QLineEdit>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>

namespace tolva {

// Draws the vertical scroll bar of `area` over the trailing edge of its
// content, as a scroll indicator, so that the content keeps the area's whole
// width whether the bar shows or not.
void overlayVerticalScrollBar(QAbstractScrollArea* area);

// A scroll view with a content inset (space kept free at its edges, as for a
// keyboard) and insets for its scroll indicators.
class InsetScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit InsetScrollArea(QWidget* parent = nullptr);
    QMargins contentInset() const { return contentInset_; }
    void setContentInset(const QMargins& inset);
    QMargins scrollIndicatorInsets;
    int contentOffsetY() const;
    void setContentOffsetY(int y);

private:
    QMargins contentInset_;
};

class KeyboardScrollHelper : public QObject {
    Q_OBJECT
public:
    // `view` must exist; absent control views are dropped.
    KeyboardScrollHelper(QWidget* view, InsetScrollArea* scrollview, const QList<QWidget*>& controlViews);
    ~KeyboardScrollHelper() override;

    QPointer<QWidget> view;
    QPointer<InsetScrollArea> scrollview;
    QList<QPointer<QWidget>> controlViews;
    const QMargins scrollviewInitialInset;
    bool isShowing = false;

    void keyboardWillShow(const platform::Notification& notification);
    void keyboardWillHide(const platform::Notification& notification);
    // Scrolls to `responder` above the keyboard; nothing unless holdsField().
    void adjustInsets(QWidget* responder, const QRect& keyboardFrame);
    // Whether `field` lies inside the scroll view's content, and the scroll
    // view inside `view`.
    bool holdsField(const QWidget* field) const;
    // Whether a press on `touched` may end editing (not inside a control view).
    bool shouldReceiveTouch(QWidget* touched) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    platform::NotificationCenter::Token showToken_, hideToken_;
};

class TextfieldHandler : public QObject {
    Q_OBJECT
public:
    struct HandledTextfield {
        QPointer<QLineEdit> textfield;
        std::function<void(QLineEdit*)> editingDidEndBlock;
        bool focusMovesOnUponReturn = true;
    };
    explicit TextfieldHandler(QObject* parent = nullptr) : QObject(parent) {}

    void add(QLineEdit* field, bool focusMovesOnUponReturn, std::function<void(QLineEdit*)> editingDidEndBlock);
    // The field's entry and the one after it.
    std::optional<std::pair<std::shared_ptr<HandledTextfield>, std::shared_ptr<HandledTextfield>>> entry(
        QLineEdit* field) const;
    bool textFieldShouldReturn(QLineEdit* field);
    void textFieldDidEndEditing(QLineEdit* field);
    QList<std::shared_ptr<HandledTextfield>> textfields;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class InsetTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit InsetTextField(const QMargins& insets, QWidget* parent = nullptr);
    const QMargins insets;
    QRect textRect(const QRect& bounds) const { return bounds.adjusted(insets.left(), insets.top(), -insets.right(), -insets.bottom()); }
    QRect editingRect(const QRect& bounds) const { return textRect(bounds); }
};

}  // namespace tolva
