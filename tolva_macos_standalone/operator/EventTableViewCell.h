#pragma once
// One row of the operator's event list: date block, thumbnail, name, a
// scrolling row of badges (owner, event type, download state or launch
// problem, photo/video and guest counts), a "when" badge on the pad idiom and
// a separator. Counts follow cloud listeners (or one-time fetches for events
// more than a week past); a press opens the event through the list's
// delegate. Main thread only.

#include "support/IsObserverOfMultipleTypes.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace platform::cloud {
class ListenerRegistration;
}

namespace tolva {

class BadgeLabel;
class EventTableViewController;
class Event;
class Gallery;
class UIClosureButton;

class EventTableViewCell : public QWidget, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    enum class SeparatorStyle : quint8 { none = 0, normal = 1, futurePastBoundary = 2 };
    static int leadingMargin();

    explicit EventTableViewCell(QWidget* parent = nullptr);
    ~EventTableViewCell() override;

    std::optional<QString> eventId;
    QPointer<EventTableViewController> controller;
    double fixedHeight = 126;
    QPointer<UIClosureButton> wholeCellButton;
    std::shared_ptr<platform::cloud::ListenerRegistration> mediaListener;
    std::shared_ptr<platform::cloud::ListenerRegistration> guestsListener;
    QPointer<BadgeLabel> badgeMediaCount;
    QPointer<BadgeLabel> badgeGuestCount;
    QPointer<BadgeLabel> badgeOpenableState;
    QPointer<BadgeLabel> badgeEventType;
    QPointer<BadgeLabel> badgeWhen;
    QPointer<QLabel> nameLabel;
    QPointer<QLabel> eventImageview;
    QPointer<QWidget> separator;
    QDateTime dataRefreshed;
    int refreshes = 0;  // refreshes run (the debounced ones)

    void updateHeightConstraint();
    void build(SeparatorStyle separator);
    void stopObserving();
    void setMediaCount(int count, bool loading);
    void setGuestCount(int count, bool loading);
    void addMediaListener(const Event& event, const Gallery& gallery);
    void addGuestsListener(const Event& event);
    void wholeCellButtonPressed();
    void updateOpenableState();
    void updateEventType();
    void updateAfterPause();

    void dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) override {
        updateAfterPause();
    }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void clear();
    void deliverCount(bool media, const std::optional<QString>& capturedId, std::optional<int> count, bool fromListener);
    void present(const QString& title, const QString& message);
    quint64 pendingStamp_ = 0;  // the Clock may stand still between two requests
};

}  // namespace tolva
