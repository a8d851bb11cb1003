#include "widgets/PlaceholderViewController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolva {

PlaceholderViewController::PlaceholderViewController(QString screenTitle, QString typeName, QString detail)
    : typeName_(std::move(typeName)), detail_(std::move(detail)) {
    setTitle(std::move(screenTitle));
}

void PlaceholderViewController::loadView() {
    auto* v = new QWidget;
    v->setObjectName("placeholder");
    v->setStyleSheet("#placeholder { background: #F8F8F8; } QLabel { color: #787878; }");
    auto* box = new QVBoxLayout(v);
    auto* heading = new QLabel(title());
    QFont f = heading->font();
    f.setPointSize(28);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    heading->setStyleSheet("color: black;");
    heading->setAlignment(Qt::AlignCenter);
    heading->setObjectName("placeholderTitle");
    box->addStretch();
    box->addWidget(heading);
    if (!detail_.isEmpty()) {
        auto* detail = new QLabel(detail_);
        detail->setAlignment(Qt::AlignCenter);
        detail->setWordWrap(true);
        QFont d = detail->font();
        d.setPointSize(16);
        detail->setFont(d);
        box->addWidget(detail);
    }
    box->addStretch();
    setView(v);
}

}  // namespace tolva
