/*
 * Shows either a waiting text or the list of missing permissions with a button to the settings.
 * Each appearance rebuilds the whole content through layoutPermissions(), and jail, set from
 * outside, decides which of the two it is.
 */
#include "shell/JailViewControllerPermissions.h"

#include "session/LocalizedStrings.h"
#include "services/Permissions.h"
#include "widgets/StyleHelpers.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/RoundedButton.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace tolva {

void JailViewControllerPermissions::viewDidLoad() {
    view()->setObjectName("jailView");
    view()->setStyleSheet("#jailView { background: white; }");
}

void JailViewControllerPermissions::viewWillAppear(bool) {
    // Only waitingForPermissions gives the waiting text. Any other reason, and also a jail that
    // was never set, counts as missing permissions.
    layoutPermissions(jail != AppJail::waitingForPermissions);
}

void JailViewControllerPermissions::layoutPermissions(bool missing) {
    QWidget* content = freshContent();
    const int s = platform::ui::ScreenMetrics::isPad() ? 40 : 20;
    auto* outer = new QHBoxLayout(content);
    outer->setSpacing(s);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(13);
    outer->addLayout(texts, 1);
    auto* title = makeJailLabel();
    title->setObjectName("jailTitle");
    title->setText(localizedString(missing ? "Permissions are missing." : "Please wait..."));
    texts->addWidget(title);
    auto* message = makeJailLabel();
    message->setObjectName("jailMessage");
    message->setFont(idiomFont(20, QFont::DemiBold));
    message->setStyleSheet("color: black;");
    const auto known = Permissions::shared().missingPermissions();
    if (missing && !known) {
        // Nothing is known yet: the screen stays empty.
        delete title;
        // message is not in a layout yet and has no parent, so nothing else would free it. title
        // already is in one, and Qt takes a deleted widget out of its layout. content is left
        // hidden, since show() is not reached.
        delete message;
        addHelpButton();
        viewDidLayoutSubviews();
        return;
    }
    if (missing) {
        QStringList names;
        // known has a value here, because the branch above returned when it had none.
        for (auto type : *known) names << localizedString(localizedName(type));
        message->setText(localizedString("You need to go to the Settings App and give this app these missing permissions:") +
                         " " + names.join(", "));
    } else {
        message->setText(
            localizedString("The app is loading. All requested permissions are required in order to continue."));
    }
    texts->addWidget(message);
    if (missing) {
        auto* open = new RoundedButton(accountBrandColor3());
        open->setObjectName("openSettings");
        open->setText(localizedString("Open Settings"));
        open->onTouchUpInside = [](UIClosureButton*) {
            // The desktop's settings for the program's devices.
            QDesktopServices::openUrl(QUrl(QStringLiteral("settings://privacy")));
        };
        outer->addWidget(open, 0, Qt::AlignCenter);
    }
    // A child widget made after its parent became visible stays hidden until it is shown, and
    // viewWillAppear() can run again on a visible screen.
    content->show();
    addHelpButton();
    viewDidLayoutSubviews();
}

}  // namespace tolva
