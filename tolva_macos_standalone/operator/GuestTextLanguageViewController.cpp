/*
 * Builds the screen that edits the guest texts and carries the edits from the rows to the
 * account's record. viewDidLoad creates a cell for each key of StringsHolder; the cells put their
 * overrides into the settings held by Current, and viewWillDisappear hands those settings to
 * persistChanges. An edit still in progress must therefore be stored before the dismissal, which
 * finishAndDismiss does. Keyboard notifications change the bottom margin of the row layout so that
 * the last rows can be scrolled clear of the keyboard.
 */
#include "operator/GuestTextLanguageViewController.h"

#include "services/AppValues.h"
#include "support/FirstResponder.h"
#include "services/HSBeaconManager.h"
#include "session/LocalizedStrings.h"
#include "services/StringsHolder.h"
#include "widgets/StyleHelpers.h"
#include "model/FirebaseBackedObject.h"
#include "operator/GlobalButton.h"
#include "operator/GuestTextLanguageCell.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/UIClosureButton.h"

#include <QBoxLayout>
#include <QGridLayout>

namespace tolva {

namespace {

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }
int padOr(int pad, int other) { return isPad() ? pad : other; }

}  // namespace

// The scroll area owns the holder after setWidget, and rows is a QPointer, so it turns null once
// the table is deleted. The holder's layout must stay a QVBoxLayout, because viewDidLoad casts it
// to that type.
QScrollArea* makeRowTable(QPointer<QWidget>& rows) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll->setWidget(holder);
    rows = holder;
    return scroll;
}

LanguageViewController::LanguageViewController() {
    modalPresentationStyle = platform::ui::PresentationStyle::fullScreen;
    modalInPresentation = true;
}

LanguageViewController::~LanguageViewController() {
    // The observers added in viewWillAppear stay registered until here, even while the screen is
    // off.
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

QString LanguageViewController::introductoryText(const std::optional<QString>& deviceLanguage, const QString& appLocalization) {
    QString text;
    // The hint needs both languages to differ from exactly "en"; a missing device language counts
    // as different. Device "de" with localisation "de" gives the hint, device "de" with
    // localisation "en" does not.
    if ((!deviceLanguage || *deviceLanguage != QStringLiteral("en")) && appLocalization != QStringLiteral("en"))
        text += localizedString(QStringLiteral("To use English please change your device language to English in the Settings App.")) +
                QStringLiteral("\n\n");
    text += localizedString(QStringLiteral(
                "Customize what your guests see by changing the text. Changes will apply to all of your iPhones and iPads.")) +
            QLatin1Char(' ') +
            localizedString(QStringLiteral(
                "Important: wherever you see characters starting with % such as %@ or %d, your customization must include these too."));
    return text;
}

void LanguageViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAttribute(Qt::WA_StyledBackground);
    root->setObjectName(QStringLiteral("languageScreen"));
    root->setStyleSheet(QStringLiteral("#languageScreen { background: white; }"));
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(padOr(20, 12), 20, padOr(20, 12), 20);
    grid->setHorizontalSpacing(padOr(20, 8));

    QLabel* intro = ViewFactory::makeLabel(introductoryText(deviceLanguageCode(), preferredLocalization()), Qt::black, idiomFont(22));
    intro->setWordWrap(true);
    intro->setObjectName(QStringLiteral("introduction"));
    label = intro;
    auto* introColumn = new QVBoxLayout;
    // The grid already adds 20 at the top, so that much is taken off: 35 + 20 puts the text 55
    // below the edge on the pad, 0 + 20 elsewhere.
    introColumn->setContentsMargins(0, padOr(55, 20) - 20, 0, 0);
    introColumn->addWidget(intro);

    auto* resetRow = new QBoxLayout(isPad() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    resetRow->setSpacing(padOr(30, 8));
    // The left margin allows for the grid in the same way: 60 - 20 leaves 40 on the pad, 12 - 12
    // leaves 0 elsewhere.
    resetRow->setContentsMargins(padOr(60, 12) - padOr(20, 12), padOr(30, 12), 0, 0);
    auto* reset = new UIClosureButton;
    reset->setText(localizedString(QStringLiteral("Reset all")));
    reset->setAccessibleName(QStringLiteral("Reset all"));
    reset->setFlat(true);
    reset->setStyleSheet(QStringLiteral("color: %1;").arg(greyAndAlertColors().alertRed.name()));
    // The button closures hold the screen weakly, so a press that arrives after its deletion does
    // nothing.
    QPointer<LanguageViewController> weak(this);
    reset->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->resetButtonPressed();
    };
    resetRow->addWidget(reset);
    resetRow->addStretch(1);
    introColumn->addLayout(resetRow);
    grid->addLayout(introColumn, 0, 0);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(20);
    auto* close = RoundShadowCloseButton::makeCloseButton(false, padOr(60, 40));
    close->setAccessibleName(QStringLiteral("close"));
    close->button()->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->finishAndDismiss();
    };
    buttons->addWidget(close, 0, Qt::AlignRight);
    auto* help = new GlobalButton(GlobalButton::Global::help);
    help->onTouchUpInside = [weak](UIClosureButton*) {
        if (!weak) return;
        // The article is opened from the completion handed to dismiss, so that it follows the
        // dismissal instead of competing with it.
        weak->dismiss(true, [] { HSBeaconManager::openArticle(helpArticleSlug); });
    };
    buttons->addWidget(new ResizableContainerView<GlobalButton>(help, false, false, false, false), 0, Qt::AlignRight);
    buttons->addStretch(1);
    grid->addLayout(buttons, 0, 1);

    QScrollArea* scroll = makeRowTable(rows_);
    auto* column = static_cast<QVBoxLayout*>(rows_->layout());
    for (const QString& key : StringsHolder::shared().strings) {
        // Created without a parent; adding it to the column makes the rows' holder its parent,
        // which is how cells() finds it as a direct child.
        auto* cell = new LanguageCell;
        cell->configure(key);
        column->addWidget(cell);
    }
    column->addStretch(1);
    tableview = scroll;
    // The table spans both columns, and as the only row with a stretch it takes the height the
    // introduction and buttons leave over.
    grid->addWidget(scroll, 1, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
}

