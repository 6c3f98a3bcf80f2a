// The base classes of the object model: objects allocated through the guarded
// allocator, intrusive circular list links, and reference-counted objects.
// Nearly every listed object of the runtime is a c_utils_link; the hash
// dictionary built on these links lives in ut_dict.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include "utils/ut_alloc.h"

class c_utils_base {
public:
    static void* operator new(size_t size) { return ut_alloc(size); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* block) { ut_free(block); }
    static void* operator new[](size_t size) { return ut_alloc(size); }
    static void operator delete[](void* block) { ut_free(block); }
};

// A node of an intrusive circular doubly linked list. A list is a head link and
// its members, joined in a ring through the head; an unlinked link and an
// empty head point to themselves both ways.
class c_utils_link : public c_utils_base {
public:
    c_utils_link* prev;
    c_utils_link* next;

    c_utils_link() : prev(this), next(this) {}
    c_utils_link(const c_utils_link&) = delete;
    c_utils_link& operator=(const c_utils_link&) = delete;
    virtual ~c_utils_link() { unlink(); }

    c_utils_link* unlink() {
        prev->next = next;
        next->prev = prev;
        prev = next = this;
        return this;
    }
    int isLinked() const { return prev != this; }
    // Links this before `at` (on a head: append at the back).
    void linkBefore(c_utils_link* at) {
        prev = at->prev;
        next = at;
        at->prev->next = this;
        at->prev = this;
    }
    // Links this after `at` (on a head: push at the front).
    void linkAfter(c_utils_link* at) {
        next = at->next;
        prev = at;
        at->next->prev = this;
        at->next = this;
    }
};

// Reference-counted base whose objects use the global allocation operators.
// There is no locking: the builds are single-threaded.
class c_utils_refobj_no_base {
public:
    int32_t count = 1;
    c_utils_refobj_no_base() = default;
    // A copy would start with the original's count and be deleted early.
    c_utils_refobj_no_base(const c_utils_refobj_no_base&) = delete;
    c_utils_refobj_no_base& operator=(const c_utils_refobj_no_base&) = delete;
    virtual ~c_utils_refobj_no_base() = default;
    void addRef() { ++count; }
    // Drops one reference; the caller that drops the last deletes the object.
    // Returns the count left.
    int32_t release() {
        int32_t left = --count;
        if (left == 0) delete this;
        return left;
    }
};

// Reference-counted base for objects of the guarded allocator: the deleting
// destructor of every derived class frees through ut_free.
class c_utils_refobj : public c_utils_refobj_no_base, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
};
