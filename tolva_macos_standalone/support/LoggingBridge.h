#pragma once
#include <QObject>
#include <QString>

namespace tolva {

// Reaches WLog through Qt's meta-object system:
// QMetaObject::invokeMethod(&bridge, "log", Q_ARG(QString, text)).
class LoggingBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void log(const QString& message) const;
};

}  // namespace tolva
