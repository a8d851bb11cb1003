/*
 * Lays out picture cells by hand and feeds them images and captions. An ImageCell asks its
 * delegate for the picture of its indexPath; the answer may come on any thread and is shown on the
 * main queue, only if the cell still stands for that item. Captions are created by the first
 * setLabelText() and then follow their container through an event filter. ImageCellWithButton
 * stacks an overlay over its picture, holding a framed second picture and a button whose tap goes
 * to the delegate with the current indexPath.
 */
#include "widgets/ImageCells.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

namespace tolva {
namespace {

// Marks the picture's container in ImageCellWithButton so that setLabelText() can find it;
// ImageCell sets no tag, and its caption goes on imageview.
constexpr int pictureTag = 10;

// Clear at the top to half-opaque black at the bottom.
class CaptionGradient : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, Qt::transparent);
        g.setColorAt(1, QColor(0, 0, 0, 128));
        p.fillRect(rect(), g);
    }
};

// Keeps a caption's gradient (bottom, 30 high) and label (4 above the
// bottom, 20 high) at the foot of its container.
class CaptionPlacer : public QObject {
public:
    // The container owns the placer, so nobody needs to keep or delete it. place() runs here
    // because the filter reacts only to later resizes.
    CaptionPlacer(QWidget* container, QWidget* gradient, QLabel* label)
        : QObject(container), container_(container), gradient_(gradient), label_(label) {
        container->installEventFilter(this);
        place();
    }
    void place() {
        const int w = container_->width(), h = container_->height();
        // In a container 100 high the gradient spans 70 to 100 and the label 76 to 96.
        if (gradient_) gradient_->setGeometry(0, h - 30, w, 30);
        if (label_) label_->setGeometry(0, h - 4 - 20, w, 20);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) place();
        return false;
    }

private:
    QWidget* container_;
    QPointer<QWidget> gradient_;
    QPointer<QLabel> label_;
};

QWidget* clippingContainer(QWidget* parent, int radius) {
    auto* c = new QWidget(parent);
    c->setAttribute(Qt::WA_StyledBackground, true);
    if (radius > 0) c->setProperty("cornerRadius", radius);
    return c;
}

}  // namespace

void CellWithImageview::addCaption(QWidget* container, const QString& text) {
    auto* gradient = new CaptionGradient(container);
    auto* label = new QLabel(text, container);
    label->setFont(idiomFont(16));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    gradient->show();
    label->show();
    labels << label;
    new CaptionPlacer(container, gradient, label);
}

void CellWithImageview::setLabelText(const QString& text) {
    if (labels.isEmpty()) {
        QWidget* tagged = nullptr;
        for (auto* child : findChildren<QWidget*>())
            if (viewTag(child) == pictureTag) {
                tagged = child;
                break;
            }
        addCaption(tagged ? tagged : imageview, text);
        if (QWidget* second = secondCaptionContainer()) addCaption(second, text);
        return;
    }
    // Labels are guarded pointers, and one destroyed along with its container is skipped.
    for (const auto& label : labels)
        if (label) label->setText(text);
}

// ---- ImageCell

ImageCell::ImageCell(const QRect& frame, QWidget* parent) : CellWithImageview(parent), height(frame.height()) {
    setGeometry(frame);
    auto* container = clippingContainer(this, 0);
    imageviewContainer = container;
    imageview = new ImageView(container);
    imageview->contentMode = platform::ui::ContentMode::aspectFit;
    QPointer<ImageCell> self(this);
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        imageCellNewImageAvailable, nullptr, platform::DispatchQueue::main(), [self](const platform::Notification&) {
            if (self) self->loadImage();
        });
    // Qt holds back the resize event of a widget not yet shown, so the children get their geometry
    // here. In a constructor this runs ImageCell's own version, which doesn't use the event, so
    // null is fine.
    resizeEvent(nullptr);
}

ImageCell::~ImageCell() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

void ImageCell::resizeEvent(QResizeEvent*) {
    if (imageviewContainer) imageviewContainer->setGeometry(rect());
    imageview->setGeometry(QRect(QPoint(0, 0), size()));
}

void ImageCell::loadImage() {
    // The delegate is held weakly; once it is gone, or while the cell has no item, the present
    // picture stays.
    auto provider = delegate.lock();
    if (!provider || !indexPath) return;
    QPointer<ImageCell> self(this);
    const IndexPath asked = *indexPath;
    provider->provideImage(asked, [self, asked](std::optional<QImage> image) {
        if (!image) return;
        platform::DispatchQueue::main()->async([self, image, asked] {
            // A cell reused for another item meanwhile keeps that item's picture.
            if (self && self->indexPath == asked) self->imageview->setImage(image);
        });
    });
}

