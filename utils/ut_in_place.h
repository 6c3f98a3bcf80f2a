// Process-wide objects that live in static storage and are never destroyed
// by the C++ runtime. A static with a destructor is torn down by exit()'s
// handlers before the loader runs the libraries' destructors, so the unload
// work (ending environments, releasing the Unicode library, closing TLS
// sessions) would meet objects already destroyed. An UTInPlace has no
// destructor: whoever owns the object ends it explicitly (reset), or the
// object stays as it was until the process is gone.
#pragma once
#include <new>
#include <utility>

template <typename T>
class UTInPlace {
public:
    UTInPlace() = default;
    // Built at once: as a function-local static, the first call builds it
    // (under the runtime's initialisation guard) and nothing tears it down.
    template <typename... A>
    explicit UTInPlace(std::in_place_t, A&&... args) {
        emplace(std::forward<A>(args)...);
    }
    UTInPlace(const UTInPlace&) = delete;
    UTInPlace& operator=(const UTInPlace&) = delete;

    template <typename... A>
    void emplace(A&&... args) {
        reset();
        object_ = new (storage_) T(std::forward<A>(args)...);
    }
    void reset() {
        if (object_ != nullptr) object_->~T();
        object_ = nullptr;
    }
    explicit operator bool() const { return object_ != nullptr; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
    T* object_ = nullptr;
};
