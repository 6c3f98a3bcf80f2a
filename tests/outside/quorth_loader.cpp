// Loader, counting callbacks and iconv references for the stand-in's tests.
#include "tests/outside/quorth_loader.h"

#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace quorth_test {

// Gives the tests a dynamically loaded library, callbacks that keep books on it, and iconv
// conversions to compare its results with. Constructing a Library opens the file and fills its
// function pointers; a test then registers the count_ and sem_ functions, which record into global
// counters and sets of live pointers read through memory() and sems(). Those globals are shared by
// every Library in the process and have no locking, so they are reset before counting starts. The
// iconv functions stand apart from that state: they go through convert_all and use 16-bit units in
// native byte order.
const char* const kEntryNames[23] = {
    "uniconv_HandleGet",       "uniconv_HandleGetU",         "uniconv_HandleFree",
    "uniconv_SetSubstituteChar", "uniconv_SetDBCSSubstituteChar", "uniconv_GetExpansionFactor",
    "uniconv_unistrToS",       "uniconv_unistrFromS",        "uniconv_unistreamToS",
    "uniconv_unistreamFromS",  "unistrcmp",                  "uniconv_CvtCacheClear",
    "unimem_RegisterCallbacks", "unisem_RegisterCallbacks",  "universn_GetLibVersion",
    "i18nuni_RequestSetDefaults", "unisort_HandleGetById",   "unisort_GroupSortkeyConstruct",
    "unisort_HandleFree",      "unisem_Cleanup",             "unictype_UTF16GetProperty",
    "unictfrm_StrToLower",     "unictfrm_StrToUpper",
};

// The result contains a slash, so dlopen takes it as a path and does not search the system's
// library directories.
std::string lib_path(const std::string& file_name) {
    return std::string(ZRV_LIB_DIR) + "/" + file_name;
}

