#pragma once
// A stored document read as a record whose id is the document's own id
// (whatever its "id" field holds); none when the document does not read.

#include "platform/cloud/DocumentSnapshot.h"

#include <exception>
#include <optional>

namespace tolva {

template <class T>
std::optional<T> recordFromDocument(const platform::cloud::DocumentSnapshot& document) {
    try {
        T record = T::decode(document.data());
        record.id = document.documentID();
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tolva
