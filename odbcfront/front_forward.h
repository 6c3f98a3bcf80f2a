// The one forwarder every export of the front is made of: trace the entry,
// call the driver's entry point with the arguments unchanged, trace the exit,
// hand back the result. It also holds each export's row in front_exports.h
// against the export's real prototype at compile time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "odbcfront/front_exports.h"
#include "odbcfront/front_loader.h"
#include "odbcfront/front_trace.h"

template <typename T>
constexpr bool front_dependent_false = false;

// The row kind of a C parameter type of unixODBC's 64-bit prototypes.
template <typename T>
consteval FrontArg front_arg_of() {
    using std::is_same_v;
    if constexpr (is_same_v<T, short>) return FrontArg::I16;
    else if constexpr (is_same_v<T, unsigned short>) return FrontArg::U16;
    else if constexpr (is_same_v<T, int>) return FrontArg::I32;
    else if constexpr (is_same_v<T, unsigned int>) return FrontArg::U32;
    else if constexpr (is_same_v<T, long>) return FrontArg::I64;
    else if constexpr (is_same_v<T, unsigned long>) return FrontArg::U64;
    else if constexpr (is_same_v<T, void*>) return FrontArg::Ptr;
    else if constexpr (is_same_v<T, unsigned char*> || is_same_v<T, const char*>) return FrontArg::Text;
    else if constexpr (is_same_v<T, short*>) return FrontArg::PtrI16;
    else if constexpr (is_same_v<T, unsigned short*>) return FrontArg::PtrU16;
    else if constexpr (is_same_v<T, int*>) return FrontArg::PtrI32;
    else if constexpr (is_same_v<T, long*>) return FrontArg::PtrI64;
    else if constexpr (is_same_v<T, unsigned long*>) return FrontArg::PtrU64;
    else if constexpr (is_same_v<T, void**>) return FrontArg::PtrPtr;
    else static_assert(front_dependent_false<T>, "a parameter type the trace does not know");
}

template <FrontEntry E, typename... A>
consteval bool front_row_matches() {
    const FrontExport& ex = front_export(E);
    if (int(sizeof...(A)) != ex.count) return false;
    const FrontArg kinds[] = {front_arg_of<A>()...};
    for (int i = 0; i < ex.count; ++i)
        if (kinds[i] != ex.params[i].arg) return false;
    return true;
}

template <typename T>
inline uintptr_t front_word(T v) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(v);
    else
        return static_cast<uintptr_t>(v);
}

// The traced call, kept out of line so the untraced one needs no frame.
template <FrontEntry E, typename R, R Failure, typename... A>
__attribute__((noinline, cold)) R front_forward_traced(A... args) {
    using Fn = R (*)(A...);
    const Fn fn = reinterpret_cast<Fn>(front_entry_points[int(E)]);
    const uintptr_t words[] = {front_word(args)...};
    front_trace_call(FrontDirection::Entry, E, 0, words);
    const R rc = fn != nullptr ? fn(args...) : Failure;
    // A fetch loop would double the trace; its entry record is enough.
    if constexpr (E != FrontEntry::SQLFetch) front_trace_call(FrontDirection::Exit, E, rc, words);
    return rc;
}

template <FrontEntry E, typename R, R Failure, typename... A>
inline R front_forward(A... args) {
    static_assert(front_row_matches<E, A...>(), "the export's row does not match its prototype");
    if (__builtin_expect(front_trace_level() > 0, 0)) return front_forward_traced<E, R, Failure>(args...);
    using Fn = R (*)(A...);
    const Fn fn = reinterpret_cast<Fn>(front_entry_points[int(E)]);
    return fn != nullptr ? fn(args...) : Failure;
}
