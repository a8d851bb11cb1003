/*
 * Builds a modal alert from the texts, fields and actions it was given, and reports one answer. An
 * action or field gets its button or line edit in loadView, so it has to be added before the view
 * loads. Clicks, Return and Escape all end in trigger, which dismisses the alert and runs the
 * chosen handler from the dismissal's callback. The keyboard observers change just the bottom
 * margin of the root layout; the stretches above and below the panel then centre it again.
 */
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace platform::ui {

AlertController::AlertController(QString title, QString message, QObject* parent)
    : ViewController(parent), alertTitle_(std::move(title)), message_(std::move(message)) {
    modalPresentationStyle = PresentationStyle::overCurrentContext;
    modalInPresentation = true;
}

AlertController::~AlertController() {
    for (const auto& token : keyboardTokens_) NotificationCenter::defaultCenter().removeObserver(token);
}

void AlertController::addAction(Action action) { actions_.append(std::move(action)); }
void AlertController::addTextField(TextFieldOptions options) { fieldOptions_.append(std::move(options)); }

// Empty until loadView has run. Fields already destroyed are skipped, so a position in this list
// matches the order of addTextField only while all of them live.
QList<QLineEdit*> AlertController::textFields() const {
    QList<QLineEdit*> list;
    for (const auto& f : fields_)
        if (f) list.append(f);
    return list;
}

void AlertController::loadView() {
    auto* backdrop = new QWidget;
    backdrop->setObjectName("alertBackdrop");
    backdrop->setStyleSheet("#alertBackdrop { background-color: rgba(0,0,0,90); }");
    auto* outer = new QVBoxLayout(backdrop);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget;
    panel->setObjectName("alertPanel");
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet("#alertPanel { background: white; border-radius: 14px; } QLabel { color: black; }");
    panel->setFixedWidth(400);
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(20, 20, 20, 16);
    auto* title = new QLabel(alertTitle_);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    // The panel's width is fixed: a wrapped text gets the height of all its
    // lines at that width (the centred panel is sized from its hints).
    const int textWidth = 400 - 20 - 20;
    // Measured after the font and word wrap are set, because both decide the height. The text
    // width is 400 - 20 - 20 = 360.
    title->setMinimumHeight(title->heightForWidth(textWidth));
    box->addWidget(title);
    if (!message_.isEmpty()) {
        auto* message = new QLabel(message_);
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        message->setMinimumHeight(message->heightForWidth(textWidth));
        box->addWidget(message);
    }
    for (const auto& o : fieldOptions_) {
        auto* field = new QLineEdit(o.text);
        field->setPlaceholderText(o.placeholder);
        if (o.secure) field->setEchoMode(QLineEdit::Password);
        // With a validator, Qt emits returnPressed only for acceptable text, so Return in an empty
        // numeric field triggers nothing.
        if (o.numeric) field->setValidator(new QIntValidator(0, 999999999, field));
        fields_.append(field);
        box->addWidget(field);
        connect(field, &QLineEdit::returnPressed, this, [this] {
            for (int i = 0; i < actions_.size(); ++i)
                if (actions_[i].style == ActionStyle::defaultStyle) return trigger(i);
        });
    }
    auto* row = new QHBoxLayout;
    for (int i = 0; i < actions_.size(); ++i) {
        auto* button = new QPushButton(actions_[i].title);
        if (actions_[i].style == ActionStyle::cancel) {
            QFont f = button->font();
            f.setBold(true);
            button->setFont(f);
        }
        if (actions_[i].style == ActionStyle::destructive) button->setStyleSheet("color: #DE1919;");
        // The captured index stays right because actions are only ever appended.
        connect(button, &QPushButton::clicked, this, [this, i] { trigger(i); });
        row->addWidget(button);
    }
    box->addLayout(row);
    outer->addStretch();
    outer->addWidget(panel, 0, Qt::AlignHCenter);
    outer->addStretch();
    setView(backdrop);
    QPointer<AlertController> self(this);
    auto& center = NotificationCenter::defaultCenter();
    keyboardTokens_ << center.addObserver(keyboardWillShowNotification, nullptr, nullptr, [self](const Notification& n) {
        if (self) self->fitAboveKeyboard(n.userInfo.value(keyboardFrameEndUserInfoKey).toRect());
    });
    keyboardTokens_ << center.addObserver(keyboardWillHideNotification, nullptr, nullptr, [self](const Notification&) {
        if (self) self->fitAboveKeyboard({});
    });
}

// Turns the overlap into a bottom margin. For a view from 0 to 800 and a keyboard starting at 500,
// bottom() is 799, so the margin is 799 + 1 - 500 = 300. An empty rectangle intersects nothing and
// gives 0, which centres the panel in the whole view again.
void AlertController::fitAboveKeyboard(const QRect& keyboard) {
    if (!isViewLoaded() || !view()->layout()) return;
    const QRect shown(view()->mapTo(view()->window(), QPoint(0, 0)), view()->size());
    const int covered = keyboard.intersects(shown) ? shown.bottom() + 1 - keyboard.top() : 0;
    view()->layout()->setContentsMargins(0, 0, 0, std::clamp(covered, 0, shown.height()));
}

void AlertController::viewDidAppear(bool) {
    // A keyboard that was already up sends no new notification, so its frame is asked for here.
    fitAboveKeyboard(keyboardFrameIn(view()->window()));
    if (!fields_.isEmpty() && fields_.first()) fields_.first()->setFocus(Qt::OtherFocusReason);
}

// The key counts as handled in every case: with several actions and no cancel among them, the
// alert stays open.
bool AlertController::escapePressed() {
    for (int i = 0; i < actions_.size(); ++i)
        if (actions_[i].style == ActionStyle::cancel) {
            trigger(i);
            return true;
        }
    if (actions_.size() == 1) trigger(0);
    return true;
}

void AlertController::trigger(int index) {
    if (answered_ || index < 0 || index >= actions_.size()) return;
    // Set before the dismissal starts, so a second press while it runs is ignored.
    answered_ = true;
    auto handler = actions_[index].handler;
    // The handler is copied and the alert held weakly, since the alert may be gone when the
    // callback runs; the handler then gets a null pointer.
    QPointer<AlertController> self(this);
    dismiss(true, [self, handler] {
        if (handler) handler(self);
    });
}

}  // namespace platform::ui
