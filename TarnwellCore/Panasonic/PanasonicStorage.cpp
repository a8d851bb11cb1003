#include "TarnwellCore/Panasonic/PanasonicStorage.h"

#include "TarnwellCore/Panasonic/PanasonicCamera.h"

#include <QUuid>

namespace TarnwellCore {

std::shared_ptr<TWLCamera> PanasonicFileStorage::camera() const { return camera_.lock(); }

QString PanasonicFileStorage::addFileSystemObserver(Observer observer) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    observers_[token] = std::move(observer);
    return token;
}

}  // namespace TarnwellCore
