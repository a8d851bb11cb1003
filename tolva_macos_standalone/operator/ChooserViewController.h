#pragma once
// The card on which an event's templates (up to 20), its attract screen or
// its sticker set (one each, or none) are picked. Templates come page by
// page from the two template paginators, attract screens and sticker sets
// from their caches; a segmented control filters the list (All, Mine,
// Public, Selected). "Save Changes" writes the choice into the cached event,
// saves it and closes the card once the write has succeeded; a write that
// fails or cannot be made is reported and the card stays. Main thread only.

#include "model/AttractScreen.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tolva {

class CardContainerViewController;
class ChooserTableViewCell;
class LoadMoreView;
class UIClosureSegment;

class ChooserViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    enum class DataSource { templates, attracts, stickers };

    struct DataSnapFilter {
        int rawValue = 7;
        static constexpr int publicValue = 1, selectedValue = 2, mineValue = 4, allValue = 7;
        static DataSnapFilter publicFilter() { return {publicValue}; }
        static DataSnapFilter selected() { return {selectedValue}; }
        static DataSnapFilter mine() { return {mineValue}; }
        static DataSnapFilter all() { return {allValue}; }
        bool contains(DataSnapFilter other) const { return (rawValue & other.rawValue) == other.rawValue; }
        bool operator==(const DataSnapFilter&) const = default;
    };

    using Record = std::variant<Template, AttractScreen, StickerSet>;
    static std::optional<QString> idOf(const Record& record);
    static QStringList ownersOf(const Record& record);

    static constexpr int maxTemplates = 20;

    ChooserViewController(QString eventId, CardContainerViewController* cardContainerViewController, DataSource dataSource);
    ~ChooserViewController() override;
    QString typeName() const override { return QStringLiteral("ChooserViewController"); }

    const QString eventId;
    QPointer<CardContainerViewController> cardContainerViewController;
    QPointer<QScrollArea> tableview;
    const DataSource dataSource;
    std::vector<Record> _dataSnap;
    DataSnapFilter filter = DataSnapFilter::all();
    QStringList selectedIds;

    // `_dataSnap` as the filter and the ticks leave it.
    std::vector<Record> dataSnap() const;
    int selectionLimit() const { return dataSource == DataSource::templates ? maxTemplates : 1; }

    void saveChanges();
    // Ticks (true) or unticks a record (no id: the none row); true when the
    // row may show the new state.
    bool select(bool tick, const std::optional<QString>& id);
    void reload(bool keepSelection, DataSnapFilter filter, bool keepFilter);
    void filterChanged(UIClosureSegment* sender);
    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override;

    // Rows of the list: dataSnap plus the none row of attract screens and
    // sticker sets.
    int numberOfRows() const;
    // The row shown for a row index; none past the end.
    ChooserTableViewCell* cellForRow(int row) const;
    // A row coming into view: the last template row asks for more.
    void willDisplayRow(int row);

    QPointer<UIClosureSegment> filterControl;
    QPointer<LoadMoreView> footer;
    QPointer<QLabel> titleLabel;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadTable();
    void displayVisibleRows();
    void hideFooterProgress();
    void saveFailed();
    void addObservers();
    void removeObservers();

    QVBoxLayout* rows_ = nullptr;
    std::vector<ChooserTableViewCell*> cells_;
    QSet<int> displayedRows_;
    QPointer<QWidget> saveOverlay_;
    bool saving_ = false;
    bool listed_ = false;  // rows shown at least once
};

}  // namespace tolva
