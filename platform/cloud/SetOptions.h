#pragma once
#include "platform/cloud/FieldPath.h"

#include <QList>

namespace platform::cloud {

// How setData combines the data with the stored document.
class SetOptions {
public:
    // Replace the whole document (the default).
    SetOptions() = default;
    // Merge into the stored document; nested maps merge key by key.
    static SetOptions merge();
    // Replace exactly the named field paths (each taken from the data);
    // every other stored field stays.
    static SetOptions mergeFields(QList<FieldPath> fields);

    bool isMerge() const { return merge_; }
    const QList<FieldPath>& fields() const { return fields_; }
    bool hasFieldMask() const { return hasMask_; }

private:
    bool merge_ = false;
    bool hasMask_ = false;
    QList<FieldPath> fields_;
};

}  // namespace platform::cloud
