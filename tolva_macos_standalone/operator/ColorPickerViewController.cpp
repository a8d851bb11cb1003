/*
 * Keeps the chosen colour in color_ and hands it to two callbacks. Each change in the embedded
 * dialog goes through colorChanged to setColor, which stores and then reports it;
 * viewWillDisappear reads the stored value again. The dialog takes color_ only when it is built,
 * on the first appearance, so a later setColor doesn't move it.
 */
#include "operator/ColorPickerViewController.h"

#include <QColorDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolva {

void ColorPickerViewController::setColor(std::optional<QColor> color) {
    color_ = color;
    if (color_ && onColorSetBlock) onColorSetBlock(*color_);
}

void ColorPickerViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (picker) return;
    QWidget* root = view();
    auto* layout = root->layout() ? static_cast<QVBoxLayout*>(root->layout()) : new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* done = new QPushButton(tr("Done"), root);
    done->setObjectName(QStringLiteral("doneButton"));
    connect(done, &QPushButton::clicked, this, [this] { donePressed(); });
    layout->addWidget(done, 0, Qt::AlignRight);
    picker = new QColorDialog(root);
    picker->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    picker->setWindowFlags(Qt::Widget);
    picker->setCurrentColor(color_.value_or(QColor(Qt::white)));
    layout->addWidget(picker, 1);
    picker->show();
    // Connected after setCurrentColor, so the starting colour, white when none was set, isn't
    // reported or stored as a choice.
    connect(picker, &QColorDialog::currentColorChanged, this, [this] { colorChanged(); });
}

void ColorPickerViewController::colorChanged() {
    if (!picker) return;
    setColor(picker->currentColor());
}

void ColorPickerViewController::donePressed() { dismiss(true); }

void ColorPickerViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (color_ && onDisappearBlock) onDisappearBlock(*color_);
}

}  // namespace tolva
