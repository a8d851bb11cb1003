#pragma once
// Stands in for the screen of the same name until it is built. It keeps the
// long press that opened it and enables it again when it goes.

#include "ui/PlaceholderViewController.h"
#include "widgets/UIClosureButton.h"

#include <QPointer>

namespace tolva {

class EventMenuViewController : public PlaceholderViewController {
public:
    EventMenuViewController()
        : PlaceholderViewController(QStringLiteral("Event menu"), QStringLiteral("EventMenuViewController"), QString()) {}
    ~EventMenuViewController() override {
        if (longPress) longPress->isEnabled = true;
    }
    QPointer<LongPressRecognizer> longPress;
    QString eventId;
};

}  // namespace tolva
