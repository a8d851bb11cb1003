/*
 * Works out, once, how many rows let a handful of media fill an area, then places and loads one
 * cell per file. The constructor guesses the row count, lowers it while rows stay unused, and
 * raises it when the files wrap into too much height. Row height, item widths and wrapping all
 * derive from the current rows, so a change of rows calls for a new heightUsed_. A resize only
 * repeats layoutCells() with the values already chosen. Players and loopers come back through a
 * callback and are kept in maps by file id.
 */
#include "guest/PreviewCollectionView.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/WLog.h"
#include "widgets/ContentCenteringCollectionViewLayout.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <cmath>

namespace tolva {

namespace {

// A number as the log lines write it: "3.0", "1.5", "649.6".
QString number(double value) {
    QString text = QString::number(value, 'g', 15);
    // The 'g' format prints 3 as "3", which gets ".0" here; "inf", "nan" and exponent forms such
    // as "1e+20" stay as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

}  // namespace

PreviewCollectionView::PreviewCollectionView(const std::vector<GuestSessionFile::Ptr>& givenFiles, QSizeF size,
                                             QWidget* parent)
    : QWidget(parent), boundsSize(size) {
    // With 20 files the first 4 are skipped. Null entries are dropped after that cut, so they take
    // up places among the 16.
    const std::size_t skip = givenFiles.size() > std::size_t(maxFiles) ? givenFiles.size() - maxFiles : 0;
    for (std::size_t i = skip; i < givenFiles.size(); ++i)
        if (givenFiles[i]) files.push_back(givenFiles[i]);

    const QRect screen = platform::ui::ScreenMetrics::mainScreenBounds();
    const bool landscape = screen.width() >= screen.height();

    bool anyRatio = false;
    double maxRatio = 0;
    // The widest ratio gives the lowest item at a given column width, which the row estimate below
    // builds on. Files without a height are left out, as they would divide by zero.
    for (const auto& f : files) {
        if (f->height <= 0) continue;
        maxRatio = anyRatio ? std::max(maxRatio, double(f->width) / double(f->height)) : double(f->width) / double(f->height);
        anyRatio = true;
    }
    maxWidthPerHeight_ = anyRatio ? maxRatio : 2.0;

    auto* grid = new QWidget(this);
    grid->setAttribute(Qt::WA_TranslucentBackground);
    collectionView = grid;

    const double width = boundsSize.width();
    const double height = boundsSize.height();
    // Written as !(x > 0) so that NaN lands here too.
    if (!(width > 0) || !(height > 0)) {
        // Nothing to divide: one row, as high as the area allows.
        WLog(QStringLiteral("PreviewCollectionView: WARNING, boundsSize is not positive, using one row"));
        rows = 1;
        cols_ = double(std::max<std::size_t>(1, files.size()));
        heightUsed_ = std::max(0.0, height);
    } else {
        if (files.size() == 3) {
            rows = landscape ? 1 : 3;
            cols_ = landscape ? 3 : 1;
        } else if (files.size() == 2) {
            rows = landscape ? 1 : 2;
            cols_ = landscape ? 2 : 1;
        } else {
            cols_ = landscape ? 3 : 2;
            // Example: 1200 x 800 with a widest ratio of 1.5 in 3 columns gives items 392 wide and
            // 261.3 high, and 800 / 273.3 = 2.93 becomes 3 rows. An estimate that is not finite or
            // is below 1 becomes 1 row, and the cap of 1000 keeps the conversion to int in range.
            const double itemHeight = (width - (cols_ - 1) * minimumInteritemSpacing) / cols_ / maxWidthPerHeight_;
            const double estimate = std::ceil(height / (minimumLineSpacing + itemHeight));
            rows = std::isfinite(estimate) && estimate >= 1 ? int(std::min(estimate, 1000.0)) : 1;
        }

        // Not using all the rows: fewer rows, unless the files then need more.
        while (true) {
            // Fewer rows are higher, so items get wider and may wrap sooner. Four 3:2 files in
            // 1200 x 800 take 2 of 3 rows at a height of 258.7; with 2 rows of 394 they are 591
            // wide, two to a row, and the loop stops. rowsUsed() is at least 1, so rows cannot
            // drop below 1.
            if (rowsUsed() >= rows) break;
            rows -= 1;
            const int used2 = rowsUsed();
            WLog(QStringLiteral("PreviewCollectionView: not using all the rows, when going from rows=%1 -> %2, resulting actual rows = %3")
                     .arg(rows + 1)
                     .arg(rows)
                     .arg(used2));
            if (rows < used2) {
                rows += 1;
                break;
            }
        }

        // Using too much height: more rows, while a row still has a height.
        heightUsed_ = heightUsedFor(rowsUsed());
        // One more row would make rowHeight() (height - spacing * rows) / (rows + 1), so the
        // second test makes sure that the next row count still leaves a positive height.
        while (heightUsed_ > height && height - minimumLineSpacing * rows > 0) {
            WLog(QStringLiteral("PreviewCollectionView: using too much height, increasing rows from %1 by 1").arg(rows));
            rows += 1;
            heightUsed_ = heightUsedFor(rowsUsed());
        }
    }

    WLog(QStringLiteral("PreviewCollectionView: items=%1 rows=%2 cols=%3 maxWidthPerHeight=%4 boundsSize=(%5, %6) usedRows=%7 heightUsed=%8")
             .arg(givenFiles.size())
             .arg(rows)
             .arg(number(cols_), number(maxWidthPerHeight_), number(width), number(height))
             .arg(rowsUsed())
             .arg(number(heightUsed_)));

    initFinished = true;
    // Cells must exist before layoutCells() places them, and be placed before willDisplay(),
    // because the loader fits a preview to the size its view has at that moment.
    for (int i = 0; i < numberOfItems(); ++i) cellForItem(i);
    layoutCells();
    for (int i = 0; i < numberOfItems(); ++i) willDisplay(cell(i), i);
}

double PreviewCollectionView::rowHeight() const {
    return (boundsSize.height() - minimumLineSpacing * (rows - 1)) / rows;
}

double PreviewCollectionView::itemWidth(const GuestSessionFile& file, double h) const {
    if (file.height <= 0 || !(h > 0)) return 0;
    return std::floor(double(file.width) / (double(file.height) / h));
}

double PreviewCollectionView::heightUsedFor(int used) const {
    // The spacing counts rows - 1 gaps, whatever the rows used.
    return rowHeight() * used + minimumLineSpacing * (rows - 1);
}

int PreviewCollectionView::rowsUsed() const {
    if (files.empty() || !(boundsSize.width() > 0) || !(boundsSize.height() > 0)) return 1;
    const double w = boundsSize.width();
    const double h = rowHeight();
    int used = 1;
    double remaining = w;
    bool firstCandidate = true;
    for (const auto& f : files) {
        const double fw = itemWidth(*f, h);
        remaining -= firstCandidate ? fw : fw + minimumInteritemSpacing;
        firstCandidate = false;
        // A file that fills the row exactly wraps too. With width 1200 and files of 591, 609 is
        // left, then 6, then the third file wraps and leaves 609 again.
        if (remaining <= 0) {
            // f opens the next row; the file after it starts a run.
            used += 1;
            remaining = w - fw;
            firstCandidate = true;
        }
    }
    return used;
}

QSizeF PreviewCollectionView::itemSize(const GuestSessionFile& file) const {
    const double h = rowHeight();
    if (!(h > 0)) return QSizeF(0, 0);
    return QSizeF(itemWidth(file, h), std::floor(h));
}

QSizeF PreviewCollectionView::sizeForItem(int item) const {
    if (item < 0 || item >= numberOfItems()) return QSizeF(0, 0);
    return itemSize(*files[std::size_t(item)]);
}

QWidget* PreviewCollectionView::cell(int item) const {
    if (item < 0 || std::size_t(item) >= cells_.size()) return nullptr;
    return cells_[std::size_t(item)];
}

QWidget* PreviewCollectionView::contentView(QWidget* cell) {
    return cell ? cell->findChild<QWidget*>(QStringLiteral("contentView"), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget* PreviewCollectionView::cellForItem(int item) {
    if (item < 0) return nullptr;
    // The vector grows with null pointers. An index past the files gets a bare cell, while a cell
    // asked for again is kept and only loses its old preview.
    if (std::size_t(item) >= cells_.size()) cells_.resize(std::size_t(item) + 1);
    QWidget* c = cells_[std::size_t(item)];
    if (!c) {
        c = new QWidget(collectionView);
        c->setObjectName(cellReuseIdentifier);
        auto* content = new QWidget(c);
        content->setObjectName(QStringLiteral("contentView"));
        cells_[std::size_t(item)] = c;
    }
    if (item < numberOfItems()) {
        c->setAccessibleName(files[std::size_t(item)]->id);
        for (QWidget* child : contentView(c)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
    }
    return c;
}

void PreviewCollectionView::willDisplay(QWidget* c, int item) {
    QWidget* content = contentView(c);
    if (!content) return;
    for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
    if (item < 0 || item >= numberOfItems()) return;
    const GuestSessionFile::Ptr file = files[std::size_t(item)];
    QPointer<PreviewCollectionView> self(this);
    PreviewLoader::loadPreview(content, file->mimeType, std::nullopt, file->url, true,
                               [self, file](QWidget* loaded, PreviewLoader::Player player, PreviewLoader::Looper looper) {
                                   // The loader hands its container over fully transparent, so it
                                   // has to be made visible here.
                                   if (loaded) platform::ui::setAlpha(loaded, 1);
                                   if (player && player->audioOutput()) player->audioOutput()->setVolume(0);
                                   if (!self) return;
                                   // The maps own the players, which is what keeps the movies
                                   // running. Ids must differ between files, since a second one
                                   // with the same id would replace, and so release, the first
                                   // one's player.
                                   if (player) self->players[file->id] = std::move(player);
                                   else self->players.erase(file->id);
                                   if (looper) self->videoLoopers[file->id] = std::move(looper);
                                   else self->videoLoopers.erase(file->id);
                               });
}

void PreviewCollectionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCells();
}

void PreviewCollectionView::layoutCells() {
    if (!collectionView) return;
    const int gridHeight = int(std::lround(heightUsed_));
    collectionView->setGeometry(0, int(std::lround((height() - heightUsed_) / 2)), width(), gridHeight);

    // Flow the items into rows as rowsUsed() does, then centre each row.
    std::vector<QRectF> frames;
    double x = 0;
    double y = 0;
    const double w = collectionView->width();
    bool firstCandidate = true;
    const double h = rowHeight();
    for (int i = 0; i < numberOfItems(); ++i) {
        const QSizeF s = sizeForItem(i);
        const double needed = firstCandidate ? s.width() : s.width() + minimumInteritemSpacing;
        // An item that opens a row is placed without this test, so one wider than the grid does
        // not leave an empty row before it. The >= wraps an exact fit, as in rowsUsed().
        if (!firstCandidate && x + needed >= w) {
            x = 0;
            y += h + minimumLineSpacing;
            firstCandidate = true;
        }
        const double left = firstCandidate ? x : x + minimumInteritemSpacing;
        frames.emplace_back(left, y, s.width(), s.height());
        x = left + s.width();
        firstCandidate = false;
    }
    const auto centred = ContentCenteringCollectionViewLayout::layoutAttributes(frames, w);
    for (int i = 0; i < numberOfItems() && std::size_t(i) < centred.size(); ++i) {
        QWidget* c = cell(i);
        if (!c) continue;
        c->setGeometry(centred[std::size_t(i)].toRect());
        if (QWidget* content = contentView(c)) {
            content->setGeometry(c->rect());
            for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setGeometry(content->rect());
        }
    }
}

}  // namespace tolva
