/*
 * Tells the operator that an update is available, required or still being checked, and offers the
 * store page where it can be opened. viewWillAppear() rebuilds the screen each time from two
 * inputs: updateRequired, which may be true, false or unset, and whether a user response has
 * arrived.
 */
#include "shell/JailViewControllerUpdateAvailable.h"

#include "services/AppValues.h"
#include "session/LocalizedStrings.h"
#include "shell/RootViewController.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/RoundedButton.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVBoxLayout>

namespace tolva {

void JailViewControllerUpdateAvailable::viewDidLoad() {
    view()->setObjectName("jailView");
    view()->setStyleSheet("#jailView { background: white; }");
}

std::optional<QList<QWidget*>> JailViewControllerUpdateAvailable::makeStoreButtons(bool includeNotNow) {
    const QUrl url(appStorePageAddress());
    // Without a usable web address there are no buttons at all, "Not now" included. The new
    // buttons have no parent, so the caller must put them into a layout, which then gives them
    // one.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) return std::nullopt;
    QList<QWidget*> list;
    auto* open = new RoundedButton(accountBrandColor1());
    open->setObjectName("openAppStore");
    open->setText(localizedString("Open App Store"));
    open->onTouchUpInside = [url](UIClosureButton*) { QDesktopServices::openUrl(url); };
    list << open;
    if (!includeNotNow) return list;
    auto* notNow = new RoundedButton(Qt::white);
    notNow->setObjectName("notNow");
    notNow->setText(localizedString("Not now"));
    notNow->setTitleColor(accountBrandColor1());
    notNow->onTouchUpInside = [](UIClosureButton*) {
        if (RootViewController* root = RootViewController::shared()) {
            // The flag is set before the routing runs again, so that the choice of the next screen
            // can already take it into account.
            root->userSkippedAvailableUpdate = true;
            root->loadNextViewController(std::nullopt);
        }
    };
    list << notNow;
    return list;
}

void JailViewControllerUpdateAvailable::viewWillAppear(bool) {
    QWidget* content = freshContent();
    const int s = platform::ui::ScreenMetrics::isPad() ? 40 : 20;
    auto* outer = new QVBoxLayout(content);
    outer->setSpacing(s);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* title = makeJailLabel();
    title->setObjectName("jailTitle");
    auto* message = makeJailLabel();
    message->setObjectName("jailMessage");
    message->setFont(idiomFont(20, QFont::DemiBold));
    message->setStyleSheet("color: black;");
    const bool answered = ServiceSeams::shared().fetchUserResponseTime().has_value();
    // An unset updateRequired is not equal to false, so it is handled like a required update here
    // and in the texts below. For an optional update checkComplete keeps its value.
    if (updateRequired != false) checkComplete = answered;
    std::optional<QList<QWidget*>> buttons;
    if (updateRequired == false) {
        title->setText(localizedString("Update Available"));
        message->setText(localizedString("Please open the App Store and update the Tolva.Events app."));
        buttons = makeStoreButtons(true);
    } else if (answered) {
        title->setText(localizedString("Update Required"));
        message->setText(localizedString("The app is out of date. You must update this app in order to continue."));
        // The store button needs a definite true. With updateRequired unset and a response there,
        // the title says "Update Required" but no button is added; with true, the button is there
        // even while the check is still waiting.
        if (updateRequired == true) buttons = makeStoreButtons(false);
    } else {
        title->setText(localizedString("Please wait..."));
        message->setText(localizedString("Your device must be connected to the internet."));
        if (updateRequired == true) buttons = makeStoreButtons(false);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(13);
    texts->addWidget(title);
    texts->addWidget(message);
    outer->addLayout(texts);
    if (buttons)
        for (QWidget* b : *buttons) outer->addWidget(b, 0, Qt::AlignLeft);
    content->show();
    addHelpButton();
    viewDidLayoutSubviews();
}

}  // namespace tolva
