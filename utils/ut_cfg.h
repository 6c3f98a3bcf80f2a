// Configuration kept in ini files: bracketed section names followed by
// key=value lines. c_cfg is the abstract store; c_cfg_inifile_base reads a
// file into sections, hands out independent section copies, and writes the
// whole file back under a lock that it holds from openForUpdate to close.
// The data-source file (ut_odbcini.h), the server address cache and the
// directory settings are kept this way. Hidden files (ut_hide.h) and
// word-scrambled text (ut_scramble.h) are read transparently.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "utils/ut_base.h"

struct a_file_info;

// One key=value line; both texts owned.
class c_cfg_entry : public c_utils_link {
public:
    char* key;
    char* value;
    c_cfg_entry(const char* key, const char* value);
    ~c_cfg_entry() override;
};

// A caller's copy of one section. Entries hang on `entries` with the first
// line of the file at the back: walk from entries.prev along prev.
class c_cfg_section : public c_utils_base {
public:
    c_utils_link entries;
    char* name;

    explicit c_cfg_section(const char* name);
    ~c_cfg_section();
    c_cfg_section(const c_cfg_section&) = delete;
    c_cfg_section& operator=(const c_cfg_section&) = delete;

    const char* getName() const { return name; }
    void setName(const char* new_name);
    // Keys compare ignoring case; the first match in file order wins.
    c_cfg_entry* findEntry(const char* key) const;
    const char* getValue(const char* key) const;
    // Replaces an existing key's value, else adds the key at the end.
    void setValue(const char* key, const char* value);
    // 1 when an entry was removed.
    int removeKey(const char* key);
    c_cfg_section* copy() const;
    // Bytes the section takes in written text, its empty line included.
    size_t textSize() const;
    // Every key NUL-terminated, then a final NUL; free with ut_free.
    char* keyList() const;

    // File-order walk: NULL after the last entry.
    c_cfg_entry* firstEntry() const;
    c_cfg_entry* nextEntry(const c_cfg_entry* entry) const;
};

// One section name in the list listSections hands out.
class c_cfg_name : public c_utils_link {
public:
    char* name;
    explicit c_cfg_name(const char* text);
    ~c_cfg_name() override;
};
// Frees a list from listSections, head included. NULL is ignored.
void ut_cfg_free_name_list(c_utils_link* head);

class c_cfg : public c_utils_base {
public:
    c_cfg() = default;
    c_cfg(const c_cfg&) = delete;
    c_cfg& operator=(const c_cfg&) = delete;
    virtual ~c_cfg() = default;
    [[nodiscard]] virtual int openForUpdate() = 0;
    [[nodiscard]] virtual int openForRead() = 0;
    // A new copy (delete it), or NULL.
    virtual c_cfg_section* getSection(const char* name) = 0;
    [[nodiscard]] virtual int writeSection(const c_cfg_section* section) = 0;
    // A new head of c_cfg_name in file order from the back (free with
    // ut_cfg_free_name_list), or NULL.
    virtual c_utils_link* listSections() = 0;
    virtual int deleteSection(const char* name) = 0;
    virtual void close() = 0;
    virtual const char* fileName() const = 0;
};

// The open file. Offsets and sizes are 64-bit.
class c_cfg_fileops {
public:
    int fd = -1;
    int flags = 0;
    int64_t size = 0;
    int resized = 0;  // shiftTail moved the end: close cuts the file to size

    // Records the flags and the file's size; the offset is left at 0.
    int open(const char* path, int open_flags, mode_t mode);
    void close();
    int64_t seek(int64_t offset, int whence);
    int64_t tell();
    ssize_t read(void* buffer, size_t n);
    // 1 when all of it was written.
    int write(const void* buffer, size_t n);
    int stat(a_file_info* info);
    int truncate(int64_t length);
    // Seek to 0 and cut to length, only when open for writing.
    int truncateTo(int64_t length);
    int lock(int command, int64_t length);
    int isWritable() const;
    // The whole file in a new block with a NUL behind it (length through
    // `length`), or NULL when it cannot be read whole in 5 attempts or is
    // larger than the ini reader accepts.
    char* readAll(size_t* length);
    // Moves n bytes (at most one 1024-byte block) from `from` to `to`.
    int moveBlock(int64_t to, int64_t from, size_t n);
    // Moves everything from `from` to the end so that it starts at `to`
    // (the regions may overlap); size changes by to - from, the result.
    int64_t shiftTail(int64_t to, int64_t from);

    // In-place line helpers. The name between the brackets (inner blanks
    // kept) or NULL; 1 for a line with a non-empty key before "=".
    static char* parseSectionHeader(char* line);
    static int splitKeyValue(char* line, char** key, char** value);
    static char* trim(char* text);
};

// What tells one version of the file from the next: nanosecond modification
// time with the size and identity of the file, so that two writes within one
// second are still told apart.
struct ut_cfg_stamp {
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    int64_t size = -1;
    uint64_t inode = 0;
    uint64_t device = 0;
    bool operator==(const ut_cfg_stamp&) const = default;
};

class c_cfg_inifile_base : public c_cfg, public c_cfg_fileops {
public:
    // With `search`, a name that does not open as given is looked up as a
    // product file, else placed where the user's configuration goes.
    c_cfg_inifile_base(const char* file, int section_limit, int search, int scrambled);
    ~c_cfg_inifile_base() override;

    // Opens read-write (created 0660 when missing), waits for the lock on the
    // whole file, then parses: a waiting updater never keeps a parse older
    // than the update it waited for.
    [[nodiscard]] int openForUpdate() override;
    [[nodiscard]] int openForRead() override;
    [[nodiscard]] int openForUpdateExisting();
    c_cfg_section* getSection(const char* name) override;
    [[nodiscard]] int writeSection(const c_cfg_section* section) override;
    c_utils_link* listSections() override;
    int deleteSection(const char* name) override;
    void close() override;
    const char* fileName() const override { return path; }

    // Hooks around every public operation; empty in single-threaded builds.
    virtual void lock() {}
    virtual void unlock() {}
    using c_cfg_fileops::lock;

    int sectionCount() const { return section_count; }
    // 1 when the file could not be understood (unreadable, too large, or a
    // hidden file that does not check out): it reads as empty, and writes
    // through this object are refused so that they cannot wipe it.
    int isDamaged() const { return damaged; }

protected:
    char* path = nullptr;
    c_utils_link sections;  // c_cfg_section_node, file order from the front
    ut_cfg_stamp stamp;
    int loaded = 0;
    int section_limit = 0;
    int section_count = 0;
    int scrambled = 0;
    int damaged = 0;

private:
    int open_update(int create);
    void drop_sections();
    void parse_file();
    void parse_text(char* text, size_t length);
    int refresh();
    int current_stamp(ut_cfg_stamp* now);
    void add_section(c_cfg_section* section, int at_front);
    int remove_sections(const char* name);
    c_cfg_section* find_section(const char* name) const;
    [[nodiscard]] int write_file();
};

class c_cfg_inifile : public c_cfg_inifile_base {
public:
    using c_cfg_inifile_base::c_cfg_inifile_base;
};

// The default Driver value that writeSection adds: from QERNA9, else QERNA.
// Into buffer (UT_PATH_SIZE bytes).
void ut_cfg_default_driver(char* buffer, size_t size);
