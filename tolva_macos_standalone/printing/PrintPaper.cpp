/*
 * Converts printer paper sizes to points and picks the best paper for a page by comparing areas.
 */
#include "printing/PrintPaper.h"

namespace tolva {

PrintPaper PrintPaper::fromHundredthsOfMillimetre(int width, int height) {
    PrintPaper paper;
    // An inch is 2540 hundredths of a millimetre and 72 points, so 21000 x 29700 becomes about
    // 595.3 x 841.9 points.
    paper.paperSize = QSizeF(width * 72.0 / 2540.0, height * 72.0 / 2540.0);
    paper.hundredthsOfMillimetre = QSize(width, height);
    return paper;
}

PrintPaper PrintPaper::bestPaperForPageSize(const QSizeF& pageSize, const std::vector<PrintPaper>& papers) {
    const auto area = [](const PrintPaper& p) { return p.paperSize.width() * p.paperSize.height(); };
    const auto holds = [&](const PrintPaper& p) {
        const QSizeF s = p.paperSize;
        return (s.width() >= pageSize.width() && s.height() >= pageSize.height()) ||
               (s.height() >= pageSize.width() && s.width() >= pageSize.height());
    };
    const PrintPaper* best = nullptr;
    // The strict comparison keeps the first of several papers with equal area.
    for (const PrintPaper& p : papers)
        if (holds(p) && (!best || area(p) < area(*best))) best = &p;
    if (best) return *best;
    // Reached only with no paper chosen yet, so the first one starts the search for the largest.
    for (const PrintPaper& p : papers)
        if (!best || area(p) > area(*best)) best = &p;
    return best ? *best : PrintPaper{};
}

}  // namespace tolva
