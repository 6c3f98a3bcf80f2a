// Language resource files: where a language's file is found and what it is
// called, the resource-file objects that the message catalogue (ut_msg.h)
// searches, and the reader underneath them. The reader takes the system's own
// layout in its four versions and the 16- and 32-bit compiled .RES layouts,
// keeps the directory of an open file in memory, and reads one string of a
// string-table resource at a time straight from the file.
//
// A file on disk can be damaged: every field is read with its exact size and
// checked before use, a directory that cannot be read whole leaves the file
// closed, and a string that runs past its resource or the file is missing
// (an empty text), never a read beyond what the file holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "utils/ut_base.h"
#include "utils/ut_language.h"
#include "utils/ut_message_ids.h"

// Message id n is string n % 16 of the string-table resource named n / 16 + 1.
constexpr uint16_t UT_RES_TYPE_STRING = 6;
constexpr uint16_t UT_RES_TYPE_NAME_TABLE = 15;  // never entered from .RES files
constexpr int32_t UT_RES_MAX_MESSAGE_ID = 65534 * 16 + 15;  // name number 65535
constexpr size_t UT_RES_NAME_SIZE = 64;     // a resource file name and its NUL
constexpr size_t UT_RES_STRING_MAX = 255;   // a length byte says how long

// Codes of a failed directory read, with where it failed (ut_res_dir).
enum ut_res_code : int32_t {
    UT_RES_OK = 0,
    UT_RES_BAD_ID = 1,          // a name longer than 65535 characters
    UT_RES_DUPLICATE = 2,       // (type, name, language) already listed
    UT_RES_BAD_MAGIC = 3,
    UT_RES_BAD_VERSION = 4,     // native layout above version 3
    UT_RES_OPEN_FAILED = 5,
    UT_RES_CLOSE_FAILED = 6,
    UT_RES_READ_FAILED = 8,
    UT_RES_SEEK_FAILED = 9,
    UT_RES_NO_MEMORY = 13,
    UT_RES_ENDED_EARLY = 14,    // a field or entry runs past the end of the file
    UT_RES_BAD_LAYOUT = 15,     // more resources than 16-bit counts allow, an
                                // offset beyond 32 bits, a trailer that does
                                // not move backwards
};

// Every file operation of the reader goes through this table; tests replace
// it to fail a chosen call. Nodes come from alloc/free (the guarded
// allocator's non-fatal form by default).
struct ut_res_io {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*write)(int fd, const void* data, size_t n);
    ssize_t (*read)(int fd, void* buffer, size_t n);
    int64_t (*seek)(int fd, int64_t offset, int whence);
    int64_t (*tell)(int fd);
    void* (*alloc)(size_t size);
    void (*free)(void* block);
};
const ut_res_io* ut_res_get_io();
void ut_res_set_io(const ut_res_io* io);  // NULL restores the default table

// A resource type or name: a number, or a name of name_len characters (not
// NUL-terminated) stored with its node.
struct ut_res_id {
    uint8_t is_name;
    uint16_t number;
    uint16_t name_len;
    const char* name;
};
// Numbers equal numbers of the same value; names equal names of the same
// length whose characters agree after ASCII upper-casing; never across kinds.
int ut_res_id_equal(const ut_res_id* a, const ut_res_id* b);

struct ut_res_lang {
    ut_res_lang* next;
    ut_res_lang* prev;
    uint32_t reserved;
    uint16_t language;
    uint8_t sublanguage;
    uint16_t memory_flags;
    uint32_t data_offset;  // absolute in the file
    uint32_t data_length;
    uint32_t file_id;
};

struct ut_res_name {
    ut_res_name* next;
    ut_res_name* prev;
    ut_res_lang* first_lang;
    ut_res_lang* last_lang;
    uint16_t lang_count;
    ut_res_id id;
};

struct ut_res_type {
    ut_res_type* next;
    ut_res_type* prev;
    ut_res_name* first_name;
    ut_res_name* last_name;
    uint16_t name_count;
    ut_res_id id;
};

struct ut_res_dir {
    uint16_t resource_count;   // from the header (native) or as entered (.RES)
    uint16_t type_count;
    ut_res_type* first_type;
    ut_res_type* last_type;
    uint16_t target_system;    // 1 native v0 and 16-bit .RES, 2 32-bit .RES
    // Bounds the nodes of a damaged file: no 16-bit count can list more.
    uint32_t names_read;
    uint32_t langs_read;
    // The first failure of the last read: its code and file offset.
    int32_t fault;
    uint64_t fault_offset;
};

struct ut_res_language_key {
    uint16_t language;
    uint8_t sublanguage;
};

// The open descriptor and the path it is opened from. The path is the
// caller's and is only looked at during the open.
struct ut_res_file_rec {
    int fd;
    const char* path;
};

// Opens the path read-only and close-on-exec; the descriptor or -1.
int ut_res_open_file(ut_res_file_rec* file);
void ut_res_close_file(ut_res_dir* dir, ut_res_file_rec* file);
// 0 with a new directory in *out; the read's code on failure (nothing in
// *out); -1 when the directory record cannot be allocated.
[[nodiscard]] int ut_res_dir_open(ut_res_dir** out, ut_res_file_rec* file);
// Frees the directory's old contents and reads the file's. 0 on success.
[[nodiscard]] int ut_res_read_dir(int fd, ut_res_dir* dir, int* duplicate);
void ut_res_dir_free(ut_res_dir* dir);

