#pragma once
// What a screen puts into its navigation controller's bar besides its title:
// one button on each side, among them the platform's system Cancel and Done.
// A screen offers them by adopting HasNavigationItem; the bar shows them
// while the screen is on top.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace platform::ui {

struct BarButtonItem {
    enum class SystemItem { cancel, done };
    SystemItem systemItem = SystemItem::done;
    // The action runs only while its target exists.
    QPointer<QObject> target;
    std::function<void()> action;

    QString title() const { return systemItem == SystemItem::cancel ? QStringLiteral("Cancel") : QStringLiteral("Done"); }
};

struct NavigationItem {
    std::optional<BarButtonItem> leftBarButtonItem;
    std::optional<BarButtonItem> rightBarButtonItem;
};

class HasNavigationItem {
public:
    virtual ~HasNavigationItem() = default;
    virtual NavigationItem& navigationItem() = 0;
};

}  // namespace platform::ui
