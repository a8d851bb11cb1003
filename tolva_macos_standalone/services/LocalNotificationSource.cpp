/*
 * Keeps the operator's notices as one JSON array in the context's defaults and turns camera
 * notifications into adds and removes. The list itself is not held in memory: add and remove read
 * it whole, change it, write it back, correct the unseen count by the change in size and post
 * last, so an observer that reads on the post finds the new state. The camera observers are
 * registered during construction and taken out by the destructor.
 */
#include "services/LocalNotificationSource.h"

#include "services/AppContext.h"
#include "session/LocalizedStrings.h"
#include "support/ContextSlots.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <memory>

namespace tolva {
namespace {
// The text is localized once, when the source is built, so the notice a camera event adds and the
// one a later event removes have equal title and body.
LocalNotification standing(const QString& title, const QString& body) {
    return {localizedString(title), localizedString(body), true, QDateTime::currentDateTimeUtc()};
}
}  // namespace

LocalNotificationSource& LocalNotificationSource::shared() { return contextSlot<LocalNotificationSource>(); }

LocalNotificationSource::LocalNotificationSource()
    : tarnwellPairingNotification(standing("Camera needs attention", "Tell your camera to allow the connection")),
      tarnwellCameraNeedsJPGNotification(
          standing("Set camera to JPG", "This app can only process JPG. You can set your camera to RAW+JPG.")) {
    // A virtual call made in a constructor runs this class's own version, even when a derived
    // class overrides it.
    observeCameraNotifications();
}

LocalNotificationSource::~LocalNotificationSource() {
    // The observers' blocks hold a bare `this`, so they must not stay registered after the object
    // is gone.
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

QList<LocalNotification> LocalNotificationSource::notifications() const {
    const std::optional<QByteArray> data = AppContext::current().defaults().data(key);
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isArray()) return {};
    QList<LocalNotification> list;
    for (const QJsonValue& v : doc.array()) {
        // One bad entry makes the whole list read as empty; a partial list is not returned.
        if (!v.isObject()) return {};
        const auto n = LocalNotification::fromJson(v.toObject());
        if (!n) return {};
        // The first of several equal entries stays, so the sizes compared in add and remove count
        // distinct notices.
        if (!list.contains(*n)) list.append(*n);
    }
    return list;
}

void LocalNotificationSource::setNotifications(const QList<LocalNotification>& list) {
    QJsonArray array;
    for (const auto& n : list) array.append(n.toJson());
    AppContext::current().defaults().setValue(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void LocalNotificationSource::add(const LocalNotification& notification) {
    platform::assertOnMain();
    QList<LocalNotification> list = notifications();
    const qsizetype before = list.size();
    // An equal notice already stored keeps its own date and close flag.
    if (!list.contains(notification)) list.append(notification);
    setNotifications(list);
    // The difference is 1 for a new notice and 0 for one already stored: 2 unseen become 3, or
    // stay 2.
    if (!noticesScreenOnScreen) setUnseenNotifications(unseen_ + int(list.size() - before));
    platform::NotificationCenter::defaultCenter().post(notificationsChangedNotification);
}

void LocalNotificationSource::remove(const LocalNotification& notification) {
    platform::assertOnMain();
    QList<LocalNotification> list = notifications();
    const qsizetype before = list.size();
    list.removeAll(notification);
    setNotifications(list);
    // The count can already be 0 when a stored notice goes, for example one added while the
    // notices screen was on; the floor then gives max(0, 0 - 1) = 0.
    setUnseenNotifications(std::max(0, unseen_ + int(list.size() - before)));
    platform::NotificationCenter::defaultCenter().post(notificationsChangedNotification);
}

void LocalNotificationSource::observeCameraNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](const QString& name, std::function<void(LocalNotificationSource&, const platform::Notification&)> f) {
        // The main queue is named here because add and remove assert the main thread.
        tokens_.push_back(center.addObserver(name, nullptr, platform::DispatchQueue::main(),
                                             [this, f](const platform::Notification& n) { f(*this, n); }));
    };
    observe("VTN_cameraPairingShowInteract",
            [](LocalNotificationSource& s, const platform::Notification&) { s.add(s.tarnwellPairingNotification); });
    observe("VTN_cameraPairingRemove",
            [](LocalNotificationSource& s, const platform::Notification&) { s.remove(s.tarnwellPairingNotification); });
    observe("VTN_cameraFailedToConnect", [](LocalNotificationSource& s, const platform::Notification& n) {
        const QVariant message = n.userInfo.value("errorMessage");
        // Only a string is taken as the body; an absent message or another type gives the general
        // text. As the body is part of what makes notices equal, failures with different messages
        // are stored side by side, while a repeated message adds nothing.
        const QString body = message.typeId() == QMetaType::QString
                                 ? message.toString()
                                 : localizedString("Please turn the camera off and on again. If you continue to see "
                                                   "this error, try setting the camera to mode 'P', and reboot your "
                                                   "iPad/iPhone.");
        s.add({localizedString("Camera failed to connect"), body, true, QDateTime::currentDateTimeUtc()});
    });
    observe("VTN_cameraNeedsSetToJPG",
            [](LocalNotificationSource& s, const platform::Notification&) { s.add(s.tarnwellCameraNeedsJPGNotification); });
}

}  // namespace tolva
