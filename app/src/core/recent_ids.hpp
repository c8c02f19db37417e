#pragma once

#include <QSet>
#include <QString>

#include <deque>

namespace tav {

// A set of ids that remembers only the newest `limit` insertions: each insertion beyond the
// limit forgets the oldest id. Inserting an id already held changes nothing.
class RecentIds {
public:
    explicit RecentIds(qsizetype limit) : _limit(limit) {}

    bool contains(const QString& id) const { return _ids.contains(id); }
    qsizetype size() const { return _ids.size(); }

    void insert(const QString& id) {
        if (_ids.contains(id)) {
            return;
        }
        _ids.insert(id);
        _order.push_back(id);
        if (static_cast<qsizetype>(_order.size()) > _limit) {
            _ids.remove(_order.front());
            _order.pop_front();
        }
    }

    void clear() {
        _ids.clear();
        _order.clear();
    }

private:
    qsizetype _limit;
    QSet<QString> _ids;
    std::deque<QString> _order;
};

} // namespace tav
