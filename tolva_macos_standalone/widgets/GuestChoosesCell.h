#pragma once
// The first cell of the operator's look strip: "Guest can choose" in white on
// a black rounded tile, with a brand-coloured border while selected.

#include <QPointer>
#include <QWidget>

namespace tolva {

class GuestChoosesCell : public QWidget {
    Q_OBJECT
public:
    explicit GuestChoosesCell(QWidget* parent = nullptr);
    QPointer<QWidget> borderView;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* container_ = nullptr;
    bool selected_ = false;
};

}  // namespace tolva
