#include "operator/CameraSettingButton.h"

#include "platform/ui/Animation.h"
#include "support/AssetImages.h"
#include "widgets/StyleHelpers.h"

#include <QPainter>

namespace tolva {
namespace {
const QColor alertRed(0xDE, 0x19, 0x19);
}  // namespace

QImage tintedImage(const QImage& image, const QColor& color) {
    if (image.isNull()) return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

CameraSettingButton::CameraSettingButton(const TopRow& topRow, std::optional<QString> pillText, const QString& caption,
                                         QWidget* parent)
    : UIClosureButton(parent), pillColor_(accountBrandColor1()), topRowColor_(accountBrandColor1()) {
    setObjectName(QStringLiteral("cameraSettingButton"));
    setFixedSize(width, 155);
    setStyleSheet(QStringLiteral("#cameraSettingButton { background: white; border: 1px solid #E2E2E2; border-radius: 10px; }"));
    if (const auto* image = std::get_if<QImage>(&topRow)) {
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("topRowIcon"));
        icon->setAlignment(Qt::AlignCenter);
        icon->setGeometry(0, 36, width, 36);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        topRowIcon = icon;
        setTopRowIcon(*image);
    } else {
        auto* label = new QLabel(std::get<std::optional<QString>>(topRow).value_or(QString()), this);
        label->setObjectName(QStringLiteral("topRowLabel"));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(idiomFont(36, QFont::DemiBold));
        label->setGeometry(4, 30, width - 8, 43);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        topRowLabel = label;
    }
    auto* alert = new QLabel(this);
    alert->setPixmap(QPixmap::fromImage(assetImage(QStringLiteral("alert-red-triangle")))
                         .scaled(19, 17, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    alert->setGeometry(width - 11 - 19, 11, 19, 17);
    alert->setAttribute(Qt::WA_TransparentForMouseEvents);
    alertIcon = alert;
    platform::ui::setAlpha(alert, 0);

    auto* captionText = new QLabel(caption, this);
    captionText->setObjectName(QStringLiteral("caption"));
    captionText->setAlignment(Qt::AlignCenter);
    captionText->setFont(idiomFont(12, QFont::Medium));
    captionText->setStyleSheet(QStringLiteral("color: black;"));
    captionText->setGeometry(4, height() - 12 - 16, width - 8, 16);
    captionText->setAttribute(Qt::WA_TransparentForMouseEvents);
    captionLabel = captionText;

    auto* pillView = new QWidget(this);
    pillView->setObjectName(QStringLiteral("pill"));
    pillView->setAttribute(Qt::WA_StyledBackground, true);
    pillView->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* pillText_ = new QLabel(pillView);
    pillText_->setFont(idiomFont(12, QFont::Medium));
    pillText_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    pill = pillView;
    pillLabel = pillText_;
    setPill(pillText);
    applyAlertColors();
}

void CameraSettingButton::setTopRowIcon(const QImage& image) {
    if (!topRowIcon) return;
    topRowIcon->setPixmap(QPixmap::fromImage(image).scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    topRowIcon->setProperty("iconKey", image.cacheKey());
}

void CameraSettingButton::paintPill() {
    pill->setStyleSheet(QStringLiteral("#pill { background: %1; border-radius: 10px; }").arg(pillColor_.name()));
    pillLabel->adjustSize();
    const int w = std::min(width - 8, pillLabel->width() + 28);
    const int captionTop = captionLabel ? captionLabel->y() : height() - 28;
    pill->setGeometry((width - w) / 2, captionTop - 21 - 20, w, 20);
    pillLabel->setGeometry(14, 0, w - 28, 20);
}

void CameraSettingButton::setPill(const std::optional<QString>& text, const std::optional<QColor>& color) {
    pillLabel->setText(text.value_or(QString()));
    platform::ui::setAlpha(pill, text ? 1 : 0);
    if (color) pillColor_ = *color;
    paintPill();
}

void CameraSettingButton::applyAlertColors() {
    platform::ui::setAlpha(alertIcon, hasAlert ? 1 : 0);
    const QColor colour = hasAlert ? alertRed : accountBrandColor1();
    topRowColor_ = colour;
    if (topRowLabel) topRowLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    pillColor_ = colour;
    paintPill();
}

}  // namespace tolva