void ImageCell::prepareForReuse() {
    imageview->setImage(std::nullopt);
    // Without an item, an answer still on its way fails the comparison in loadImage() and can't
    // fill the emptied cell.
    indexPath.reset();
}

void ImageCellWithSelection::setSelected(bool selected) {
    selected_ = selected;
    if (selected) {
        auto* border = new QWidget(this);
        border->setObjectName("selectionBorder");
        border->setAttribute(Qt::WA_StyledBackground, true);
        border->setAttribute(Qt::WA_TransparentForMouseEvents);
        border->setStyleSheet(QStringLiteral("#selectionBorder { border: 5px solid %1; border-radius: 10px; }")
                                  .arg(brandColor3().name()));
        border->setGeometry(rect());
        border->show();
        borderView = border;
    } else if (borderView) {
        // Detaching takes the border off the cell at once, while the object lives until the event
        // loop runs; borderView then clears itself.
        borderView->setParent(nullptr);
        borderView->deleteLater();
    }
}

// ---- ImageCellWithButton

ImageCellWithButton::ImageCellWithButton(const QRect& frame, QWidget* parent) : CellWithImageview(parent) {
    setGeometry(frame);
    const bool pad = platform::ui::ScreenMetrics::isPad();
    auto* container = clippingContainer(this, 10);
    container->setObjectName("pictureContainer");
    container->setStyleSheet(QStringLiteral("#pictureContainer { border-radius: 10px; }"));
    setViewTag(container, pictureTag);
    imageviewContainer = container;
    imageview = new ImageView(container);

    auto* overlay = new QWidget(this);
    overlay->setObjectName("selectedOverlay");
    overlay->setAttribute(Qt::WA_StyledBackground, true);
    overlay->setStyleSheet(QStringLiteral("#selectedOverlay { background-color: white; }"));
    platform::ui::setAlpha(overlay, 0);

    button_ = new RoundedButton(brandColor1(), std::nullopt, std::nullopt, std::nullopt, 10.0, pad ? 30 : 24, 12,
                                false, false, overlay);
    button_->setText(localizedString("Choose"));
    button_->setAccessibleName(QStringLiteral("Choose"));
    button_->setObjectName("Choose");
    QPointer<ImageCellWithButton> self(this);
    button_->onTouchUpInside = [self](UIClosureButton*) {
        if (!self) return;
        // A tap while the cell has no item reports an empty IndexPath, so the delegate must cope
        // with one.
        if (auto d = self->delegate.lock()) d->imageCellButtonTapped(self->indexPath.value_or(IndexPath{}));
    };

    frame_ = new QWidget(overlay);
    frame_->setObjectName("selectedFrame");
    frame_->setAttribute(Qt::WA_StyledBackground, true);
    frame_->setStyleSheet(QStringLiteral("#selectedFrame { border: 4px solid %1; border-radius: 10px; }")
                              .arg(brandColor2().name()));

    // Created after frame_, so the second picture is stacked above the frame.
    auto* selectedContainer = clippingContainer(overlay, 4);
    selectedImageview = new ImageView(selectedContainer);
    selectedImageviewContainer = selectedContainer;
    selectedView = overlay;
    resizeEvent(nullptr);
}

void ImageCellWithButton::resizeEvent(QResizeEvent*) {
    const QRect all = rect();
    imageviewContainer->setGeometry(all);
    imageview->setGeometry(QRect(QPoint(0, 0), all.size()));
    selectedView->setGeometry(all);
    const int buttonHeight = int(button_->buttonHeight());
    button_->setGeometry(0, all.height() - buttonHeight, all.width(), buttonHeight);
    // A cell 200 by 200 with a button 40 high gives a side of 200 - 40 - 16 = 144, so the frame
    // starts at x = 28 and the picture inside, inset by 8, is 128 square. The lower bound of 0
    // covers cells shorter than the button plus 16.
    const int side = std::max(0, all.height() - buttonHeight - 16);
    frame_->setGeometry((all.width() - side) / 2, 0, side, side);
    selectedImageviewContainer->setGeometry(frame_->geometry().adjusted(8, 8, -8, -8));
    selectedImageview->setGeometry(QRect(QPoint(0, 0), selectedImageviewContainer->size()));
}

// Leaves indexPath and the captions as they were, so both have to be set again for the next item.
void ImageCellWithButton::prepareForReuse() {
    imageview->setImage(std::nullopt);
    selectedImageview->setImage(std::nullopt);
    if (selectedView) platform::ui::setAlpha(selectedView, 0);
}

}  // namespace tolva