struct ut_res_found {
    ut_res_name* name;
    ut_res_type* type;
    ut_res_lang* lang;
};
// The nodes of (type, name, language); all NULL when type or name is missing,
// lang NULL when no language entry matches; a NULL language takes the first.
ut_res_found ut_res_find(const ut_res_id* type, const ut_res_id* name, const ut_res_dir* dir,
                         const ut_res_language_key* language);
// 0 when entered; 1 for a duplicate (reported through *duplicate when given)
// or when memory or the 16-bit counts are exhausted.
[[nodiscard]] int ut_res_dir_add(const ut_res_id* type, const ut_res_id* name, uint16_t memory_flags,
                                 uint32_t offset, uint32_t length, ut_res_dir* dir,
                                 const ut_res_language_key* language, ut_res_found* duplicate,
                                 uint32_t file_id);

// Message id's text into buffer (at most size - 1 bytes and a NUL): 0, or -1
// when the string is missing, cut off or unreadable (the buffer then holds
// an empty text when size is nonzero).
[[nodiscard]] int ut_res_get_string(const ut_res_dir* dir, const ut_res_file_rec* file, int32_t id,
                                    char* buffer, size_t size);
[[nodiscard]] int ut_res_read_string(const ut_res_lang* lang, const ut_res_file_rec* file, int32_t id,
                                     char* buffer, size_t size);

// Resources appended behind other content, found from the end of the file
// through a chain of 16-byte trailer records. 0 with the block's start in
// ut_res_appended_start; 1 when there is none.
extern uint64_t ut_res_appended_start;
int ut_res_find_appended(const ut_res_file_rec* file);

// A process-wide directory, read from a descriptor.
extern ut_res_dir* ut_res_global_dir;
void ut_res_global_reset();
[[nodiscard]] int ut_res_global_read(int fd);
[[nodiscard]] int ut_res_global_get_string(const ut_res_file_rec* file, int32_t id, char* buffer, size_t size);
void ut_res_global_close(int fd);

// "wexlg" (or "weslg" with second_stem), the language code, "_zenda" with
// product, "9", "_" and the client charset label for "ja", "zh" and "de",
// ".res". An empty text when it does not fit. Returns the buffer.
char* ut_res_file_name(char* buffer, size_t size, const char* code, int second_stem, int product);

// A resource file as the message catalogue sees it.
class UTResFile : public c_utils_base {
public:
    UTResFile() = default;
    virtual ~UTResFile() = default;
    UTResFile(const UTResFile&) = delete;
    UTResFile& operator=(const UTResFile&) = delete;

    // The open flag.
    virtual int open(const char* path) = 0;
    virtual void close() = 0;
    // Nonzero when the file offers 16-bit texts.
    virtual int hasWideText() { return 0; }
    // The text's length (0 when missing), at most size - 1 bytes and a NUL.
    virtual size_t getString(int32_t id, char* buffer, size_t size) = 0;
    // The same in 16-bit units.
    virtual size_t getWideString(int32_t id, uint16_t* buffer, size_t size) = 0;
    virtual char* makeFileName(char* buffer, size_t size, const char* code, int second_stem, int product) = 0;

    // By language name, alternative name or two-letter code.
    int openLanguage(const char* name, int second_stem, int product);
    // 1 when the row's file was found and opened (the row is recorded).
    int openLanguageRow(const ut_language_entry* row, int second_stem, int product);
    // 1 with the path of the file for the code (found with the product-file
    // search and fitting the buffer), else 0.
    int locate(char* path, size_t size, const char* code, int second_stem, int product);
    // The number at the start of message 5000, 0 when it is missing.
    int32_t versionNumber();

    int isOpen() const { return open_; }
    int32_t textCharset() const { return text_charset_; }
    const ut_language_entry* languageRow() const { return language_; }

protected:
    int32_t open_ = 0;
    int32_t text_charset_ = 0;  // charset-table index of the texts, from message 8643
    const ut_language_entry* language_ = nullptr;
};

class UTZresResFile : public UTResFile {
public:
    UTZresResFile();
    ~UTZresResFile() override;

    int open(const char* path) override;
    void close() override;
    size_t getString(int32_t id, char* buffer, size_t size) override;
    size_t getWideString(int32_t id, uint16_t* buffer, size_t size) override;
    char* makeFileName(char* buffer, size_t size, const char* code, int second_stem, int product) override;

    const ut_res_dir* directory() const { return dir_; }
    const ut_res_file_rec* fileRecord() const { return &file_; }
    // Why the last open failed: the directory read's code (UT_RES_OPEN_FAILED
    // when the file could not be opened) and the file offset where it failed.
    int32_t lastFault() const { return fault_; }
    uint64_t lastFaultOffset() const { return fault_offset_; }

private:
    ut_res_file_rec file_{-1, nullptr};
    ut_res_dir* dir_ = nullptr;
    int32_t fault_ = 0;
    uint64_t fault_offset_ = 0;
};
