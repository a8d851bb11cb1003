/*
 * Switches off a text browser's own link handling and sends each clicked link through
 * shouldInteractWith(), which hands web addresses to the desktop.
 */
#include "widgets/TextViewLinkOpener.h"

#include <QDesktopServices>

namespace tolva {

UITextViewDelegateOpensLinksInSFSafari::UITextViewDelegateOpensLinksInSFSafari(
    platform::ui::ViewController* screen, QTextBrowser* textView)
    : QObject(textView), viewController(screen) {
    textView->setOpenLinks(false);
    textView->setOpenExternalLinks(false);
    connect(textView, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { shouldInteractWith(url); });
}

bool UITextViewDelegateOpensLinksInSFSafari::shouldInteractWith(const QUrl& url) {
    // QUrl stores the scheme in lower case, so a link written with HTTP matches as well.
    const QString scheme = url.scheme();
    if (viewController && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        QDesktopServices::openUrl(url);
    return false;
}

}  // namespace tolva
