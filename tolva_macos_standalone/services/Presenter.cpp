/*
 * Holds one process-wide presenter pointer without owning it, null until setShared sets it.
 */
#include "services/Presenter.h"

namespace tolva {

namespace {
Presenter* sharedPresenter = nullptr;
}

Presenter* Presenter::shared() { return sharedPresenter; }

void Presenter::setShared(Presenter* presenter) { sharedPresenter = presenter; }

}  // namespace tolva
