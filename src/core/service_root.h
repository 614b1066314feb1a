#pragma once
// Process-wide access to the objects the composition root built, for the names the product reaches
// through a static instance. Only the root binds them, for as long as it lives; reaching one that
// is not bound fails loudly rather than building a second, unconnected copy.
#include <stdexcept>

namespace qn {

class MissingServiceRoot : public std::logic_error {
public:
    explicit MissingServiceRoot(const char* name);
};

// Prints an error line naming the service, then throws MissingServiceRoot.
[[noreturn]] void failWithoutServiceRoot(const char* name);
// Prints an error line and throws: two roots at once would split the process's state.
[[noreturn]] void failOnSecondServiceBinding(const char* name);

template <typename T>
class RootBinding;

template <typename T>
class RootInstance {
public:
    static T& get(const char* name) {
        if (!_object) failWithoutServiceRoot(name);
        return *_object;
    }
    // Null when no root is bound (for reporters that degrade to the console).
    static T* find() { return _object; }

private:
    friend class RootBinding<T>;
    static inline T* _object = nullptr;
};

template <typename T>
class RootBinding {
public:
    RootBinding(T& object, const char* name) {
        if (RootInstance<T>::_object) failOnSecondServiceBinding(name);
        RootInstance<T>::_object = &object;
    }
    ~RootBinding() { RootInstance<T>::_object = nullptr; }
    RootBinding(const RootBinding&) = delete;
    RootBinding& operator=(const RootBinding&) = delete;
};

} // namespace qn
