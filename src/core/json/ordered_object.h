#pragma once
// The object type of our JSON documents: members keep their insertion order (dump() writes them as
// they were read or set). A small object is a plain list searched in order; from 16 members on a
// hash index of member positions is kept beside it, so reading a document with many members is
// linear, not quadratic. The hash is keyed per process so that a hostile document cannot line up
// colliding names.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qn::json_detail {

// SipHash-1-3 of the text under a random per-process key.
std::size_t keyedHash(std::string_view text) noexcept;

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class IgnoredAllocator = std::allocator<std::pair<const Key, T>>>
class OrderedObject {
    static_assert(std::is_same_v<Key, std::string>, "member names are std::string");
    using Pair = std::pair<Key, T>;
    using Members = std::vector<Pair>;

    template <class K>
    static constexpr bool kViewable = std::is_convertible_v<const K&, std::string_view>;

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
        using Base = std::conditional_t<Const, typename Members::const_iterator, typename Members::iterator>;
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

        reference operator*() const { return *_it; }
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
    OrderedObject(const OrderedObject&) = default;
    OrderedObject(OrderedObject&&) noexcept = default;
    // Copied whole before anything is replaced: members of one object never meet the index of another.
    OrderedObject& operator=(const OrderedObject& other) {
        OrderedObject copy(other);
        swap(copy);
        return *this;
    }
    OrderedObject& operator=(OrderedObject&&) noexcept = default;
    explicit OrderedObject(const allocator_type&) {}
    template <class It>
    OrderedObject(It first, It last, const allocator_type& = allocator_type()) { insert(first, last); }
    OrderedObject(std::initializer_list<value_type> init, const allocator_type& = allocator_type()) {
        insert(init.begin(), init.end());
    }

    iterator begin() noexcept { return iterator(_members.begin()); }
    iterator end() noexcept { return iterator(_members.end()); }
    const_iterator begin() const noexcept { return const_iterator(_members.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(_members.cend()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    bool empty() const noexcept { return _members.empty(); }
    size_type size() const noexcept { return _members.size(); }
    size_type max_size() const noexcept { return std::min<size_type>(_members.max_size(), kMaxMembers); }
    void clear() noexcept {
        _members.clear();
        Slots().swap(_index);
    }
    void reserve(size_type n) {
        _members.reserve(n);
        if (!_index.empty() && slotsFor(n) > _index.size()) grow(slotsFor(n));
    }
    void swap(OrderedObject& other) noexcept {
        _members.swap(other._members);
        _index.swap(other._index);
    }

    // Adds the member unless one of that name exists; never overwrites.
    template <class K, class... Args>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
        if constexpr (std::is_same_v<std::decay_t<K>, value_type> && sizeof...(Args) == 0) {
            return insert(std::forward<K>(key));
        } else if constexpr (kViewable<K>) {
            const std::string_view name(key);
            return emplaceMember(name, std::forward<K>(key), std::forward<Args>(args)...);
        } else {
            Key owned(std::forward<K>(key));
            const std::string_view name(owned);
            return emplaceMember(name, std::move(owned), std::forward<Args>(args)...);
        }
    }
    std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, value.second); }
    std::pair<iterator, bool> insert(value_type&& value) { return emplace(std::move(value.first), std::move(value.second)); }
    template <class It, class = std::enable_if_t<std::is_convertible_v<
                            typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>>>
    void insert(It first, It last) {
        for (; first != last; ++first) emplace(first->first, first->second);
    }

    T& operator[](const Key& key) { return emplace(key).first->second; }
    T& operator[](Key&& key) { return emplace(std::move(key)).first->second; }
    template <class K, std::enable_if_t<!std::is_same_v<std::decay_t<K>, Key>, int> = 0>
    T& operator[](K&& key) { return emplace(std::forward<K>(key)).first->second; }
    template <class K>
    const T& operator[](const K& key) const { return at(key); }

    template <class K>
    T& at(const K& key) { return _members[checkedPosition(key)].second; }
    template <class K>
    const T& at(const K& key) const { return _members[checkedPosition(key)].second; }

    template <class K>
    iterator find(const K& key) { return begin() + difference_type(positionOr(key, size())); }
    template <class K>
    const_iterator find(const K& key) const { return begin() + difference_type(positionOr(key, size())); }
    template <class K>
    size_type count(const K& key) const { return contains(key) ? 1 : 0; }
    template <class K>
    bool contains(const K& key) const { return positionOr(key, kNone) != kNone; }

