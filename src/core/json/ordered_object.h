#pragma once
// The object type of our JSON documents: members keep their insertion order (dump() writes them as
// they were read or set) and are found through a hash index, so reading a document with many
// members is linear, not quadratic. The hash is keyed per process so that a hostile document cannot
// line up colliding names.
#include <tsl/ordered_map.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qn::json_detail {

// SipHash-1-3 of the text under a random per-process key.
std::size_t keyedHash(std::string_view text) noexcept;

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return keyedHash(text); }
};

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class IgnoredAllocator = std::allocator<std::pair<const Key, T>>>
class OrderedObject {
    static_assert(std::is_same_v<Key, std::string>, "member names are std::string");
    using Pair = std::pair<Key, T>;
    using Map = tsl::ordered_map<Key, T, KeyHash, std::equal_to<>, std::allocator<Pair>, std::vector<Pair>>;

    template <class K>
    static constexpr bool kViewable = std::is_convertible_v<const K&, std::string_view>;
    template <class K>
    static decltype(auto) lookupKey(const K& key) {
        if constexpr (kViewable<K>) return std::string_view(key);
        else return Key(key);
    }

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = Pair;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using key_compare = std::equal_to<>;
    using allocator_type = std::allocator<Pair>;
    using reference = value_type&;
    using const_reference = const value_type&;

    // The member pair is handed out mutable, as a vector of pairs would; nobody renames a member in place.
    template <bool Const>
    class Iterator {
        using Base = std::conditional_t<Const, typename Map::const_iterator, typename Map::iterator>;
        friend class OrderedObject;
        template <bool>
        friend class Iterator;
        Base _it;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Pair;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const Pair&, Pair&>;
        using pointer = std::conditional_t<Const, const Pair*, Pair*>;

        Iterator() = default;
        explicit Iterator(Base it) : _it(it) {}
        template <bool C = Const, std::enable_if_t<C, int> = 0>
        Iterator(const Iterator<false>& other) : _it(other._it) {}

        reference operator*() const { return const_cast<reference>(*_it); }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { ++_it; return *this; }
        Iterator& operator--() { --_it; return *this; }
        Iterator operator++(int) { Iterator t = *this; ++_it; return t; }
        Iterator operator--(int) { Iterator t = *this; --_it; return t; }
        Iterator& operator+=(difference_type n) { _it += n; return *this; }
        Iterator& operator-=(difference_type n) { _it -= n; return *this; }
        friend Iterator operator+(Iterator it, difference_type n) { it += n; return it; }
        friend Iterator operator+(difference_type n, Iterator it) { it += n; return it; }
        friend Iterator operator-(Iterator it, difference_type n) { it -= n; return it; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a._it - b._it; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a._it == b._it; }
        friend bool operator<(const Iterator& a, const Iterator& b) { return a._it < b._it; }
        friend bool operator>(const Iterator& a, const Iterator& b) { return b < a; }
        friend bool operator<=(const Iterator& a, const Iterator& b) { return !(b < a); }
        friend bool operator>=(const Iterator& a, const Iterator& b) { return !(a < b); }
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    OrderedObject() = default;
    explicit OrderedObject(const allocator_type&) {}
    template <class It>
    OrderedObject(It first, It last, const allocator_type& = allocator_type()) { insert(first, last); }
    OrderedObject(std::initializer_list<value_type> init, const allocator_type& = allocator_type()) {
        insert(init.begin(), init.end());
    }

    iterator begin() noexcept { return iterator(_map.begin()); }
    iterator end() noexcept { return iterator(_map.end()); }
    const_iterator begin() const noexcept { return const_iterator(_map.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(_map.cend()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    bool empty() const noexcept { return _map.empty(); }
    size_type size() const noexcept { return _map.size(); }
    size_type max_size() const noexcept { return _map.max_size(); }
    void clear() noexcept { _map.clear(); }
    void reserve(size_type n) { _map.reserve(n); }
    void swap(OrderedObject& other) noexcept { _map.swap(other._map); }

    // Adds the member unless one of that name exists; never overwrites.
    template <class K, class... Args>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
        reserveFirst();
        if constexpr (std::is_same_v<std::decay_t<K>, Key>) {
            auto r = _map.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
            return {iterator(r.first), r.second};
        } else if constexpr (std::is_same_v<std::decay_t<K>, value_type> && sizeof...(Args) == 0) {
            return insert(std::forward<K>(key));
        } else {
            auto found = _map.find(lookupKey(key));
            if (found != _map.end()) return {iterator(found), false};
            auto r = _map.try_emplace(Key(std::forward<K>(key)), std::forward<Args>(args)...);
            return {iterator(r.first), r.second};
        }
    }
    std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, value.second); }
    std::pair<iterator, bool> insert(value_type&& value) { return emplace(std::move(value.first), std::move(value.second)); }
    template <class It, class = std::enable_if_t<std::is_convertible_v<
                            typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>>>
    void insert(It first, It last) {
        for (; first != last; ++first) emplace(first->first, first->second);
    }

    T& operator[](const Key& key) {
        reserveFirst();
        return _map[key];
    }
    T& operator[](Key&& key) {
        reserveFirst();
        return _map[std::move(key)];
    }
    template <class K, std::enable_if_t<!std::is_same_v<std::decay_t<K>, Key>, int> = 0>
    T& operator[](K&& key) { return emplace(std::forward<K>(key)).first->second; }
    template <class K>
    const T& operator[](const K& key) const { return at(key); }

    template <class K>
    T& at(const K& key) { return _map.at(lookupKey(key)); }
    template <class K>
    const T& at(const K& key) const { return _map.at(lookupKey(key)); }

    template <class K>
    iterator find(const K& key) { return iterator(_map.find(lookupKey(key))); }
    template <class K>
    const_iterator find(const K& key) const { return const_iterator(_map.find(lookupKey(key))); }
    template <class K>
    size_type count(const K& key) const { return _map.count(lookupKey(key)); }
    template <class K>
    bool contains(const K& key) const { return _map.contains(lookupKey(key)); }

    // Erasing keeps the order of the others (linear in what follows, as a vector of pairs was).
    iterator erase(const_iterator pos) { return iterator(_map.erase(pos._it)); }
    iterator erase(iterator pos) { return erase(const_iterator(pos)); }
    iterator erase(const_iterator first, const_iterator last) { return iterator(_map.erase(first._it, last._it)); }
    iterator erase(iterator first, iterator last) { return erase(const_iterator(first), const_iterator(last)); }
    template <class K, std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>, int> = 0>
    size_type erase(const K& key) { return _map.erase(lookupKey(key)); }

    // Order matters, as it does for the text the document dumps to.
    friend bool operator==(const OrderedObject& a, const OrderedObject& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend auto operator<=>(const OrderedObject& a, const OrderedObject& b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                      [](const Pair& x, const Pair& y) { return x <=> y; });
    }
    friend bool operator<(const OrderedObject& a, const OrderedObject& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Most of our maps hold a handful of members: room for them at the first insertion spares the
    // index and the member list their growth steps (1, 2, 4, 8), each an allocation and a rehash.
    static constexpr size_type kFirstRoom = 8;
    void reserveFirst() {
        if (_map.bucket_count() == 0) _map.reserve(kFirstRoom);
    }

    Map _map;
};

} // namespace qn::json_detail
