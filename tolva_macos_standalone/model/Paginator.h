#pragma once
// Reads one cloud collection page by page, 20 documents at a time, filtered
// on one field and sorted by a list of fields, and keeps every distinct
// record read so far. Used on the main queue; callers check `loading` before
// asking for more. The record type T gives `static T decode(const
// QVariantMap&)`, an optional `id` and `static database()`.

#include "model/RecordFromDocument.h"
#include "platform/cloud/CollectionReference.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/QuerySnapshot.h"
#include "support/WLog.h"

#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

template <class T>
class Paginator : public std::enable_shared_from_this<Paginator<T>> {
public:
    struct Op {
        enum class Kind { arrayContainsAny, in_, none };
        Kind kind = Kind::none;
        QStringList values;

        static Op arrayContainsAny(QStringList values) { return Op{Kind::arrayContainsAny, std::move(values)}; }
        static Op in_(QStringList values) { return Op{Kind::in_, std::move(values)}; }
        static Op none() { return Op{}; }

        bool operator==(const Op&) const = default;
    };
    struct Order {
        QString field;
        bool descending = false;
    };
    using Completion = std::function<void(const std::vector<T>& page)>;

    static constexpr int PAGE_SIZE = 20;

    // Makes the paginator and starts loading its first page.
    static std::shared_ptr<Paginator> make(QString collectionPath, QString field, Op op, std::vector<Order> order,
                                           QString logName) {
        std::shared_ptr<Paginator> p(
            new Paginator(std::move(collectionPath), std::move(field), std::move(op), std::move(order), std::move(logName)));
        p->loadMore();
        return p;
    }
    // A placeholder that reads nothing.
    static std::shared_ptr<Paginator> noOp() { return make(QString(), QString(), Op::none(), {}, QStringLiteral("no-op")); }

    std::vector<T> elements;  // every distinct record read, in the order read
    std::optional<platform::cloud::DocumentSnapshot> lastSnapshotDoc;
    const QString collectionPath;
    const QString field;
    Op op;  // the owner may empty the paginator by setting none
    const std::vector<Order> order;
    bool loading = false;
    const QString logName;

    // Reads the next page; the completion receives the page's records
    // (empty when there was none or the read failed). `loading` is true from
    // the call until the completion has run, on every path.
    void loadMore(Completion completion = {}) {
        WLog(QStringLiteral("Paginator<") + logName + QStringLiteral("> loadMore()"));
        loading = true;
        const auto database = op.kind == Op::Kind::none ? nullptr : T::database();
        if (!database) {
            finish(completion, {});
            return;
        }
        platform::cloud::Query query = database->collection(collectionPath);
        const QVariantList values(op.values.cbegin(), op.values.cend());
        query = op.kind == Op::Kind::in_ ? query.whereFieldIn(field, values) : query.whereFieldArrayContainsAny(field, values);
        for (const Order& o : order) query = query.order(o.field, o.descending);
        if (lastSnapshotDoc) query = query.startAfter(*lastSnapshotDoc);
        query = query.limit(PAGE_SIZE);

        std::weak_ptr<Paginator> weak = this->shared_from_this();
        query.getDocuments([weak, completion, asked = op](const auto& snapshot, const auto& error) {
            auto self = weak.lock();
            if (!self) return;
            // Emptied or refiltered by the owner (sign-out) while the page was
            // read: the page belongs to the old filter and is dropped.
            if (self->op != asked) {
                self->finish(completion, {});
                return;
            }
            self->pageArrived(snapshot, error, completion);
        });
    }

private:
    Paginator(QString collectionPath, QString field, Op op, std::vector<Order> order, QString logName)
        : collectionPath(std::move(collectionPath)), field(std::move(field)), op(std::move(op)), order(std::move(order)),
          logName(std::move(logName)) {}

    void pageArrived(const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                     const std::optional<platform::Error>& error, const Completion& completion) {
        if (!snapshot) {
            WLog(QStringLiteral("Paginator<") + logName + QStringLiteral("> no snapshot, error: ") +
                 (error ? error->localizedDescription() : QStringLiteral("nil")));
            finish(completion, {});
            return;
        }
        if (!snapshot->isEmpty()) lastSnapshotDoc = snapshot->documents().last();
        std::vector<T> page;
        for (const platform::cloud::DocumentSnapshot& document : snapshot->documents()) {
            if (std::optional<T> record = recordFromDocument<T>(document)) page.push_back(std::move(*record));
        }
        int added = 0;
        for (const T& record : page) {
            const bool known = std::any_of(elements.cbegin(), elements.cend(), [&](const T& e) { return e.id == record.id; });
            if (known) continue;
            elements.push_back(record);
            ++added;
        }
        WLog(QStringLiteral("Paginator ") + logName + QStringLiteral(": loaded ") + QString::number(page.size()) +
             QStringLiteral(" more, added ") + QString::number(added) + QStringLiteral(", total = ") +
             QString::number(elements.size()));
        finish(completion, page);
    }

    void finish(const Completion& completion, const std::vector<T>& page) {
        if (completion) completion(page);
        loading = false;
    }
};

}  // namespace tolva
