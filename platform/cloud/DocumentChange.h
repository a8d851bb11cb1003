#pragma once
#include "platform/cloud/DocumentSnapshot.h"

namespace platform::cloud {

// One change between two snapshots of a query. Applying the changes in
// order to the previous documents gives the new ones: oldIndex is -1 for
// added, newIndex is -1 for removed.
struct DocumentChange {
    enum class Type { added, modified, removed };
    Type type = Type::added;
    DocumentSnapshot document;
    int oldIndex = -1;
    int newIndex = -1;
};

}  // namespace platform::cloud
