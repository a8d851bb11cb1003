#pragma once
// Collection cells showing one picture: ImageCell (reloads from its delegate
// whenever "imageCellNewImageAvailable" is posted), ImageCellWithButton (a
// hidden selected overlay with the framed picture and a "Choose" button) and
// ImageCellWithSelection (a coloured border while selected); both first ones
// take caption labels through setLabelText().

#include "widgets/ImageView.h"
#include "widgets/RoundedButton.h"

#include "platform/foundation/NotificationCenter.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

namespace tolva {

// Section and item; empty when the cell shows nothing.
using IndexPath = QList<int>;

inline const QString imageCellNewImageAvailable = QStringLiteral("imageCellNewImageAvailable");

class ProvidesImageCellUpdates {
public:
    virtual ~ProvidesImageCellUpdates() = default;
    // The completion may be called on any thread.
    virtual void provideImage(const IndexPath& indexPath, std::function<void(std::optional<QImage>)> completion) = 0;
};

class ImageCellWithButtonDelegate {
public:
    virtual ~ImageCellWithButtonDelegate() = default;
    virtual void imageCellButtonTapped(const IndexPath& indexPath) = 0;
};

// What both picture cells share: the picture, the item and the captions.
class CellWithImageview : public QWidget {
    Q_OBJECT
public:
    explicit CellWithImageview(QWidget* parent) : QWidget(parent) {}
    ImageView* imageview = nullptr;
    std::optional<IndexPath> indexPath;
    QList<QPointer<QLabel>> labels;
    // The first call adds the captions (picture, and selected picture where
    // there is one); later calls change their text.
    void setLabelText(const QString& text);

protected:
    virtual QWidget* secondCaptionContainer() const { return nullptr; }

private:
    void addCaption(QWidget* container, const QString& text);
};

class ImageCell : public CellWithImageview {
    Q_OBJECT
public:
    explicit ImageCell(const QRect& frame, QWidget* parent = nullptr);
    ~ImageCell() override;
    double height = 0;
    std::weak_ptr<ProvidesImageCellUpdates> delegate;
    QPointer<QWidget> imageviewContainer;
    void loadImage();
    virtual void prepareForReuse();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    platform::NotificationCenter::Token token_;
};

class ImageCellWithSelection : public ImageCell {
    Q_OBJECT
public:
    explicit ImageCellWithSelection(const QRect& frame, QWidget* parent = nullptr) : ImageCell(frame, parent) {}
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QPointer<QWidget> borderView;

private:
    bool selected_ = false;
};

class ImageCellWithButton : public CellWithImageview {
    Q_OBJECT
public:
    explicit ImageCellWithButton(const QRect& frame, QWidget* parent = nullptr);
    ImageView* selectedImageview = nullptr;
    QPointer<QWidget> selectedView;
    std::weak_ptr<ImageCellWithButtonDelegate> delegate;
    QPointer<QWidget> selectedImageviewContainer;
    QPointer<QWidget> imageviewContainer;
    RoundedButton* button() const { return button_; }
    QWidget* frameView() const { return frame_; }
    void prepareForReuse();

protected:
    QWidget* secondCaptionContainer() const override { return selectedImageviewContainer; }
    void resizeEvent(QResizeEvent* event) override;

private:
    RoundedButton* button_ = nullptr;
    QWidget* frame_ = nullptr;
};

}  // namespace tolva
