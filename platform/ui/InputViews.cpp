#include "platform/ui/InputViews.h"

#include <QEvent>

namespace platform::ui {

namespace {

// Child of the field: docks its views while it has focus.
class InputViewDock : public QObject {
public:
    explicit InputViewDock(QWidget* field) : QObject(field), field_(field) {
        setObjectName(QStringLiteral("inputViewDock"));
        field->installEventFilter(this);
    }
    ~InputViewDock() override {
        hide();
        if (inputView) inputView->deleteLater();
    }
    QPointer<QWidget> inputView;
    QPointer<QWidget> accessoryView;

    void dock() {
        QWidget* window = field_ ? field_->window() : nullptr;
        if (!window || window == field_) return;
        int bottom = window->height();
        for (QWidget* view : {inputView.data(), accessoryView.data()}) {
            if (!view) continue;
            if (view->parentWidget() != window) view->setParent(window);
            int height = view->height();
            if (view->sizeHint().height() > 0) height = view->sizeHint().height();
            if (view == accessoryView && view->minimumHeight() > 0) height = view->minimumHeight();
            view->setGeometry(0, bottom - height, window->width(), height);
            view->raise();
            view->show();
            bottom -= height;
        }
    }
    void hide() {
        for (QWidget* view : {inputView.data(), accessoryView.data()})
            if (view) view->hide();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_) return false;
        if (event->type() == QEvent::FocusIn) dock();
        else if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) hide();
        return false;
    }

private:
    QPointer<QWidget> field_;
};

InputViewDock* dockOf(const QWidget* field, bool create) {
    if (!field) return nullptr;
    auto* dock = field->findChild<InputViewDock*>(QStringLiteral("inputViewDock"), Qt::FindDirectChildrenOnly);
    if (!dock && create) dock = new InputViewDock(const_cast<QWidget*>(field));
    return dock;
}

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
