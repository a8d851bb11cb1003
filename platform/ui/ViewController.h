#pragma once
// A screen's life on Qt Widgets: its view is made on first use (loadView,
// viewDidLoad), it hears will/did appear and disappear when its view is shown
// or hidden, it holds child screens, and it presents one screen modally.
// A full-screen presentation hides the presenter (which so hears disappear);
// a sheet or over-context presentation leaves it in view. The person closes
// a sheet with Escape or a press beside it, a full-screen screen with Escape
// (SheetDismissal).
//
// Ownership: a child screen belongs to its parent (QObject parent); a
// presented screen to its presenter until dismissed; then it is deleted
// later. Weak references are QPointer.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace platform::ui {

enum class PresentationStyle { fullScreen, pageSheet, overCurrentContext };

class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    QString title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    // The type name shown in logs (without namespace).
    virtual QString typeName() const;

    // Children.
    void addChild(ViewController* child);
    void removeFromParent();
    ViewController* parentViewController() const { return parent_; }
    QList<ViewController*> childViewControllers() const;
    virtual void willMoveToParent(ViewController* parent) { (void)parent; }
    virtual void didMoveToParent(ViewController* parent) { (void)parent; }

    // Modal presentation.
    PresentationStyle modalPresentationStyle = PresentationStyle::fullScreen;
    // The style a presentation uses; a container may answer for its screens.
    virtual PresentationStyle presentationStyle() const { return modalPresentationStyle; }
    bool modalInPresentation = false;
    // Whether the person closes this screen as a sheet (SheetDismissal):
    // page sheets do; a screen over the current context only when it says.
    virtual bool dismissesLikeASheet() const { return presentationStyle() == PresentationStyle::pageSheet; }
    // Escape while this screen is presented as a sheet or full screen: true
    // when the screen handled it (an alert runs its cancel action); else the
    // screen closes, unless modal in presentation (SheetDismissal).
    virtual bool escapePressed() { return false; }
    void present(ViewController* screen, bool animated, std::function<void()> completion = {});
    void dismiss(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_; }
    ViewController* presentingViewController() const { return presenting_; }

    // The status bar: kept for the screens that forward it; Linux has none.
    virtual ViewController* childForStatusBarStyle() const { return nullptr; }
    virtual ViewController* childForStatusBarHidden() const { return nullptr; }
    void setNeedsStatusBarAppearanceUpdate() {}

    bool isVisible() const { return appeared_; }

protected:
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void viewDidLayoutSubviews() {}
    void setView(QWidget* view);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* view_ = nullptr;
    QString title_;
    QPointer<ViewController> parent_;
    QList<QPointer<ViewController>> children_;
    QPointer<ViewController> presented_;
    QPointer<ViewController> presenting_;
    QPointer<QWidget> presentationHost_;
    bool appeared_ = false;
};

// The first screen of a window: it fills the window, and screens presented
// from it cover the window.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);
    void setRootViewController(ViewController* root);
    ViewController* rootViewController() const { return root_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<ViewController> root_;
};

}  // namespace platform::ui
