// The stores' file layer (engine_store_vfs.h): every call goes to SQLite's
// default layer, except that a file's sync does nothing and a delete does
// not sync its folder.
#include "outside/engine/engine_store_vfs.h"

#include <sqlite3.h>

namespace {

// Puts a thin layer between SQLite and its default file layer and registers it under its own name.
// An open has the default layer open its file in the memory behind ours, then gives SQLite the
// method table of the same version; from there the file calls find the inner file through real(),
// and the calls on names and the system go through base(). install() must have filled the tables
// and registered the layer before a store can be opened by that name, which engine_store_vfs()
// sees to at its first call. The tables and the registered layer are static, as SQLite keeps
// pointers to them.
constexpr char kName[] = "zr-store";

// Ours carries the default layer as its application data.
sqlite3_vfs* base(sqlite3_vfs* ours) { return static_cast<sqlite3_vfs*>(ours->pAppData); }

// The default layer's file lies right behind ours.
struct a_file {
    // Must stay the first member: SQLite sees the object as a sqlite3_file and reads its pMethods.
    sqlite3_file head;
};
// The +1 steps over one a_file, so the inner file starts at sizeof(a_file) bytes. A field added to
// a_file moves it along, and szOsFile in install() grows by the same amount.
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<a_file*>(f) + 1); }

int f_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int f_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), p, n, at); }
int f_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    return real(f)->pMethods->xWrite(real(f), p, n, at);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
// The writes have reached the operating system by then, which keeps them when the process dies;
// what is given up is their survival of a power loss.
int f_sync(sqlite3_file*, int) { return SQLITE_OK; }
int f_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int f_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int f_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int f_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int f_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int f_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int f_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
// The shared memory calls serve WAL mode. SQLite makes them on a file whose table says version 2
// or more, so the inner pointers exist here.
int f_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int f_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void f_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int f_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
int f_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
    return real(f)->pMethods->xFetch(real(f), at, n, p);
}
int f_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); }

// One table per version of the default file's methods, so SQLite asks ours
// only for what the default one has.
sqlite3_io_methods g_methods[3];

// SQLite closes a file whenever xOpen left pMethods set, even when the open failed. So pMethods
// has to follow the inner file's: set when that one is set, null when it is null, whatever rc
// says.
int v_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    sqlite3_file* inner = real(f);
    const int rc = base(vfs)->xOpen(base(vfs), name, inner, flags, out_flags);
    const sqlite3_io_methods* m = inner->pMethods;
    // Version 3 gets g_methods[2], version 1 gets g_methods[0]; a null table or a version 4 gives
    // null here.
    f->pMethods = m != nullptr && m->iVersion >= 1 && m->iVersion <= 3 ? &g_methods[m->iVersion - 1] : nullptr;
    // A default file with methods of a version not known here is closed
    // again: SQLite would not close it through ours.
    if (m != nullptr && f->pMethods == nullptr) {
        m->xClose(inner);
        return SQLITE_CANTOPEN;
    }
    return rc;
}
// The unnamed argument is SQLite's wish to have the folder synced after the delete; 0 turns it
// down.
int v_delete(sqlite3_vfs* vfs, const char* name, int) { return base(vfs)->xDelete(base(vfs), name, 0); }
int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) { return base(vfs)->xAccess(base(vfs), name, flags, out); }
int v_full(sqlite3_vfs* vfs, const char* name, int n, char* out) { return base(vfs)->xFullPathname(base(vfs), name, n, out); }
void* v_dlopen(sqlite3_vfs* vfs, const char* name) { return base(vfs)->xDlOpen(base(vfs), name); }
void v_dlerror(sqlite3_vfs* vfs, int n, char* out) { base(vfs)->xDlError(base(vfs), n, out); }
void (*v_dlsym(sqlite3_vfs* vfs, void* h, const char* name))(void) { return base(vfs)->xDlSym(base(vfs), h, name); }
void v_dlclose(sqlite3_vfs* vfs, void* h) { base(vfs)->xDlClose(base(vfs), h); }
int v_random(sqlite3_vfs* vfs, int n, char* out) { return base(vfs)->xRandomness(base(vfs), n, out); }
int v_sleep(sqlite3_vfs* vfs, int us) { return base(vfs)->xSleep(base(vfs), us); }
int v_time(sqlite3_vfs* vfs, double* out) { return base(vfs)->xCurrentTime(base(vfs), out); }
int v_error(sqlite3_vfs* vfs, int n, char* out) { return base(vfs)->xGetLastError(base(vfs), n, out); }
int v_time64(sqlite3_vfs* vfs, sqlite3_int64* out) { return base(vfs)->xCurrentTimeInt64(base(vfs), out); }

// Fills the tables first and registers last, since SQLite may open files through the layer as soon
// as it is registered. False leaves nothing registered.
bool install() {
    sqlite3_vfs* dflt = sqlite3_vfs_find(nullptr);
    // v_time64 calls xCurrentTimeInt64 without a check, so a default layer lacking it is refused
    // here.
    if (dflt == nullptr || dflt->iVersion < 2 || dflt->xCurrentTimeInt64 == nullptr) return false;
    for (int v = 1; v <= 3; ++v) {
        sqlite3_io_methods& m = g_methods[v - 1];
        m = sqlite3_io_methods{};
        m.iVersion = v;
        m.xClose = f_close;
        m.xRead = f_read;
        m.xWrite = f_write;
        m.xTruncate = f_truncate;
        m.xSync = f_sync;
        m.xFileSize = f_size;
        m.xLock = f_lock;
        m.xUnlock = f_unlock;
        m.xCheckReservedLock = f_reserved;
        m.xFileControl = f_control;
        m.xSectorSize = f_sector;
        m.xDeviceCharacteristics = f_device;
        // In the version 1 table these stay null from the value initialisation above, as the fetch
        // pair does below version 3.
        if (v >= 2) {
            m.xShmMap = f_shm_map;
            m.xShmLock = f_shm_lock;
            m.xShmBarrier = f_shm_barrier;
            m.xShmUnmap = f_shm_unmap;
        }
        if (v >= 3) {
            m.xFetch = f_fetch;
            m.xUnfetch = f_unfetch;
        }
    }
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    // SQLite allocates this many bytes for a file: ours in front, the default layer's behind it.
    // Too small a number would let the inner open write past the block.
    vfs.szOsFile = static_cast<int>(sizeof(a_file)) + dflt->szOsFile;
    vfs.mxPathname = dflt->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = dflt;
    vfs.xOpen = v_open;
    vfs.xDelete = v_delete;
    vfs.xAccess = v_access;
    vfs.xFullPathname = v_full;
    vfs.xDlOpen = v_dlopen;
    vfs.xDlError = v_dlerror;
    vfs.xDlSym = v_dlsym;
    vfs.xDlClose = v_dlclose;
    vfs.xRandomness = v_random;
    vfs.xSleep = v_sleep;
    vfs.xCurrentTime = v_time;
    vfs.xGetLastError = v_error;
    vfs.xCurrentTimeInt64 = v_time64;
    // The 0 keeps SQLite's default layer the default, so databases opened without our name are not
    // affected.
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
}

}  // namespace

const char* engine_store_vfs() {
    // The static runs install() once, also with several threads at the first call, and keeps a
    // failure: later calls give null without another try.
    static const bool installed = install();
    return installed ? kName : nullptr;
}
