/*
 * Keeps form fields reachable while typing. When the keyboard shows, KeyboardScrollHelper finds
 * the focused field, adds a bottom inset as high as the covered part and scrolls the field into
 * what is left; when it hides, the initial bottom inset returns. TextfieldHandler keeps its fields
 * in the order of add(), which is the order Return walks through them. The event filters of both
 * only watch and return false, so events still reach their widgets.
 */
#include "widgets/KeyboardHelpers.h"

#include "support/FirstResponder.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScrollBar>

namespace tolva {

namespace {

// The application's style, with scroll bars that overlap the content they scroll.
class OverlayScrollBarStyle : public QProxyStyle {
public:
    // Reports an overlap as wide as the bar itself: for a bar of 12 pixels the scroll area gives
    // up 12 - 12 = 0 pixels of its viewport.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollView_ScrollBarOverlap) return QProxyStyle::pixelMetric(PM_ScrollBarExtent, option, widget);
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

void overlayVerticalScrollBar(QAbstractScrollArea* area) {
    // Owned by the area, which deletes its scroll bars first.
    auto* style = new OverlayScrollBarStyle;
    // QWidget::setStyle takes no ownership, so the parent is what frees the style.
    style->setParent(area);
    area->verticalScrollBar()->setStyle(style);
}

InsetScrollArea::InsetScrollArea(QWidget* parent) : QScrollArea(parent) {}

void InsetScrollArea::setContentInset(const QMargins& inset) {
    contentInset_ = inset;
    setViewportMargins(inset);
}

int InsetScrollArea::contentOffsetY() const { return verticalScrollBar()->value(); }

void InsetScrollArea::setContentOffsetY(int y) {
    // A scroll bar clamps its value to its maximum: with a maximum of 200, a request for 260 would
    // stop at 200. The maximum is therefore raised first.
    verticalScrollBar()->setMaximum(std::max(verticalScrollBar()->maximum(), y));
    verticalScrollBar()->setValue(y);
}

// The inset found here is the base for every later show and hide, so the scroll area needs its own
// inset before the helper is made. As a child of `v` the helper goes with the form, and its
// destructor removes both observers.
KeyboardScrollHelper::KeyboardScrollHelper(QWidget* v, InsetScrollArea* s, const QList<QWidget*>& controls)
    : QObject(v), view(v), scrollview(s), scrollviewInitialInset(s ? s->contentInset() : QMargins()) {
    for (auto* c : controls)
        if (c) controlViews << c;
    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<KeyboardScrollHelper> self(this);
    showToken_ = center.addObserver(platform::ui::keyboardWillShowNotification, nullptr, nullptr,
                                    [self](const platform::Notification& n) {
                                        if (self) self->keyboardWillShow(n);
                                    });
    hideToken_ = center.addObserver(platform::ui::keyboardWillHideNotification, nullptr, nullptr,
                                    [self](const platform::Notification& n) {
                                        if (self) self->keyboardWillHide(n);
                                    });
    v->installEventFilter(this);
}

KeyboardScrollHelper::~KeyboardScrollHelper() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(showToken_);
    center.removeObserver(hideToken_);
}

bool KeyboardScrollHelper::shouldReceiveTouch(QWidget* touched) const {
    // No child under the press means the bare view was hit, which counts as outside the controls.
    if (!touched) return true;
    for (const auto& c : controlViews)
        if (c && (c == touched || c->isAncestorOf(touched))) return false;
    return true;
}

// A press on the view outside the controls ends editing.
bool KeyboardScrollHelper::eventFilter(QObject* watched, QEvent* e) {
    if (watched == view && e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        // A press that a child ignores is passed on to its parent in the parent's coordinates, so
        // childAt() still finds the child that was hit.
        QWidget* touched = view->childAt(me->position().toPoint());
        if (shouldReceiveTouch(touched))
            if (auto* focused = QApplication::focusWidget()) focused->clearFocus();
    }
    return false;
}

void KeyboardScrollHelper::keyboardWillShow(const platform::Notification& n) {
    const QVariant frame = n.userInfo.value(platform::ui::keyboardFrameEndUserInfoKey);
    if (!frame.isValid() || !view || !scrollview) return;
    storeFirstResponder();
    // The captured responder is moved into a local guarded pointer and cleared, so that the next
    // show does not start from an old one.
    QPointer<QWidget> responder = capturedFirstResponder();
    capturedFirstResponder() = nullptr;
    // A field elsewhere (an alert over the form, another screen) is not ours
    // to scroll to.
    if (!responder || isShowing || !holdsField(responder)) return;
    // Stays set until keyboardWillHide, so further show notifications in between are ignored.
    isShowing = true;
    const QRect windowFrame = frame.toRect();
    // Converted from the window's coordinates to those of `view`, in which adjustInsets compares
    // it with the scroll area.
    const QRect keyboard(view->mapFrom(view->window(), windowFrame.topLeft()), windowFrame.size());
    const QVariant curve = n.userInfo.value(platform::ui::keyboardAnimationCurveUserInfoKey);
    const QVariant duration = n.userInfo.value(platform::ui::keyboardAnimationDurationUserInfoKey);
    QMargins inset = scrollview->contentInset();
    inset.setBottom(scrollviewInitialInset.bottom());
    scrollview->setContentInset(inset);
    if (!curve.isValid() || !duration.isValid()) return;
    QPointer<KeyboardScrollHelper> self(this);
    platform::ui::animate(duration.toDouble(), 0, platform::ui::Curve::easeInOut, [self, responder, keyboard] {
        if (self && responder) self->adjustInsets(responder, keyboard);
    });
}

bool KeyboardScrollHelper::holdsField(const QWidget* field) const {
    if (!field || !view || !scrollview || !view->isAncestorOf(scrollview)) return false;
    const QWidget* content = scrollview->widget();
    return content && content->isAncestorOf(field);
}

void KeyboardScrollHelper::adjustInsets(QWidget* responder, const QRect& keyboardFrame) {
    // The field may have moved or gone while the keyboard animated.
    if (!holdsField(responder)) return;
    const QRect scrollFrame(scrollview->mapTo(view, QPoint(0, 0)), scrollview->size());
    // Only the part of the keyboard that covers the scroll area counts; without an overlap this is
    // 0 and the initial insets apply.
    const int h = scrollFrame.intersected(keyboardFrame).height();
    scrollview->setContentInset(scrollviewInitialInset + QMargins(0, 0, 0, h));
    scrollview->scrollIndicatorInsets = scrollviewInitialInset + QMargins(0, 0, 0, h);
    QWidget* content = scrollview->widget();
    QRect target(responder->mapTo(content, QPoint(0, 0)), responder->size());
    target.adjust(0, -10, 0, 10);
    const int V = scrollview->height() - h;
    const int offset = scrollview->contentOffsetY();
    // B is the field's lower edge with its margin, measured from the top of the visible part. With
    // a scroll area 600 high, 250 of it covered, V is 350; a field at 400, 30 high, becomes 390 to
    // 440, so at offset 0 B is 440 and the new offset is 440 - 350 = 90. The offset is capped at
    // the content's end, and a field above the visible part is scrolled back to its top margin.
    const int B = target.top() - offset + target.height();
    if (B > V) scrollview->setContentOffsetY(std::min(content->height() - V, B - V + offset));
    else if (offset > target.top()) scrollview->setContentOffsetY(target.top());
}

void KeyboardScrollHelper::keyboardWillHide(const platform::Notification& n) {
    // Cleared before the early return, so the next show is handled even when this notification has
    // no curve.
    isShowing = false;
    const QVariant curve = n.userInfo.value(platform::ui::keyboardAnimationCurveUserInfoKey);
    if (!curve.isValid() || !scrollview) return;
    const double duration = n.userInfo.value(platform::ui::keyboardAnimationDurationUserInfoKey).toDouble();
    QMargins inset = scrollview->contentInset();
    inset.setBottom(scrollviewInitialInset.bottom());
    scrollview->setContentInset(inset);
    platform::ui::animate(duration, 0, platform::ui::Curve::easeInOut, {});
}

// `field` must not be null, and fields must be added in the order Return is to follow.
void TextfieldHandler::add(QLineEdit* field, bool focusMovesOn, std::function<void(QLineEdit*)> block) {
    auto entry = std::make_shared<HandledTextfield>();
    entry->textfield = field;
    entry->editingDidEndBlock = std::move(block);
    entry->focusMovesOnUponReturn = focusMovesOn;
    textfields << entry;
    field->installEventFilter(this);
    connect(field, &QLineEdit::returnPressed, this, [this, f = QPointer<QLineEdit>(field)] {
        if (f) textFieldShouldReturn(f);
    });
}

std::optional<std::pair<std::shared_ptr<TextfieldHandler::HandledTextfield>,
                        std::shared_ptr<TextfieldHandler::HandledTextfield>>>
TextfieldHandler::entry(QLineEdit* field) const {
    // With three fields, the second gives itself and the third, and the third gives itself and
    // null. The entry of a deleted field stays in the list but matches nothing.
    for (qsizetype i = 0; i < textfields.size(); ++i)
        if (textfields[i]->textfield && textfields[i]->textfield == field)
            return std::pair{textfields[i], i + 1 < textfields.size() ? textfields[i + 1] : nullptr};
    return std::nullopt;
}

bool TextfieldHandler::textFieldShouldReturn(QLineEdit* field) {
    const auto found = entry(field);
    if (!found) return true;
    const auto& [own, next] = *found;
    // Moving or clearing the focus sends the field a FocusOut, and eventFilter runs its block from
    // there; calling the block here too would run it twice.
    if (next && own->focusMovesOnUponReturn) {
        if (next->textfield) next->textfield->setFocus(Qt::TabFocusReason);
    } else {
        field->clearFocus();
    }
    return true;
}

void TextfieldHandler::textFieldDidEndEditing(QLineEdit* field) {
    const auto found = entry(field);
    if (found && found->first->editingDidEndBlock && found->first->textfield)
        found->first->editingDidEndBlock(found->first->textfield);
}

bool TextfieldHandler::eventFilter(QObject* watched, QEvent* e) {
    // FocusOut also comes when the window loses activation, so a block can run more than once for
    // a field.
    if (e->type() == QEvent::FocusOut)
        if (auto* field = qobject_cast<QLineEdit*>(watched)) textFieldDidEndEditing(field);
    return false;
}

InsetTextField::InsetTextField(const QMargins& i, QWidget* parent) : QLineEdit(parent), insets(i) {
    setTextMargins(insets);
}

}  // namespace tolva
