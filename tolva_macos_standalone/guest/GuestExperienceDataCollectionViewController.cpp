#include "guest/GuestExperienceDataCollectionViewController.h"

#include "app/LocalizedStrings.h"
#include "app/StyleHelpers.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/WLog.h"
#include "widgets/KeyboardHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolva {

namespace {
DataCollectionResponse newResponse() {
    DataCollectionResponse response;
    response.createdDate = platform::Clock::shared().currentDate().toUTC().toString(Qt::ISODate);
    return response;
}
}  // namespace

GuestExperienceDataCollectionViewController::GuestExperienceDataCollectionViewController(
    GuestExperienceDataCollectionDelegate* delegate, QObject* delegateObject, DataCollection collection)
    : textfieldHandler(new TextfieldHandler(this)),
      dataCollectionResponse(newResponse()),
      topButtonHorizontalMargin(platform::ui::ScreenMetrics::isPad() ? 20 : 8),
      dataCollection(std::move(collection)) {
    WLog(QStringLiteral("GuestExperienceDataCollectionVC: init"));
    delegate_ = delegate;
    delegateObject_ = delegateObject;
    hasDelegateObject_ = delegateObject != nullptr;
}

GuestExperienceDataCollectionViewController::~GuestExperienceDataCollectionViewController() = default;

GuestExperienceDataCollectionDelegate* GuestExperienceDataCollectionViewController::delegate() const {
    if (hasDelegateObject_ && !delegateObject_) return nullptr;
    return delegate_;
}

void GuestExperienceDataCollectionViewController::loadView() {
    auto* v = new QWidget;
    v->setObjectName(QStringLiteral("dataCollection"));
    v->setStyleSheet(QStringLiteral("#dataCollection { background: white; }"));
    auto* box = new QVBoxLayout(v);
    auto* heading = new QLabel(localizedString(QStringLiteral("Data collection")), v);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(idiomFont(28, QFont::DemiBold));
    heading->setStyleSheet(QStringLiteral("color: #787878;"));
    auto* row = new QHBoxLayout;
    QPointer<GuestExperienceDataCollectionViewController> self(this);
    for (const QString& name : {QStringLiteral("Cancel"), QStringLiteral("Submit")}) {
        auto* button = new QPushButton(localizedString(name), v);
        button->setObjectName(name);
        button->setMinimumHeight(48);
        const bool submit = name == QStringLiteral("Submit");
        QObject::connect(button, &QPushButton::clicked, button, [self, submit] {
            if (!self) return;
            GuestExperienceDataCollectionDelegate* d = self->delegate();
            if (!d) return;
            if (submit) d->dataCollectionCompleted(self->dataCollectionResponse);
            else d->dataCollectionCancelled();
        });
        row->addWidget(button);
    }
    box->addStretch();
    box->addWidget(heading);
    box->addLayout(row);
    box->addStretch();
    mainView = v;
    setView(v);
}

}  // namespace tolva
