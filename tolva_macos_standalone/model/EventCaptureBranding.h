#pragma once
// The branding of an event's home and capture screens. Every key is
// optional; an unreadable one leaves its field absent.

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace tolva {

class EventCaptureBranding {
public:
    static EventCaptureBranding decode(const QVariantMap& document);
    QVariantMap encode() const;

    std::optional<QString> homeScreenBackgroundAttractScreenId;
    // Storage path of each capture button's image, by button type raw value.
    std::optional<QMap<QString, QString>> _captureButtonImageStoragePaths;
    std::optional<QString> backgroundImageStoragePath;
    std::optional<bool> buttonImagesAreRetina;

    bool operator==(const EventCaptureBranding&) const = default;
};

}  // namespace tolva
