#pragma once
// An exception raised by code that signals failure by throwing, with the user
// information that survives into the error made from it.

#include <QString>
#include <QVariantMap>
#include <stdexcept>

namespace TarnwellCore {

class TWLCoreException : public std::runtime_error {
public:
    TWLCoreException(QString name, const QString& reason, QVariantMap userInfo = {})
        : std::runtime_error(reason.toStdString()), name(std::move(name)), userInfo(std::move(userInfo)) {}

    QString name;
    QVariantMap userInfo;
};

}  // namespace TarnwellCore