Library::Library(const std::string& file_name) {
    // RTLD_LOCAL keeps the symbols of one build from satisfying another's, since the builds export
    // the same names. RTLD_NOW makes an unresolved function fail here and not at its first call.
    dl = dlopen(lib_path(file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) return;
    auto bind = [&](auto& fn, const char* name) {
        // fn is the member itself, taken by reference, and its own type gives the cast. A name the
        // library lacks leaves the member null while loaded() stays true, so check a pointer
        // before calling it on a build with a missing entry.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(dl, name));
    };
    bind(HandleGet, "uniconv_HandleGet");
    bind(HandleGetU, "uniconv_HandleGetU");
    bind(HandleFree, "uniconv_HandleFree");
    bind(SetSubstituteChar, "uniconv_SetSubstituteChar");
    bind(SetDBCSSubstituteChar, "uniconv_SetDBCSSubstituteChar");
    bind(GetExpansionFactor, "uniconv_GetExpansionFactor");
    bind(unistrToS, "uniconv_unistrToS");
    bind(unistrFromS, "uniconv_unistrFromS");
    bind(unistreamToS, "uniconv_unistreamToS");
    bind(unistreamFromS, "uniconv_unistreamFromS");
    bind(strcmp16, "unistrcmp");
    bind(CvtCacheClear, "uniconv_CvtCacheClear");
    bind(MemRegister, "unimem_RegisterCallbacks");
    bind(SemRegister, "unisem_RegisterCallbacks");
    bind(GetLibVersion, "universn_GetLibVersion");
    bind(RequestSetDefaults, "i18nuni_RequestSetDefaults");
    bind(SortGet, "unisort_HandleGetById");
    bind(SortKey, "unisort_GroupSortkeyConstruct");
    bind(SortFree, "unisort_HandleFree");
    bind(SemCleanup, "unisem_Cleanup");
    bind(GetProperty, "unictype_UTF16GetProperty");
    bind(StrToLower, "unictfrm_StrToLower");
    bind(StrToUpper, "unictfrm_StrToUpper");
}

Library::~Library() {
    // The bound pointers lead into the unloaded code from here on, so handles must be released and
    // copies of the pointers dropped before this.
    if (dl != nullptr) dlclose(dl);
}

void* Library::sym(const char* name) const { return dl ? dlsym(dl, name) : nullptr; }

namespace {
MemoryCounts g_mem;
std::unordered_set<void*>& live_blocks() {
    static std::unordered_set<void*> blocks;
    return blocks;
}
SemCounts g_sem;
std::unordered_set<void*>& live_sems() {
    static std::unordered_set<void*> s;
    return s;
}
}  // namespace

MemoryCounts& memory() { return g_mem; }

// Only forgets the blocks, without freeing them. One the library still holds would count as a
// stray when it comes back, so reset when live is 0. This also sets fail_after back to -1.
void reset_memory() {
    g_mem = MemoryCounts{};
    live_blocks().clear();
}

void* count_alloc(size_t size) {
    // Only successful calls are counted, so once the limit is reached the sum stands still and
    // later calls fail too. With fail_after = 2, two calls succeed and the third finds 2 >= 2.
    if (g_mem.fail_after >= 0 && static_cast<long>(g_mem.allocs + g_mem.reallocs) >= g_mem.fail_after)
        return nullptr;
    void* p = malloc(size);
    if (p == nullptr) return nullptr;
    ++g_mem.allocs;
    live_blocks().insert(p);
    g_mem.live = live_blocks().size();
    return p;
}

void* count_realloc(void* block, size_t size) {
    // An unknown pointer is refused before realloc sees it, as passing it on would be undefined
    // behaviour. A null block is let through and acts as an allocation, though it counts under
    // reallocs.
    if (block != nullptr && live_blocks().count(block) == 0) {
        ++g_mem.strays;
        return nullptr;
    }
    if (g_mem.fail_after >= 0 && static_cast<long>(g_mem.allocs + g_mem.reallocs) >= g_mem.fail_after)
        return nullptr;
    void* p = realloc(block, size);
    // A failed realloc leaves the old block valid, so it stays in the live set.
    if (p == nullptr) return nullptr;
    ++g_mem.reallocs;
    // Erase before insert: realloc may return the same address, and the other order would drop a
    // block that is still live.
    if (block != nullptr) live_blocks().erase(block);
    live_blocks().insert(p);
    g_mem.live = live_blocks().size();
    return p;
}

void count_free(void* block) {
    if (block == nullptr) return;
    // The first free removes the block from the set, so a second free of it lands here as a stray
    // and never reaches free().
    if (live_blocks().erase(block) == 0) {
        ++g_mem.strays;
        return;
    }
    ++g_mem.frees;
    g_mem.live = live_blocks().size();
    free(block);
}

SemCounts& sems() { return g_sem; }

void reset_sems() {
    g_sem = SemCounts{};
    live_sems().clear();
}

// Like the client's single-threaded semaphores: a small block, no locking.
void* sem_create() {
    // Comes before the counter, so a refused creation does not show up in creates.
    if (g_sem.fail_create) return nullptr;
    void* s = malloc(2);
    ++g_sem.creates;
    live_sems().insert(s);
    g_sem.live = live_sems().size();
    return s;
}

int sem_destroy(void* sem) {
    // An unknown pointer gives 0 and is neither counted nor freed; that includes locks made before
    // the last reset_sems().
    if (live_sems().erase(sem) == 0) return 0;
    ++g_sem.destroys;
    g_sem.live = live_sems().size();
    free(sem);
    return 1;
}

int sem_lock(void* sem) {
    // Counts the attempt even when the semaphore is unknown; only the return value tells the two
    // apart. Nothing blocks, so taking it twice succeeds.
    ++g_sem.locks;
    return live_sems().count(sem) ? 1 : 0;
}

int sem_unlock(void* sem) {
    ++g_sem.unlocks;
    return live_sems().count(sem) ? 1 : 0;
}

int sem_trylock(void* sem) { return sem_lock(sem); }

namespace {

// Names the byte order outright because plain "UTF-16" lets iconv write or consume a byte order
// mark, which would add or lose a unit.
const char* native16() {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "UTF-16LE";
#else
    return "UTF-16BE";
#endif
}

// One iconv call over the whole input, with the final flush. Returns the
// errno of a failure (0 for none) and leaves the input position in *used.
int convert_all(iconv_t cd, const char* in, size_t in_len, std::string& out, size_t* used) {
    char* ip = const_cast<char*>(in);
    size_t il = in_len;
    int err = 0;
    for (;;) {
        char buf[4096];
        char* op = buf;
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        // Saved at once, since the append below may allocate and change errno.
        int e = errno;
        out.append(buf, static_cast<size_t>(op - buf));
        // A full buffer is no error: iconv has moved ip and il past what it converted, so the next
        // round goes on from there with an empty buffer.
        if (r == static_cast<size_t>(-1) && e == E2BIG) continue;
        if (r == static_cast<size_t>(-1)) err = e;
        break;
    }
    char buf[64];
    char* op = buf;
    size_t ol = sizeof buf;
    // A null input makes iconv return to its initial state and write the bytes that takes, which
    // stateful charsets need at the end of the text. It runs after a failure too, so the
    // descriptor can be used again.
    iconv(cd, nullptr, nullptr, &op, &ol);
    out.append(buf, static_cast<size_t>(op - buf));
    *used = static_cast<size_t>(ip - in);
    return err;
}

std::u16string to_u16(const std::string& bytes) {
    // Copied with memcpy because the bytes carry no alignment promise for char16_t. The division
    // drops an odd last byte.
    std::u16string s(bytes.size() / 2, u'\0');
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

}  // namespace

std::optional<std::u16string> iconv_to16(const char* charset, const std::string& bytes) {
    iconv_t cd = iconv_open(native16(), charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    size_t used;
    int err = convert_all(cd, bytes.data(), bytes.size(), out, &used);
    iconv_close(cd);
    // Text that ends inside a character is refused as well: iconv reports EINVAL for it.
    if (err != 0) return std::nullopt;
    return to_u16(out);
}

std::optional<std::string> iconv_from16(const char* charset, const std::u16string& text) {
    iconv_t cd = iconv_open(charset, native16());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    size_t used;
    int err = convert_all(cd, reinterpret_cast<const char*>(text.data()), text.size() * 2, out,
                          &used);
    iconv_close(cd);
    if (err != 0) return std::nullopt;
    return out;
}

std::u16string iconv_to16_lenient(const char* charset, const std::string& bytes, bool cut_is_bad,
                                  bool* cut, size_t* replaced) {
    iconv_t cd = iconv_open(native16(), charset);
    std::string out;
    size_t pos = 0;
    *cut = false;
    *replaced = 0;
    while (pos < bytes.size()) {
        size_t used;
        int err = convert_all(cd, bytes.data() + pos, bytes.size() - pos, out, &used);
        // used stops in front of the byte sequence that failed. For UTF-8 "a\xff" "b" the first
        // round yields "a" with used = 1, the code below adds U+FFFD and steps to 2, and the
        // second round converts "b": three units, *replaced = 1.
        pos += used;
        if (err == 0) break;
        // EINVAL means the input ended inside a character. For UTF-8 "a\xc3" the result is "a"
        // with *cut set, or "a" and U+FFFD if cut_is_bad.
        if (err == EINVAL && !cut_is_bad) {
            *cut = true;
            break;
        }
        const char16_t fffd = 0xfffd;
        out.append(reinterpret_cast<const char*>(&fffd), 2);
        ++*replaced;
        // Skips a single byte, not the whole bad sequence, so the following bytes get their own
        // chance to start a character. It also guarantees progress when used is 0.
        ++pos;
    }
    iconv_close(cd);
    return to_u16(out);
}

std::u16string u16(const char16_t* s) { return std::u16string(s); }

}  // namespace quorth_test
