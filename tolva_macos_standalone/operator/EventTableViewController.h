#pragma once
// The list of the operator's events, shown as a sheet in the dashboard's
// bottom card: one row per cached event in list order, a darker line where
// past events begin, a reload 0.5 s after the last change notice, a height
// that follows drags of the grabber or of the list at its top, and a notice
// that leads to the web dashboard when there are no events. Main thread only.

#include "widgets/CardContainerViewController.h"
#include "model/Event.h"
#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QDateTime>
#include <QPointF>
#include <QPointer>
#include <QScrollArea>
#include <optional>
#include <vector>

namespace tolva {

class EventTableViewCell;
class UIClosureButton;

class EventTableViewControllerDelegate {
public:
    virtual ~EventTableViewControllerDelegate() = default;
    virtual void openEventSettings(const QString& eventId) = 0;
};

class EventTableViewController : public platform::ui::ViewController,
                                 public HasCardConstraints,
                                 public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    struct PanSession {
        enum class Direction { unknown, vertical, horizontal };
        double initialDistanceFromTop = 0;
        double initialDistanceFromBottom = 0;
        double initialSizeConstraintConstant = 0;
        QPointF initialContentOffset;
        Direction direction = Direction::unknown;
    };
    enum class PanState { began, changed, ended };

    EventTableViewController();
    ~EventTableViewController() override;
    QString typeName() const override { return QStringLiteral("EventTableViewController"); }

    EventTableViewControllerDelegate* delegate = nullptr;
    QPointer<QScrollArea> tableview;
    QPointer<QWidget> noEventsView;
    QPointer<UIClosureButton> noEventsButton;
    QDateTime dataRefreshed;
    std::vector<Event> data;
    std::optional<int> dataSortedIndexBetweenFutureAndPast;
    std::optional<PanSession> panSession;
    double noEventsAlpha() const { return noEventsAlpha_; }
    int refreshes = 0;  // reloads by refreshData

    // The rows as shown, in order.
    QList<EventTableViewCell*> cells() const;

    // A pan of the list or the grabber: translation in the sheet's view.
    void didPan(PanState state, QPointF translation);
    void refreshData(const QVariantMap& metadata);
    void showWebsiteIntroduction(UIClosureButton* button);
    void openDashboardForNewEvent(UIClosureButton* button);

    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override;

    // The web dashboard's public address named in the sheet's texts.
    static QString webDashboardAddress();

protected:
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadRows();
    void placeViews();
    void setPanSession(std::optional<PanSession> session);
    void setNoEventsAlpha(double alpha);

    double noEventsAlpha_ = 0;
    QPointer<QWidget> grabberArea_;
    QPointer<QWidget> rows_;
    QPointF pressPoint_;
    bool pressing_ = false;
    quint64 pendingRefresh_ = 0;  // the Clock may stand still between two notices
};

}  // namespace tolva
