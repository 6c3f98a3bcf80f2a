// Run-time libraries in memory, for code that loads its message link or
// encoder through a MsgLibraryAccess: each library is a table of entry points
// by name. `InMemory<kLibraries>::access` finds and opens only the files the
// table names.
#pragma once
#include <cstdio>
#include <cstring>

#include "vostras/remote/msg_system.h"

namespace memory_library {

struct Symbol {
    const char* name;
    void* address;
};

// A file name and its entry points, which end in a null name; a table of
// libraries ends in a null file name.
struct Library {
    const char* file;
    const Symbol* symbols;
};

// The nine entry points of a message link, under the names its loader asks for.
struct LinkSymbols {
    Symbol entries[10];
};
inline LinkSymbols link_symbols(void* init, void* fini, void* query, void* verify, void* supported,
                                          void* send, void* receive, void* content, void* remove) {
    return {{{"MsgFiniLink", fini},
             {"MsgInitLinkV2", init},
             {"MsgQueryValue", query},
             {"MsgVerifySetting", verify},
             {"MsgSupportedSettings", supported},
             {"MsgSend", send},
             {"MsgReceive", receive},
             {"MsgContent", content},
             {"MsgDelete", remove},
             {nullptr, nullptr}}};
}

template <const Library* kLibraries>
struct InMemory {
    static const Library* named(const char* file) {
        for (const Library* l = kLibraries; l->file != nullptr; ++l)
            if (strcmp(l->file, file) == 0) return l;
        return nullptr;
    }
    static size_t find(const char* name, char* path, size_t size) {
        if (named(name) == nullptr) return 0;
        snprintf(path, size, "%s", name);
        return strlen(path);
    }
    static void* open(const char* path) {
        const Library* l = named(path);
        return l != nullptr ? (void*)l->symbols : nullptr;
    }
    static void* symbol(void* library, const char* name) {
        for (const Symbol* s = static_cast<const Symbol*>(library); s->name != nullptr; ++s)
            if (strcmp(s->name, name) == 0) return s->address;
        return nullptr;
    }
    static void close(void*) {}
    static constexpr MsgLibraryAccess access = {find, open, symbol, close};
};

}  // namespace memory_library
