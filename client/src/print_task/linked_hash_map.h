#pragma once

#include <QHash>
#include <QList>

#include <iterator>
#include <list>
#include <utility>

// A map that keeps insertion order: a list of entries in that order and a
// hash from key to entry, so finding, appending, moving and removing one
// entry are constant-time; only listing walks the list.
template <typename Key, typename Value>
class LinkedHashMap
{
public:
    // A key already present moves to the end with the new value.
    void insert(const Key &key, const Value &value)
    {
        remove(key);
        m_entries.emplace_back(key, value);
        m_index.insert(key, std::prev(m_entries.end()));
    }

    bool remove(const Key &key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return false;
        m_entries.erase(found.value());
        m_index.erase(found);
        return true;
    }

    bool contains(const Key &key) const { return m_index.contains(key); }

    Value value(const Key &key) const
    {
        const auto found = m_index.constFind(key);
        return found == m_index.constEnd() ? Value() : found.value()->second;
    }

    // The oldest entry's value; only on a non-empty map.
    Value first() const { return m_entries.front().second; }

    QList<Value> values() const
    {
        QList<Value> result;
        result.reserve(int(m_entries.size()));
        for (const auto &entry : m_entries)
            result.append(entry.second);
        return result;
    }

    int size() const { return m_index.size(); }
    bool isEmpty() const { return m_index.isEmpty(); }

private:
    using Entries = std::list<std::pair<Key, Value>>;
    Entries m_entries;
    QHash<Key, typename Entries::iterator> m_index;
};