int LanguageViewController::numberOfRows() const { return int(StringsHolder::shared().strings.size()); }

QList<LanguageCell*> LanguageViewController::cells() const {
    // Until viewDidLoad has made the table there is no holder, and the list is empty.
    return rows_ ? rows_->findChildren<LanguageCell*>(QString(), Qt::FindDirectChildrenOnly) : QList<LanguageCell*>();
}

QMargins LanguageViewController::contentInsets() const {
    return rows_ && rows_->layout() ? rows_->layout()->contentsMargins() : QMargins();
}

void LanguageViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The observers outlive a disappearance, so a second appearance must not add them again, or
    // each keyboard notification would be handled twice.
    if (!tokens_.isEmpty()) return;
    QPointer<LanguageViewController> weak(this);
    auto& center = platform::NotificationCenter::defaultCenter();
    tokens_ << center.addObserver(platform::ui::keyboardWillShowNotification, nullptr, nullptr, [weak](const platform::Notification& n) {
        if (weak) weak->keyboardWillShow(n);
    });
    tokens_ << center.addObserver(platform::ui::keyboardWillHideNotification, nullptr, nullptr, [weak](const platform::Notification& n) {
        if (weak) weak->keyboardWillHide(n);
    });
}

void LanguageViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Runs after the cells have changed the loaded settings; with none loaded there is nothing to
    // write.
    if (const auto global = Current::deviceSettingsGlobal()) persistChanges(*global, true);
}

void LanguageViewController::keyboardWillShow(const platform::Notification& notification) {
    // The frame at the start of the animation; the stand-in posts the end frame.
    QVariant frame = notification.userInfo.value(QStringLiteral("UIKeyboardFrameBeginUserInfoKey"));
    if (!frame.isValid()) frame = notification.userInfo.value(platform::ui::keyboardFrameEndUserInfoKey);
    // A notification without a usable rectangle, or one that comes before the table exists, leaves
    // the margins as they are.
    if (!frame.canConvert<QRect>() || !rows_ || !rows_->layout()) return;
    const QRect rect = frame.toRect();
    // A keyboard 300 high gives a bottom margin of 360. The margin lengthens the scrolled content,
    // so the last row can be brought above the keyboard with 60 to spare.
    rows_->layout()->setContentsMargins(0, 0, 0, rect.height() + 60);
}

void LanguageViewController::keyboardWillHide(const platform::Notification&) {
    if (rows_ && rows_->layout()) rows_->layout()->setContentsMargins(0, 0, 0, 0);
}

void LanguageViewController::resetButtonPressed() {
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Are you sure?")),
        localizedString(QStringLiteral(
            "This will reset all values to their defaults for all of your iPads and iPhones. There is no undo.")));
    QPointer<LanguageViewController> weak(this);
    alert->addAction({localizedString(QStringLiteral("Reset")), platform::ui::AlertController::ActionStyle::destructive,
                      [weak](platform::ui::AlertController*) {
                          // The alert may be answered after the screen is deleted; the loaded
                          // overrides are then cleared directly, as there is no screen left to
                          // close.
                          if (weak) weak->resetAllStrings();
                          else if (auto global = Current::deviceSettingsGlobal()) {
                              global->strings.clear();
                              Current::setDeviceSettingsGlobal(global);
                          }
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel, {}});
    present(alert, true);
}

void LanguageViewController::resetAllStrings() {
    if (std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal()) {
        // With the map empty, shownText falls back to the program's text for each key.
        global->strings.clear();
        Current::setDeviceSettingsGlobal(std::move(global));
    }
    finishAndDismiss();
}

void LanguageViewController::finishAndDismiss() {
    storeFirstResponder();
    const QPointer<QWidget> responder = capturedFirstResponder();
    // The captured widget sits in a slot shared beyond this screen, so it is emptied as soon as
    // the pointer has been copied.
    capturedFirstResponder() = nullptr;
    // Pressing the close button need not take the focus from a field, so the edit in progress is
    // stored here just as the return key would do it. The result is ignored: an unacceptable text
    // is replaced by the program's text and does not keep the screen open.
    if (auto* field = qobject_cast<QLineEdit*>(responder.data())) {
        for (LanguageCell* cell : cells())
            if (cell->textfield == field) cell->textFieldShouldReturn();
    }
    dismiss(true);
}

}  // namespace tolva
