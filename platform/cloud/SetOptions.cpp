/*
 * Builds the two merging options; a flag apart from the list lets even an empty mask count.
 */
#include "platform/cloud/SetOptions.h"

namespace platform::cloud {

SetOptions SetOptions::merge() {
    SetOptions o;
    o.merge_ = true;
    return o;
}

SetOptions SetOptions::mergeFields(QList<FieldPath> fields) {
    SetOptions o;
    o.merge_ = true;
    o.hasMask_ = true;
    o.fields_ = std::move(fields);
    return o;
}

}  // namespace platform::cloud
