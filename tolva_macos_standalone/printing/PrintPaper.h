#pragma once
// One paper a printer offers: its size in points (1/72 inch) and, when the
// printer named it, its size as the printer gave it (hundredths of a mm).

#include <QSize>
#include <QSizeF>
#include <optional>
#include <vector>

namespace tolva {

struct PrintPaper {
    // A new paper without a printer: US Letter.
    QSizeF paperSize{612, 792};
    std::optional<QSize> hundredthsOfMillimetre;

    static PrintPaper fromHundredthsOfMillimetre(int width, int height);

    // The smallest paper that holds the page upright or turned; the largest
    // when none does; a new paper when there is none.
    static PrintPaper bestPaperForPageSize(const QSizeF& pageSize, const std::vector<PrintPaper>& papers);

    bool operator==(const PrintPaper& other) const { return paperSize == other.paperSize; }
};

}  // namespace tolva
