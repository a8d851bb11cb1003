#pragma once
// The observer lists' storage: one block per observer identity, kept and
// told in the order the observers registered. Registering again replaces the
// block in its place.

#include <algorithm>
#include <utility>
#include <vector>

namespace tolva {

template <class Key, class Block>
class ObserverBlocks {
public:
    using Entry = std::pair<Key, Block>;

    void set(Key key, Block block) {
        const auto it = find(key);
        if (it != entries_.end()) it->second = std::move(block);
        else entries_.emplace_back(key, std::move(block));
    }
    void erase(Key key) {
        const auto it = find(key);
        if (it != entries_.end()) entries_.erase(it);
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(Key key) const {
        return std::any_of(entries_.cbegin(), entries_.cend(), [key](const Entry& e) { return e.first == key; });
    }
    typename std::vector<Entry>::const_iterator begin() const { return entries_.cbegin(); }
    typename std::vector<Entry>::const_iterator end() const { return entries_.cend(); }

private:
    typename std::vector<Entry>::iterator find(Key key) {
        return std::find_if(entries_.begin(), entries_.end(), [key](const Entry& e) { return e.first == key; });
    }
    std::vector<Entry> entries_;
};

}  // namespace tolva
