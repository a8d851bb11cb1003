#pragma once
// What the guest data-collection form tells the screen that opened it.

#include "model/DataCollectionResponse.h"

namespace tolva {

class GuestExperienceDataCollectionDelegate {
public:
    virtual ~GuestExperienceDataCollectionDelegate() = default;
    virtual void dataCollectionCancelled() = 0;
    virtual void dataCollectionCompleted(const DataCollectionResponse& response) = 0;
};

}  // namespace tolva
