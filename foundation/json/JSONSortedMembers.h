// The member table of a JSON object: pairs kept in one block, sorted by key
// bytes compared as unsigned (std::string's order). It offers the part of
// std::map's interface the framework uses. Unlike std::map, inserting or
// erasing a member moves the others: iterators, pointers and references to
// members are valid only until the table is next changed. Lookups stay
// logarithmic, but one insert is linear in the member count, not logarithmic
// as a tree's: the reader fills a table in one sorted pass, and one block
// per object takes a fraction of a tree's memory and time for the large
// checkpoint documents that are built once and read member by member.
#pragma once

#include "foundation/json/JSONAllocator.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vq {

class JSONBufferParser;

template <typename V>
class JSONSortedMembers {
public:
    using key_type = std::string;
    using mapped_type = V;
    // The key must not be changed through an iterator: that would break the order.
    using value_type = std::pair<std::string, V>;
    using size_type = std::size_t;
    using Items = std::vector<value_type, JSONAllocator<value_type>>;
    using iterator = typename Items::iterator;
    using const_iterator = typename Items::const_iterator;

    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }
    const_iterator cbegin() const noexcept { return m_items.begin(); }
    const_iterator cend() const noexcept { return m_items.end(); }
    size_type size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    void clear() noexcept { m_items.clear(); }
    void reserve(size_type n) { m_items.reserve(n); }

    iterator lower_bound(std::string_view key) { return m_items.begin() + lowerIndex(key); }
    const_iterator lower_bound(std::string_view key) const { return m_items.begin() + lowerIndex(key); }

    iterator find(std::string_view key)
    {
        const size_type k = lowerIndex(key);
        return k < m_items.size() && m_items[k].first == key ? m_items.begin() + k : m_items.end();
    }
    const_iterator find(std::string_view key) const
    {
        const size_type k = lowerIndex(key);
        return k < m_items.size() && m_items[k].first == key ? m_items.begin() + k : m_items.end();
    }
    size_type count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return find(key) != end(); }

    V& at(std::string_view key)
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("JSON object has no such key");
        return it->second;
    }
    const V& at(std::string_view key) const
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("JSON object has no such key");
        return it->second;
    }

    V& operator[](const std::string& key) { return try_emplace(key).first->second; }
    V& operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }

    // Leaves an existing member untouched, as std::map does.
    template <typename K, typename... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args)
    {
        const size_type k = lowerIndex(key);
        if (k < m_items.size() && m_items[k].first == std::string_view(key))
            return {m_items.begin() + k, false};
        auto it =
            m_items.emplace(m_items.begin() + k, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        return {it, true};
    }
    template <typename K, typename M>
    std::pair<iterator, bool> emplace(K&& key, M&& value)
    {
        return try_emplace(std::forward<K>(key), std::forward<M>(value));
    }
    std::pair<iterator, bool> insert(const value_type& item) { return try_emplace(item.first, item.second); }
    std::pair<iterator, bool> insert(value_type&& item)
    {
        return try_emplace(std::move(item.first), std::move(item.second));
    }
    template <typename K, typename M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value)
    {
        const size_type k = lowerIndex(key);
        if (k < m_items.size() && m_items[k].first == std::string_view(key)) {
            m_items[k].second = std::forward<M>(value);
            return {m_items.begin() + k, false};
        }
        return {m_items.emplace(m_items.begin() + k, std::forward<K>(key), std::forward<M>(value)), true};
    }

    iterator erase(const_iterator pos) { return m_items.erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return m_items.erase(first, last); }
    size_type erase(std::string_view key)
    {
        auto it = find(key);
        if (it == end())
            return 0;
        m_items.erase(it);
        return 1;
    }

    void swap(JSONSortedMembers& other) noexcept { m_items.swap(other.m_items); }

    bool operator==(const JSONSortedMembers& other) const { return m_items == other.m_items; }
    bool operator!=(const JSONSortedMembers& other) const { return !(*this == other); }

    // For a builder that has every member at hand (the reader): take them in
    // the order read, sorted once; of members with equal keys the last one read
    // stays, as if each had been stored with insert_or_assign.
    void assignRead(value_type* first, value_type* last)
    {
        m_items.clear();
        m_items.reserve(static_cast<size_type>(last - first));
        for (value_type* p = first; p != last; ++p)
            m_items.emplace_back(std::move(*p));
        orderRead();
    }

private:
    friend class JSONBufferParser; // fills m_items in the order read, then calls orderRead

    // m_items holds the members in the order read: sort them, the last of equal keys staying.
    void orderRead()
    {
        auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
        // Strictly increasing keys need neither sorting nor merging. Keys
        // mostly differ in their first byte (a string's [0] of an empty one
        // is its terminating zero, which sorts first as the empty key does).
        auto notLess = [&](const value_type& a, const value_type& b) {
            const unsigned char x = static_cast<unsigned char>(a.first[0]);
            const unsigned char y = static_cast<unsigned char>(b.first[0]);
            return x != y ? x > y : !less(a, b);
        };
        if (std::adjacent_find(m_items.begin(), m_items.end(), notLess) == m_items.end())
            return;
        std::stable_sort(m_items.begin(), m_items.end(), less);
        size_type out = 0;
        for (size_type in = 0; in < m_items.size(); ++in) {
            if (out > 0 && m_items[out - 1].first == m_items[in].first)
                m_items[out - 1].second = std::move(m_items[in].second);
            else if (out++ != in)
                m_items[out - 1] = std::move(m_items[in]);
        }
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(out), m_items.end());
    }

    size_type lowerIndex(std::string_view key) const
    {
        // Members read in order usually go at the end: check there first.
        const size_type n = m_items.size();
        if (n == 0 || std::string_view(m_items[n - 1].first) < key)
            return n;
        size_type lo = 0, hi = n - 1; // the answer lies in [lo, hi]
        while (lo < hi) {
            const size_type mid = lo + (hi - lo) / 2;
            if (std::string_view(m_items[mid].first) < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    Items m_items;
};

} // namespace vq
