#pragma once
// The capture page's column: elements stacked top to bottom, each placed a
// given offset below the bottom of the one before it (a negative offset
// overlaps them) and inset on both sides. The column's height ends at the
// bottom of a chosen element; elements after it are still laid out below
// that end.

#include <QLayout>
#include <QPointer>
#include <vector>

namespace tolva {

class EventSettingsCaptureColumn : public QLayout {
public:
    explicit EventSettingsCaptureColumn(QWidget* parent);
    ~EventSettingsCaptureColumn() override;

    void addElement(QWidget* element, int offset, int inset);
    // The element whose bottom ends the column; none: the last one.
    void setEnd(QWidget* element);
    QWidget* end() const { return end_; }
    // Deletes every element.
    void clear();
    // The element's top at the column's present width (-1 when absent).
    int topOf(const QWidget* element) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(elements_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    struct Element {
        QLayoutItem* item;
        int offset;
        int inset;
    };
    // Each element's frame at `width`, from y = 0.
    std::vector<QRect> frames(int width) const;
    int presentWidth() const;

    std::vector<Element> elements_;
    QPointer<QWidget> end_;
};

}  // namespace tolva