    // Erasing keeps the order of the others (linear in what follows, as a vector of pairs is).
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(iterator pos) { return erase(const_iterator(pos)); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = size_type(first - cbegin());
        const auto to = size_type(last - cbegin());
        if (from == to) return begin() + difference_type(from);
        // The new index is made before anything moves, so running out of memory leaves the object whole.
        Slots index;
        if (!_index.empty() && size() - (to - from) >= kIndexFrom) index = withoutRange(from, to);
        _members.erase(_members.begin() + difference_type(from), _members.begin() + difference_type(to));
        _index.swap(index);
        return begin() + difference_type(from);
    }
    iterator erase(iterator first, iterator last) { return erase(const_iterator(first), const_iterator(last)); }
    template <class K, std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>, int> = 0>
    size_type erase(const K& key) {
        const size_type at = positionOr(key, kNone);
        if (at == kNone) return 0;
        erase(cbegin() + difference_type(at));
        return 1;
    }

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
    // Below this many members a scan of the names is as quick as hashing the one looked for, and
    // building the object is quicker without an index to keep.
    static constexpr size_type kIndexFrom = 16;
    // Most of our objects hold a handful of members: room for them at the first insertion spares the
    // list its first growth steps, each an allocation.
    static constexpr size_type kFirstRoom = 4;
    static constexpr size_type kNone = std::numeric_limits<size_type>::max();
    // A slot holds position + 1 (0 is empty) and the low bits of the name's hash, which settle most
    // probes without touching the name and let the index grow without hashing the names again.
    struct Slot {
        uint32_t position = 0;
        uint32_t hash = 0;
    };
    using Slots = std::vector<Slot>;
    static constexpr size_type kMaxMembers = std::numeric_limits<uint32_t>::max() - 1;

    static uint32_t hashOf(std::string_view name) noexcept { return uint32_t(keyedHash(name)); }
    // A power of two at least twice the members, so probe runs stay short.
    static size_type slotsFor(size_type members) {
        size_type n = 16;
        while (n < members * 2) n *= 2;
        return n;
    }
    static void place(Slots& index, uint32_t hash, uint32_t position) noexcept {
        const size_type mask = index.size() - 1;
        size_type i = hash & mask;
        while (index[i].position != 0) i = (i + 1) & mask;
        index[i] = Slot{position, hash};
    }

    size_type scan(std::string_view name) const noexcept {
        const size_type n = _members.size();
        for (size_type i = 0; i < n; ++i)
            if (std::string_view(_members[i].first) == name) return i;
        return kNone;
    }
    size_type probe(std::string_view name, uint32_t hash) const noexcept {
        const size_type mask = _index.size() - 1;
        for (size_type i = hash & mask;; i = (i + 1) & mask) {
            const Slot slot = _index[i];
            if (slot.position == 0) return kNone;
            if (slot.hash == hash && std::string_view(_members[slot.position - 1].first) == name)
                return slot.position - 1;
        }
    }
    size_type locate(std::string_view name) const noexcept {
        return _index.empty() ? scan(name) : probe(name, hashOf(name));
    }
    template <class K>
    size_type positionOr(const K& key, size_type none) const {
        size_type at;
        if constexpr (kViewable<K>) {
            at = locate(std::string_view(key));
        } else {
            const Key owned(key);
            at = locate(owned);
        }
        return at == kNone ? none : at;
    }
    template <class K>
    size_type checkedPosition(const K& key) const {
        const size_type at = positionOr(key, kNone);
        if (at == kNone) throw std::out_of_range("no JSON member of that name");
        return at;
    }

    // `name` views the key argument (or the key itself) and is read before the key is moved from.
    template <class KeyArg, class... Args>
    std::pair<iterator, bool> emplaceMember(std::string_view name, KeyArg&& key, Args&&... args) {
        uint32_t hash = 0;
        if (_index.empty()) {
            if (const size_type at = scan(name); at != kNone) return {begin() + difference_type(at), false};
        } else {
            hash = hashOf(name);
            if (const size_type at = probe(name, hash); at != kNone) return {begin() + difference_type(at), false};
            if (_members.size() >= kMaxMembers) throw std::length_error("too many JSON members");
            if ((_members.size() + 1) * 2 > _index.size()) grow(_index.size() * 2);
        }
        if (_members.capacity() == 0) _members.reserve(kFirstRoom);
        // emplace_back builds the new member before moving the others, so arguments that refer into
        // this object stay valid.
        _members.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<KeyArg>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        if (!_index.empty()) place(_index, hash, uint32_t(_members.size()));
        else if (_members.size() >= kIndexFrom) buildIndex();
        return {end() - 1, true};
    }

    void buildIndex() {
        Slots index(slotsFor(std::max(_members.size(), _members.capacity())));
        for (size_type i = 0; i < _members.size(); ++i) place(index, hashOf(_members[i].first), uint32_t(i + 1));
        _index.swap(index);
    }
    void grow(size_type slotCount) {
        Slots index(slotCount);
        for (const Slot& slot : _index)
            if (slot.position != 0) place(index, slot.hash, slot.position);
        _index.swap(index);
    }
    // The index once the members at [from, to) are gone and those after them moved up.
    Slots withoutRange(size_type from, size_type to) const {
        Slots index(slotsFor(size() - (to - from)));
        const auto gone = uint32_t(to - from);
        for (const Slot& slot : _index) {
            if (slot.position == 0) continue;
            const size_type at = slot.position - 1;
            if (at >= from && at < to) continue;
            place(index, slot.hash, at >= to ? slot.position - gone : slot.position);
        }
        return index;
    }

    Members _members;
    Slots _index;  // empty while the object is small
};

} // namespace qn::json_detail
