#pragma once
// One printer's settings: its centre-cut bleed and four insets in pixels and
// which of the event's templates it prints, each optionally doubled on its
// short side. Edits go into the printer record at once; the device settings
// are stored when the screen is about to disappear. Main thread only.

#include "model/Template.h"
#include "platform/ui/ViewController.h"
#include "printing/AirprintPrinter.h"
#include "widgets/UIClosureSlider.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <functional>
#include <optional>
#include <vector>

namespace tolva {

class TemplateCell;

class PrinterSettingsViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    // The templates sorted by lower-cased name (stable).
    PrinterSettingsViewController(std::vector<Template> templates, std::shared_ptr<AirprintPrinter> printer);

    // Taken out and run once when the screen is about to disappear.
    std::function<void()> onViewWillDisappear;

    const std::vector<Template>& templates() const { return templates_; }
    const std::shared_ptr<AirprintPrinter>& printer() const { return printer_; }
    QTableWidget* tableview() const { return tableview_; }
    // The bleed field, then the top, right, bottom and left inset fields.
    const std::vector<QLineEdit*>& fields() const { return fields_; }
    TemplateCell* cell(int row) const;

    void selectAll();
    void deselectAll();
    // What a table selection does.
    void didSelectRow(int row);
    void didDeselectRow(int row);
    // What ending the editing of a field does.
    void fieldEdited(int index);
    // Rebuilds one row; it shows selected when the printer prints it.
    void reloadRow(int row);

protected:
    void loadView() override;
    void viewWillDisappear(bool animated) override;

private:
    void reloadTable();
    void configureRow(int row);
    void changed();
    std::optional<QString> templateIdAt(int row) const;
    // After a row's assignment changed: its check mark, the device settings
    // and the end of editing.
    void rowChanged(int row, bool selected);
    void setAllSelected(bool selected);
    // Insets and bleed must stay below half of the smallest template's
    // shorter side; none without templates.
    std::optional<qint64> valueLimit() const;

    std::vector<Template> templates_;
    std::shared_ptr<AirprintPrinter> printer_;
    QPointer<QTableWidget> tableview_;
    std::vector<QLineEdit*> fields_;
    bool reloading_ = false;
};

// One template's row: the check mark, the name, the thumbnail (doubled when
// the printer prints it so) and the doubled switch.
class TemplateCell : public QWidget {
    Q_OBJECT
public:
    explicit TemplateCell(QWidget* parent = nullptr);
    void configure(const Template& t, const std::shared_ptr<AirprintPrinter>& printer);
    void setSelected(bool selected);

    std::optional<int> indexPath;
    QPointer<PrinterSettingsViewController> vc;
    QPointer<QWidget> selectedView;
    QPointer<UIClosureSwitch> doubledSwitch;
    QPointer<QLabel> thumbnail;
};

}  // namespace tolva
