#pragma once
// Several media of one guest session side by side: rows of a common height
// that fill a given area as well as they can, each medium at its own aspect
// ratio, every row centred; the rows block is centred vertically. At most the
// last 16 files are shown. The layout is decided once, at creation, so that
// nothing scrolls; cells load their medium when first shown (movies loop,
// muted).

#include "guest/PreviewLoader.h"
#include "guestsession/GuestSessionFile.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <map>
#include <vector>

namespace tolva {

class PreviewCollectionView : public QWidget {
    Q_OBJECT
public:
    PreviewCollectionView(const std::vector<GuestSessionFile::Ptr>& files, QSizeF boundsSize, QWidget* parent = nullptr);

    static constexpr int maxFiles = 16;
    static constexpr double minimumInteritemSpacing = 12;
    static constexpr double minimumLineSpacing = 12;
    static inline const QString cellReuseIdentifier = QStringLiteral("PreviewCell");

    QPointer<QWidget> collectionView;
    QSizeF boundsSize;
    std::vector<GuestSessionFile::Ptr> files;
    std::map<QString, PreviewLoader::Player> players;
    std::map<QString, PreviewLoader::Looper> videoLoopers;
    int rows = 3;
    bool initFinished = false;

    // Rows the files take at the current `rows` (1 without files).
    int rowsUsed() const;
    // The file at the row height of the current `rows`, widths floored.
    QSizeF itemSize(const GuestSessionFile& file) const;
    // The height of the rows block (the collection view's height).
    double heightUsed() const { return heightUsed_; }
    double columns() const { return cols_; }
    double maxWidthPerHeight() const { return maxWidthPerHeight_; }

    // Data source and flow-layout delegate of the collection view.
    int numberOfItems() const { return int(files.size()); }
    QWidget* cellForItem(int item);
    void willDisplay(QWidget* cell, int item);
    QSizeF sizeForItem(int item) const;
    // The cell of an item, once made; its content view.
    QWidget* cell(int item) const;
    static QWidget* contentView(QWidget* cell);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    double rowHeight() const;
    double itemWidth(const GuestSessionFile& file, double h) const;
    double heightUsedFor(int used) const;
    void layoutCells();

    double cols_ = 0;
    double maxWidthPerHeight_ = 2.0;
    double heightUsed_ = 0;
    std::vector<QPointer<QWidget>> cells_;
};

}  // namespace tolva
