/*
 * A hidden helper object, a child of the field, holds the field's two views and watches the
 * field's events. Focus coming in docks the views at the bottom of the window, and focus leaving
 * or the field hiding puts them away. The setters create the helper on first use and place a new
 * view at once if the field already has focus; the getters never create one. Docking an input view
 * also posts the keyboard notifications, so other screens treat it as a keyboard.
 */
#include "platform/ui/InputViews.h"

#include "platform/ui/Keyboard.h"

#include <QEvent>
#include <algorithm>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodQueryEvent>

namespace platform::ui {

namespace {

// Child of the field: docks its views while it has focus.
class InputViewDock : public QObject {
public:
    explicit InputViewDock(QWidget* field) : QObject(field), field_(field) {
        setObjectName(QStringLiteral("inputViewDock"));
        field->installEventFilter(this);
        // The accessory stays above the on-screen keyboard as it comes and goes.
        if (QInputMethod* im = QGuiApplication::inputMethod()) {
            auto redock = [this] {
                // With an input view the dock does not depend on the on-screen keyboard, so only a
                // lone accessory has to move.
                if (field_ && field_->hasFocus() && !inputView) dock();
            };
            connect(im, &QInputMethod::keyboardRectangleChanged, this, redock);
            connect(im, &QInputMethod::visibleChanged, this, redock);
        }
    }
    ~InputViewDock() override {
        hide();
        // Docking gives the input view to the window, so the field's end would not delete it; the
        // accessory is only hidden.
        if (inputView) inputView->deleteLater();
    }
    QPointer<QWidget> inputView;
    QPointer<QWidget> accessoryView;

    void dock() {
        QWidget* window = field_ ? field_->window() : nullptr;
        // A field that is its own window has nothing to dock into.
        if (!window || window == field_) return;
        int bottom = window->height();
        if (!inputView) {
            const QRect keyboard = keyboardFrameIn(window);
            if (!keyboard.isEmpty()) bottom = std::clamp(keyboard.top(), 0, bottom);
        }
        // Stacks upwards from the bottom, input view first. In a window 800 high, a keypad of 260
        // gets top 540 and a bar of 44 above it gets top 496.
        for (QWidget* view : {inputView.data(), accessoryView.data()}) {
            if (!view) continue;
            if (view->parentWidget() != window) view->setParent(window);
            int height = view->height();
            if (view->sizeHint().height() > 0) height = view->sizeHint().height();
            // An accessory's minimum height, when set, wins over its size hint, which in turn wins
            // over its present height.
            if (view == accessoryView && view->minimumHeight() > 0) height = view->minimumHeight();
            view->setGeometry(0, bottom - height, window->width(), height);
            view->raise();
            view->show();
            bottom -= height;
        }
        // The program's own keypad is the keyboard: screens keep clear of it.
        if (inputView) {
            postedShow_ = true;
            postKeyboardWillShow(inputView->geometry());
        }
    }
    void hide() {
        for (QWidget* view : {inputView.data(), accessoryView.data()})
            if (view) view->hide();
        // A hide is posted only after a show, so focus leaving a field with just an accessory
        // posts nothing.
        if (postedShow_) {
            postedShow_ = false;
            postKeyboardWillHide();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_) return false;
        if (event->type() == QEvent::InputMethodQuery && inputView) {
            // A field with a keypad of its own takes no on-screen keyboard
            // (a hardware keyboard still types into it).
            auto* query = static_cast<QInputMethodQueryEvent*>(event);
            // One event can ask for several values as a bit mask. Since the event is consumed
            // here, each asked bit must be answered: the field's own value, except that input is
            // reported as disabled.
            for (uint bit = 0; bit < 32; ++bit) {
                const auto q = Qt::InputMethodQuery(int(query->queries() & (1u << bit)));
                if (q) query->setValue(q, q == Qt::ImEnabled ? QVariant(false) : field_->inputMethodQuery(q));
            }
            return true;
        }
        if (event->type() == QEvent::FocusIn) dock();
        else if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) hide();
        return false;
    }

private:
    QPointer<QWidget> field_;
    bool postedShow_ = false;
};

InputViewDock* dockOf(const QWidget* field, bool create) {
    if (!field) return nullptr;
    // The class has no Q_OBJECT, so the type alone would match other QObject children; the object
    // name is what finds the dock.
    auto* dock = field->findChild<InputViewDock*>(QStringLiteral("inputViewDock"), Qt::FindDirectChildrenOnly);
    if (!dock && create) dock = new InputViewDock(const_cast<QWidget*>(field));
    return dock;
}

// The slot belongs to the field's dock, which the callers have already created. The earlier view
// is hidden but not deleted, and the new one stays hidden until the field has focus.
void replace(QPointer<QWidget>& slot, QWidget* view, QWidget* field) {
    if (slot && slot != view) slot->hide();
    slot = view;
    if (view) {
        view->hide();
        if (field->hasFocus()) dockOf(field, false)->dock();
    }
}

}  // namespace

void setInputView(QWidget* field, QWidget* view) {
    if (InputViewDock* dock = dockOf(field, true)) replace(dock->inputView, view, field);
}

void setInputAccessoryView(QWidget* field, QWidget* view) {
    if (InputViewDock* dock = dockOf(field, true)) replace(dock->accessoryView, view, field);
}

QWidget* inputView(const QWidget* field) {
    InputViewDock* dock = dockOf(field, false);
    return dock ? dock->inputView.data() : nullptr;
}

QWidget* inputAccessoryView(const QWidget* field) {
    InputViewDock* dock = dockOf(field, false);
    return dock ? dock->accessoryView.data() : nullptr;
}

}  // namespace platform::ui
