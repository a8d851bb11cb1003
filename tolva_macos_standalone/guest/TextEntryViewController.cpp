/*
 * Edits one text in a sheet and hands it to the done block at most once. Each change is copied
 * from the field into `text`, so the result does not depend on the field still existing. Cancel,
 * Done and closing by hand share the finished_ flag, and the first of them decides the outcome.
 */
#include "guest/TextEntryViewController.h"

#include "widgets/StyleHelpers.h"
#include "platform/ui/SheetDismissal.h"

#include <QGridLayout>

namespace tolva {

using platform::ui::BarButtonItem;

TextEntryViewController::TextEntryViewController(QString initialText, DoneBlock block)
    : text(std::move(initialText)), doneBlock(std::move(block)) {
    navigationItem_.leftBarButtonItem = BarButtonItem{BarButtonItem::SystemItem::cancel, this, [this] { cancelPressed(); }};
    navigationItem_.rightBarButtonItem = BarButtonItem{BarButtonItem::SystemItem::done, this, [this] { donePressed(); }};
}

// Climbs from this screen through its containers to the first one that was presented, as that is
// the one to dismiss. If none was, the topmost container is returned.
platform::ui::ViewController* TextEntryViewController::sheet() {
    platform::ui::ViewController* screen = this;
    while (screen->parentViewController() && !screen->presentingViewController()) screen = screen->parentViewController();
    return screen;
}

void TextEntryViewController::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("textEntry"));
    v->setStyleSheet(QStringLiteral("#textEntry { background: white; }"));
    auto* field = new QPlainTextEdit(v);
    field->setObjectName(QStringLiteral("textview"));
    field->setPlainText(text);
    field->setFont(idiomFont(24, QFont::Normal));
    // Every change is taken as it is: no limit, no refused character.
    connect(field, &QPlainTextEdit::textChanged, this, [this] {
        if (textview) text = textview->toPlainText();
    });
    auto* layout = new QGridLayout(v);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(field, 0, 0);
    textview = field;
}

void TextEntryViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The sheet now sits in its presentation: closing it by hand reaches us.
    platform::ui::ViewController* presented = sheet();
    // Set up here because a presenting screen is needed, and only once, since a screen can appear
    // repeatedly.
    if (!sheetDismissal_ && presented->presentingViewController()) {
        QPointer<TextEntryViewController> self(this);
        sheetDismissal_ = new platform::ui::SheetDismissal(presented, [self] {
            if (self) self->presentationControllerDidDismiss();
        });
    }
    if (textview) textview->setFocus(Qt::OtherFocusReason);
}

void TextEntryViewController::cancelPressed() {
    if (textview) textview->clearFocus();
    // Set before dismissing, so a report of the closing cannot hand over the cancelled text.
    finished_ = true;
    sheet()->dismiss(true);
}

void TextEntryViewController::donePressed() { done(); }

void TextEntryViewController::done() {
    if (textview) textview->clearFocus();
    // A second Done, or one after Cancel, ends here.
    if (finished_) return;
    finished_ = true;
    sheet()->dismiss(true);
    if (doneBlock) doneBlock(text);
}

void TextEntryViewController::presentationControllerDidDismiss() {
    if (finished_) return;
    finished_ = true;
    if (doneBlock) doneBlock(text);
}

}  // namespace tolva
