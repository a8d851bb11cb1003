#pragma once
// Chooses the paper of a print job: the one of exactly the size of the guest
// session's template, else the closest in aspect ratio (either way round),
// else the print system's best paper for the template's size. It remembers
// the last paper it matched. Main thread only.

#include "model/Template.h"
#include "printing/PrintPaper.h"

#include <functional>
#include <optional>
#include <vector>

namespace tolva {

class PrintDelegate {
public:
    // The current context's delegate.
    static PrintDelegate& shared();

    PrintPaper choosePaper(const std::vector<PrintPaper>& papers);

    // The template of the running guest session, if any (filled by the
    // composition root; none until then).
    std::function<std::optional<Template>()> guestSessionTemplate;

    std::optional<std::vector<PrintPaper>> papersSeen;
    std::optional<PrintPaper> lastPaperUsed;
};

}  // namespace tolva
