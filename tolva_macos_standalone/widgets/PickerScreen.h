#pragma once
// A value picker of one or more columns whose rows are closures, with a
// toolbar above: "Done" and, when some row is a reset value, a reset button
// that walks the columns back to their reset rows. A selection runs its row's
// closure at once; with closeOnSelect the screen then closes. "Done", a press
// on the dimmed space above it, or Escape (as a sheet) closes it.

#include "platform/ui/ViewController.h"

#include <QList>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <functional>
#include <optional>

namespace tolva {

// The wheel: one list per column, rows 32 high.
class PickerView : public QWidget {
    Q_OBJECT
public:
    explicit PickerView(QWidget* parent = nullptr);
    static constexpr int rowHeight = 32;
    void setColumns(const QList<QStringList>& titles);
    int numberOfComponents() const { return int(columns_.size()); }
    void selectRow(int row, int component, bool animated);
    int selectedRow(int component) const;
    QListWidget* column(int component) const { return columns_.value(component); }
    QSize sizeHint() const override { return {320, 216}; }
    // Called when the user picks a row (not for selectRow()).
    std::function<void(int row, int component)> didSelectRow;

private:
    QList<QListWidget*> columns_;
};

class UIPickerBlockyViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    struct PickerRow {
        QString title;
        std::function<bool()> isSelected;
        QVariant context;
        std::function<void(const QString& title, const QVariant& context)> closure;
        std::function<bool()> isPickerResetValue;
    };

    explicit UIPickerBlockyViewController(QObject* parent = nullptr);
    QString typeName() const override { return QStringLiteral("UIPickerBlockyViewController"); }
    bool dismissesLikeASheet() const override { return true; }

    QList<QList<PickerRow>> components;
    QPointer<PickerView> picker;
    std::optional<QString> resetButtonTitle;
    bool initialExecute = true;
    bool closeOnSelect = false;
    std::function<void()> viewDidDisappearClosure;

    void donePressed();
    void resetPressed() { selectResetRows(); }
    void selectResetRows();
    void didSelectRow(int row, int component);

    QWidget* toolbar() const { return toolbar_; }
    QWidget* separator() const { return separator_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* resetButton() const { return reset_; }

protected:
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* toolbar_ = nullptr;
    QWidget* separator_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* reset_ = nullptr;
};

}  // namespace tolva
