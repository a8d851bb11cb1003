#pragma once
// A gallery medium as the media downloader sees it: the storage path of its
// full file and of its thumbnail, both in the gallery service's storage.

#include "model/Media.h"
#include "model/MediaFromJSON.h"
#include "model/SessionMediaObject.h"

#include <QString>

namespace tolva {

struct HasThumbPath {
    QString path;
    QString pathThumb;

    HasThumbPath(QString fullPath, QString thumbPath) : path(std::move(fullPath)), pathThumb(std::move(thumbPath)) {}
    HasThumbPath(const Media& m) : path(m.path), pathThumb(m.pathThumb) {}
    HasThumbPath(const MediaFromJSON& m) : path(m.path), pathThumb(m.pathThumb) {}
    HasThumbPath(const SessionMediaObject& m) : path(m.path), pathThumb(m.pathThumb) {}
};

}  // namespace tolva
