#pragma once
// Pictures shown from an address on the web (an event's, the account's):
// fetched through the program's service client, at most once at a time per
// address, and kept in the current context's cache. Main thread.

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tolva {

// The text when it is the address of a picture on the web (http(s) with a
// host), else none.
std::optional<QString> webPictureAddress(const std::optional<QString>& text);

// `image` filling a circle `side` across (aspect fill, clipped).
QImage roundPicture(const QImage& image, int side);

// The picture fetched from `address` before, if it is still kept.
std::optional<QImage> cachedPicture(const QString& address);

// Fetches `address` (or joins a fetch of it under way) and then runs `done`
// with the picture, or with a null image when it could not be had; nothing
// runs once `receiver` is gone.
void fetchPicture(const QString& address, QObject* receiver, std::function<void(const QImage&)> done);

}  // namespace tolva
