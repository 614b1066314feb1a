#pragma once
// The small typed registry of objects found at run time (the locale controller, the update
// service, ...). Objects are owned by the registry; permanent ones survive reset().
#include <QDebug>
#include <any>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace qn {

class ServiceLocator {
public:
    static ServiceLocator& instance();

    template <typename T>
    T& put(std::shared_ptr<T> object, bool permanent = false) {
        auto& e = _entries[std::type_index(typeid(T))];
        e.object = object;
        e.permanent = permanent;
        return *object;
    }
    template <typename T>
    T* find() const {
        auto it = _entries.find(std::type_index(typeid(T)));
        if (it == _entries.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second.object).get();
    }
    template <typename T>
    bool isRegistered() const { return find<T>() != nullptr; }
    template <typename T>
    void remove() { _entries.erase(std::type_index(typeid(T))); }
    // Drops every non-permanent object.
    void reset();
    void clearAll() { _entries.clear(); }

private:
    struct Entry {
        std::any object;
        bool permanent = false;
    };
    std::unordered_map<std::type_index, Entry> _entries;
};

} // namespace qn
