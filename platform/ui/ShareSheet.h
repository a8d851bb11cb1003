#pragma once
// The share sheet: the files handed over, offered to the targets this
// desktop has. Here the one target is "Save to Folder": the files are copied
// into a folder the user picks. Excluded activity types are kept for callers
// that ask (there is no other target to exclude).

#include "platform/ui/ViewController.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace platform::ui {

class ShareSheet : public ViewController {
    Q_OBJECT
public:
    ShareSheet(QList<QUrl> items, QStringList excludedActivityTypes, QObject* parent = nullptr);

    const QList<QUrl>& items() const { return items_; }
    const QStringList& excludedActivityTypes() const { return excluded_; }
    // The widget the sheet points at, where it has a popover.
    QPointer<QWidget> sourceView;

    // Copies the local files among the items into `folder`, keeping their
    // names; false when one could not be copied.
    static bool saveItems(const QList<QUrl>& items, const QString& folder);
    // Asks for the folder (tests replace it); empty: cancelled.
    static inline std::function<QString(QWidget* parent)> chooseFolder;

    void saveToFolder();

protected:
    void loadView() override;

private:
    QList<QUrl> items_;
    QStringList excluded_;
};

}  // namespace platform::ui
