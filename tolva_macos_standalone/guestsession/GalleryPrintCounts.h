#pragma once
// The prints made from the event gallery, in memory for the run: by cloud
// media id and by photo-library asset. Each read or change is one locked
// access; the tables belong to the current context.

#include <QString>
#include <map>
#include <mutex>

namespace tolva {

class PrintCountTable {
public:
    // 0 for an id without an entry.
    qint64 value(const QString& id) const;
    void add(const QString& id, qint64 increment);
    void set(const QString& id, qint64 count);

private:
    mutable std::mutex mutex_;
    std::map<QString, qint64> counts_;
};

PrintCountTable& printCountsByMediaId();
PrintCountTable& printCountsByAssetId();

}  // namespace tolva
