#pragma once
// Opens web links tapped in a text view outside the program instead of
// following them in the view: only http and https, and only while the
// presenting screen exists. Every other scheme is ignored.

#include "platform/ui/ViewController.h"

#include <QObject>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

namespace tolva {

class UITextViewDelegateOpensLinksInSFSafari : public QObject {
    Q_OBJECT
public:
    // Attaches to `textView` (which then never follows links itself).
    UITextViewDelegateOpensLinksInSFSafari(platform::ui::ViewController* viewController, QTextBrowser* textView);

    // The view's question: always no; opens http/https links on the way.
    bool shouldInteractWith(const QUrl& url);

    QPointer<platform::ui::ViewController> viewController;
};

}  // namespace tolva
