#pragma once
// A table whose size follows its content: its size hint is its content size
// (all rows and columns), and a delegate that wants to know hears each change.

#include <QSize>
#include <QTableView>

namespace tolva {

class ContentFittingTableView;

class ContentFittingTableViewDelegate {
public:
    virtual ~ContentFittingTableViewDelegate() = default;
    virtual void contentFittingTableViewDidChangeContentSize(ContentFittingTableView* table) = 0;
};

class ContentFittingTableView : public QTableView {
    Q_OBJECT
public:
    explicit ContentFittingTableView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

    ContentFittingTableViewDelegate* fittingDelegate = nullptr;
    QSize contentSize() const { return contentSize_; }
    QSize sizeHint() const override { return contentSize_; }
    QSize minimumSizeHint() const override { return contentSize_; }

private:
    void contentSizeChanged();
    QSize measure() const;
    QSize contentSize_;
};

}  // namespace tolva
