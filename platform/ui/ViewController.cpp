/*
 * Runs a screen's view from first use to deletion, and the modal presentation of one screen over
 * another. view() builds the view once, and an event filter on it turns show, hide and layout
 * events into the screen's own callbacks. present() links the two screens and puts the new view
 * into a host widget covering the window; dismiss() fades or hides that host, undoes the links and
 * schedules the screen for deletion. Window keeps its root screen's view at its own size.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/SheetDismissal.h"

#include <QEvent>
#include <QResizeEvent>

namespace platform::ui {
namespace {
constexpr double presentDuration = 0.3;

// The backdrop of a presented screen: it fills the window and lays the
// screen out by style.
class PresentationHost : public QWidget {
public:
    PresentationHost(QWidget* window, QWidget* content, PresentationStyle style)
        : QWidget(window), content_(content), style_(style) {
        setAttribute(Qt::WA_StyledBackground, true);
        setObjectName("presentationHost");
        if (style == PresentationStyle::pageSheet) setStyleSheet("#presentationHost { background-color: rgba(0,0,0,102); }");
        content->setParent(this);
        // No layout manages the host, so it follows the window's size by watching its resize
        // events.
        window->installEventFilter(this);
        fit();
    }
    void fit() {
        if (!parentWidget()) return;
        setGeometry(parentWidget()->rect());
        if (!content_) return;
        if (style_ == PresentationStyle::pageSheet) {
            // In an 800 x 600 window the sheet is min(720, 704) = 704 wide and 520 high, placed at
            // x = 48, y = 40.
            const int w = std::min(width() - 80, 704);
            const int h = height() - 80;
            content_->setGeometry((width() - w) / 2, 40, std::max(w, 100), std::max(h, 100));
        } else {
            content_->setGeometry(rect());
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) fit();
        return false;
    }

private:
    QPointer<QWidget> content_;
    PresentationStyle style_;
};
}  // namespace

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController() {
    // Screens owned by this one go first, while the views that hold theirs
    // still exist; then the view, which belongs to its screen wherever it sits.
    for (ViewController* child : findChildren<ViewController*>(Qt::FindDirectChildrenOnly)) delete child;
    delete view_;
}

QString ViewController::typeName() const {
    QString name = metaObject()->className();
    // "platform::ui::ShareSheet" becomes "ShareSheet".
    const int colon = name.lastIndexOf(':');
    return colon >= 0 ? name.mid(colon + 1) : name;
}

// An override of loadView must not call view() before setView(), or it would enter itself again.
// viewDidLoad runs with the view in place and may use view() freely.
QWidget* ViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) setView(new QWidget);
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() { setView(new QWidget); }

void ViewController::setView(QWidget* view) {
    view_ = view;
    view_->setAttribute(Qt::WA_StyledBackground, true);
    view_->installEventFilter(this);
    // A parent widget may destroy the view first; clearing the pointer keeps the destructor from
    // deleting it again.
    connect(view_, &QObject::destroyed, this, [this] { view_ = nullptr; });
}

bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
        case QEvent::Show:
            // appeared_ keeps the calls paired: a second Show without a Hide between them is
            // ignored. It changes before the callbacks, so isVisible() already gives the new
            // answer inside them.
            if (!appeared_) {
                appeared_ = true;
                viewWillAppear(false);
                viewDidAppear(false);
            }
            break;
        case QEvent::Hide:
            if (appeared_) {
                appeared_ = false;
                viewWillDisappear(false);
                viewDidDisappear(false);
            }
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            viewDidLayoutSubviews();
            break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// This links the screens only; placing the child's view is left to the caller. A child held
// elsewhere leaves its old parent first, so it is never in two lists.
void ViewController::addChild(ViewController* child) {
    if (!child || child->parent_ == this) return;
    if (child->parent_) child->removeFromParent();
    child->setParent(this);
    child->parent_ = this;
    children_.append(child);
    child->willMoveToParent(this);
}

// The QObject parent goes as well, so from here the caller has to delete the screen or give it a
// new owner.
void ViewController::removeFromParent() {
    if (!parent_) return;
    parent_->children_.removeAll(QPointer<ViewController>(this));
    parent_ = nullptr;
    setParent(nullptr);
    didMoveToParent(nullptr);
}

QList<ViewController*> ViewController::childViewControllers() const {
    QList<ViewController*> list;
    // A child deleted directly leaves a null entry in the list, which is skipped.
    for (const auto& c : children_)
        if (c) list.append(c);
    return list;
}

void ViewController::present(ViewController* screen, bool animated, std::function<void()> completion) {
    if (!screen) return;
    if (presented_) {
        // One presented screen at a time, as the platform does.
        screen->deleteLater();
        return;
    }
    QWidget* window = view()->window();
    // The links are set before screen->view() may load the view, so viewDidLoad and the appear
    // callbacks can already ask for the presenting screen.
    presented_ = screen;
    screen->presenting_ = this;
    screen->setParent(this);
    auto* host = new PresentationHost(window, screen->view(), screen->presentationStyle());
    screen->presentationHost_ = host;
    host->show();
    host->raise();
    screen->view()->show();
    if (screen->dismissesLikeASheet() || screen->presentationStyle() == PresentationStyle::fullScreen) {
        // One watches the sheet or full-screen screen: a screen may have made
        // its own as it appeared.
        if (!screen->findChild<SheetDismissal*>(QString(), Qt::FindDirectChildrenOnly)) new SheetDismissal(screen, {});
        // Keys go to the presented screen, not to the screen behind it.
        QWidget* focused = window->focusWidget();
        if (!focused || !screen->view()->isAncestorOf(focused)) screen->view()->setFocus(Qt::OtherFocusReason);
    }
    if (screen->presentationStyle() == PresentationStyle::fullScreen) {
        // The screen behind hears that it disappears.
        QPointer<ViewController> self(this);
        auto hideBehind = [self] {
            // presented_ is checked again because the screen may be gone before the fade ends;
            // hiding then would leave the window without the presenter's view.
            if (self && self->view_ && self->presented_) self->view_->hide();
        };
        // With animation the presenter stays visible until the fade-in is over, as it shows
        // through the host until then.
        if (!animated) hideBehind();
        else completion = [hideBehind, completion] {
            hideBehind();
            if (completion) completion();
        };
    }
    if (animated) {
        setAlpha(host, 0);
        animate(presentDuration, [host] { setAlpha(host, 1); }, std::move(completion));
    } else if (completion) {
        // Queued, so the completion runs from the event loop after present() has returned.
        QMetaObject::invokeMethod(this, [completion] { completion(); }, Qt::QueuedConnection);
    }
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
    // Called on a presenter, this closes what it presents; called on a screen that presents
    // nothing, it closes that screen. If A presents B and B presents C, then B.dismiss() closes C,
    // and A.dismiss() closes B.
    ViewController* screen = presented_ ? presented_.data() : this;
    ViewController* presenter = screen->presenting_;
    if (!presenter) {
        if (completion) QMetaObject::invokeMethod(this, [completion] { completion(); }, Qt::QueuedConnection);
        return;
    }
    // Screens stacked above the one being closed go first, without animation.
    if (screen->presented_) screen->dismiss(false);
    QPointer<ViewController> presenterRef(presenter);
    QPointer<ViewController> screenRef(screen);
    // The presenter or the screen may be deleted before this runs, so both are held weakly and
    // tested.
    auto finish = [presenterRef, screenRef, completion] {
        if (screenRef) {
            if (screenRef->presentationHost_) screenRef->presentationHost_->deleteLater();
            screenRef->presenting_ = nullptr;
            screenRef->deleteLater();
        }
        // A screen presented since the dismissal began stays presented.
        if (presenterRef && (!presenterRef->presented_ || presenterRef->presented_ == screenRef)) {
            presenterRef->presented_ = nullptr;
            if (presenterRef->view_) presenterRef->view_->show();
        }
        if (completion) completion();
    };
    // The presenter's view was hidden by the full-screen presentation; it returns now so that it
    // is there behind the fading host.
    if (presenter->view_ && screen->presentationStyle() == PresentationStyle::fullScreen)
        presenter->view_->show();
    // Hiding the view makes the screen hear its disappear calls at the start of the fade, not at
    // the end.
    if (screen->view_) screen->view_->hide();
    if (animated && screen->presentationHost_) {
        QWidget* host = screen->presentationHost_;
        animate(presentDuration, [host] { setAlpha(host, 0); }, finish);
    } else {
        if (screen->presentationHost_) screen->presentationHost_->hide();
        // Cleared at once, so the presenter can present another screen right away. In the animated
        // case it stays set until finish runs, and present() turns down other screens until then.
        presenter->presented_ = nullptr;
        QMetaObject::invokeMethod(presenter, finish, Qt::QueuedConnection);
    }
}

Window::Window(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("tolva"));
    setAttribute(Qt::WA_StyledBackground, true);
}

// The window becomes the owner of root, which must not be null; its view is loaded here if it was
// not yet.
void Window::setRootViewController(ViewController* root) {
    root_ = root;
    root->setParent(this);
    root->view()->setParent(this);
    root->view()->setGeometry(rect());
    root->view()->show();
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Asking isViewLoaded() first keeps a mere resize from building a view.
    if (root_ && root_->isViewLoaded()) root_->view()->setGeometry(rect());
}

}  // namespace platform::ui
