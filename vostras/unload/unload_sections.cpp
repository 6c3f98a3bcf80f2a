// The reload script's sections, the formatting buffer and the assembly.
#include "vostras/unload/unload_sections.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "vostras/temp_file.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_text.h"

namespace {

// Names the same four options WriteHeader sets, with nothing after the equals sign. It goes out as
// inline text, ahead of the options section's own content, so a setting that section writes for
// one of them comes later and stands.
constexpr const char* kOptionsReset =
    "\nSET OPTION Statistics =\ngo\nSET OPTION Date_order =\ngo\nSET OPTION describe_java_format=\ngo\n"
    "SET OPTION PUBLIC.Preserve_source_format=\ngo\n";

// A row's index is its section number and its place in the script. The first flag marks the
// sections of a data-only unload (7 and 8), the second those kept when tables are listed (6, 9 and
// 14). Adding or moving a row therefore shifts the numbers callers pass and the order of the
// script.
constexpr UnloadSectionInfo kSections[kUnloadSectionCount] = {
    {0, 0, nullptr, UNLOAD_MSG_TITLE_USERS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_SYSTEM_SCRIPTS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_DOMAINS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_JAVA},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_MEMBERSHIPS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_REMOTE_SERVERS},
    {0, 1, nullptr, UNLOAD_MSG_TITLE_TABLES},
    {1, 0, nullptr, UNLOAD_MSG_TITLE_STATISTICS},
    {1, 0, nullptr, UNLOAD_MSG_TITLE_DATA},
    {0, 1, nullptr, UNLOAD_MSG_TITLE_INDEXES},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_FUNCTIONS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_VIEWS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_MESSAGES},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_PROCEDURES},
    {0, 1, nullptr, UNLOAD_MSG_TITLE_TRIGGERS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_REPLICATION},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_UNUSED_16},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_UNUSED_17},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_SYNC_PROPERTIES},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_INTEGRATED_LOGINS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_EVENTS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_SERVICES},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_PASSWORDS},
    {0, 0, kOptionsReset, UNLOAD_MSG_TITLE_OPTIONS},
    {0, 0, nullptr, UNLOAD_MSG_TITLE_MESSAGING},
};

// The buffer's capacity at the first format; FormatTextV grows it only for a longer text.
constexpr size_t kFormatStart = 2048;
constexpr size_t kTempNameSize = 4096;
// The first size tried for the copy buffer; AssembleReloadScript halves it when the allocation
// fails.
constexpr size_t kCopySize = 16384;
constexpr size_t kMessageSize = 256;
constexpr int kReloadFileFlags = O_WRONLY | O_CREAT | O_TRUNC;  // 577
constexpr const char* kVersionText = "9.0.2.3648";
constexpr const char* kSeparator = "\n-------------------------------------------------\n";

// Null means ut_try_alloc. AssembleReloadScript gives the buffer back through ut_free, so a hook
// must return memory that ut_free accepts.
UnloadAllocHook g_alloc_hook = nullptr;
UnloadWriteHook g_write_hook = nullptr;
// Counts formatting passes, not calls: a text that makes the buffer grow adds two.
size_t g_format_count = 0;

bool OptionSet(const UnloadContext* context, uint8_t bit) {
    return (context->parms->options & bit) != 0;
}

// The sink WriteHexValue hands to WriteHexEscapedBytes. The result of fwrite can be dropped
// because a failed write leaves the stream's error flag set, and FinishSectionFiles reads that
// flag before closing.
void WriteToSection(const char* bytes, size_t length, void* stream) {
    (void)std::fwrite(bytes, 1, length, static_cast<FILE*>(stream));
}

// The reload file's writes: all bytes or a 5603.
struct ScriptWriter {
    // Borrowed: AssembleReloadScript opens and closes it.
    int fd;
    const char* name;
    ToolMessageCallback error_callback;
    // Stays set after the first failure, so later writes do nothing and the error is reported
    // once.
    bool failed;

    // A short count is a failure just like a negative result; there is no retry here. After a
    // false return the script's content must be taken as incomplete.
    bool write(const void* data, size_t count) {
        if (failed) return false;
        const ssize_t done = g_write_hook != nullptr ? g_write_hook(fd, data, count) : ut_write_all(fd, data, count);
        if (done >= 0 && static_cast<size_t>(done) == count) return true;
        ToolPrintMessage(error_callback, UNLOAD_MSG_SCRIPT_WRITE_ERROR, name);
        failed = true;
        return false;
    }
    bool text(const char* t) { return write(t, std::strlen(t)); }
};

// Returns null on failure without a message, since the caller first tries again with smaller
// sizes.
void* AllocCopyBuffer(size_t size) {
    return g_alloc_hook != nullptr ? g_alloc_hook(size) : ut_try_alloc(size);
}

// A label the header can state on its line: letters, digits and - _ . :
// only, so nothing of it reads as more than the label.
bool StatableCharset(const char* label) {
    // A null or empty label is not stated, and WriteHeader then leaves the whole charset line out.
    if (label == nullptr || label[0] == '\0') return false;
    for (const char* p = label; *p != '\0'; ++p) {
        const char c = *p;
        // The ranges are spelled out, so the answer does not change with the process locale. A
        // space, a line feed or a byte above 127 refuses the label.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':'))
            return false;
    }
    return true;
}

bool WriteHeader(ScriptWriter& out, const UnloadContext* context) {
    UTMsgCatalog* catalog = ToolMessages();
    // Starts empty, so without a message catalogue the header is still written, only with blank
    // wording.
    char line[kMessageSize] = "";
    const char* tool = OptionSet(context, DB_UNLOAD_EXTRACT) ? "fennick" : "drossel";
    if (catalog != nullptr) ut_msg_format_id(catalog, UNLOAD_MSG_SCRIPT_WRITTEN_BY, line, sizeof line, tool);
    char version_word[kMessageSize] = "";
    if (catalog != nullptr) ut_msg_get_text(catalog, TOOL_MSG_VERSION_WORD, version_word, sizeof version_word);
    char version[TOOL_BANNER_SIZE];
    BuildVersionText(kVersionText, version);
    // The script says how it must be read: in the charset it is written
    // in, and under the backslash rule its own texts are written for.
    const bool stated = StatableCharset(context->scriptCharset);
    // The chain stops at the first failed write. The charset line sits inside the opening comment
    // block, and the backslash rule is set before the first statement that holds a literal.
    return out.text("--\n") && out.text(line) && out.text("\n") && out.text("--\n") && out.text("-- (") &&
           out.text(version_word) && out.text(":  ") && out.text(version) && out.text(")\n") &&
           (!stated || (out.text(reload_script::kCharsetLine) && out.text(context->scriptCharset) && out.text("\n"))) &&
           out.text("--\n") && out.text("\n") && out.text(reload_script::kRuleOnStatement) &&
           out.text("SET OPTION Statistics          = 3\ngo\n") &&
           out.text("SET OPTION Date_order          = 'YMD'\ngo\n") &&
           out.text("SET OPTION describe_java_format= 'binary'\ngo\n") &&
           out.text("SET OPTION PUBLIC.Preserve_source_format = 'OFF'\ngo\n") && out.text("\n");
}

// One section's title, inline text, content and commit into the script.
bool CopySection(ScriptWriter& out, const UnloadContext* context, int section, char* buffer, size_t size) {
    const UnloadSection& file = context->sections[section];
    const ToolMessageCallback error_callback = context->parms->error_callback;
    // Opened by name, as the stream that filled the file was closed by FinishSectionFiles. A
    // section that has no file fails here and ends the assembly, so only sections OpenSectionFiles
    // made a file for may be copied.
    const int fd = file.file_name != nullptr ? ut_open(file.file_name, O_RDONLY, 0) : -1;
    if (fd < 0) {
        ToolReportFileError(file.file_name != nullptr ? file.file_name : "", 0, error_callback, ToolMessages());
        return false;
    }
    char title[kMessageSize] = "";
    UTMsgCatalog* catalog = ToolMessages();
    if (catalog != nullptr) ut_msg_get_text(catalog, kSections[section].titleId, title, sizeof title);
    bool ok = out.text(kSeparator) && out.text("--   ") && out.text(title) && out.text(kSeparator) &&
              out.text("\n") && (kSections[section].inlineText == nullptr || out.text(kSections[section].inlineText));
    // A read shorter than the buffer is taken as the end of the file. With 16384 bytes of buffer,
    // a section of 20000 bytes takes two reads, 16384 and 3616; one of exactly 16384 needs a
    // second read that returns 0.
    while (ok) {
        const ssize_t got = ut_read_all(fd, buffer, size);
        if (got < 0) {
            ToolPrintMessage(error_callback, UNLOAD_MSG_SECTION_READ_ERROR, file.file_name);
            ok = false;
            break;
        }
        if (got == 0) break;
        ok = out.write(buffer, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < size) break;
    }
    // The commit follows only a section copied whole. Failures in the loop fall through to here
    // too, so the descriptor is closed on those paths as well.
    ok = ok && out.text("commit work\ngo\n\n");
    (void)ut_close(fd);
    return ok;
}

}  // namespace

// The index is not checked: it must lie from 0 to kUnloadSectionCount - 1.
const UnloadSectionInfo& UnloadSectionTable(int section) {
    return kSections[section];
}

// With a table list, a full unload keeps sections 6, 7, 8, 9 and 14, and one without data keeps 6,
// 9 and 14. Without a list both take all sections, so an unload without data still prints the
// titles of the data sections. The list makes no difference to a data-only unload.
bool UnloadSectionIncluded(const UnloadContext* context, int section) {
    const UnloadSectionInfo& row = kSections[section];
    const bool table_list = OptionSet(context, DB_UNLOAD_TABLES_INCLUDE);
    switch (context->parms->unload_type) {
        case DB_UNLOAD_DATA_ONLY:
            return row.data != 0;
        case DB_UNLOAD_NO_DATA:
            return table_list ? row.tableList != 0 : true;
        case DB_UNLOAD_ALL:
            return table_list ? (row.data != 0 || row.tableList != 0) : true;
        default:
            return true;
    }
}

// The result points into the context's one buffer and holds until the next FormatText or
// FormatTextV on that context. An earlier result must not be passed as an argument, because it
// would be overwritten while it is being read.
const char* FormatTextV(UnloadContext* context, const char* format, va_list args) {
    GrowBuffer& buffer = context->formatBuffer;
    buffer.length = 0;
    if (buffer.capacity == 0) (void)buffer.reserve(kFormatStart);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    ++g_format_count;
    int n = std::vsnprintf(buffer.data, buffer.capacity, format, args);
    // vsnprintf returns the length without the NUL, so equality is already too long: 2048
    // characters in 2048 bytes lose the last one, and the buffer is grown to at least 2049.
    if (n >= 0 && static_cast<size_t>(n) >= buffer.capacity) {
        // Grown once to the size the first pass reported, with room for the NUL.
        (void)buffer.reserve(static_cast<size_t>(n) + 1);
        ++g_format_count;
        n = std::vsnprintf(buffer.data, buffer.capacity, format, again);
    }
    va_end(again);
    // A format error, or a text that still does not fit, gives an empty string rather than a cut
    // one, which could pass for a complete statement.
    if (n < 0 || static_cast<size_t>(n) >= buffer.capacity) {
        buffer.length = 0;
        buffer.data[0] = '\0';
    } else {
        buffer.length = n;
    }
    return buffer.data;
}

const char* FormatText(UnloadContext* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = FormatTextV(context, format, args);
    va_end(args);
    return text;
}

// A section without an open stream swallows the text and returns 0, so writers need not ask
// whether a data-only unload left the section out. Otherwise the result is vfprintf's, negative on
// error.
int WriteSection(UnloadContext* context, int section, const char* format, ...) {
    FILE* stream = context->sections[section].stream;
    if (stream == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stream, format, args);
    va_end(args);
    return n;
}

void WriteSetuser(UnloadContext* context, int section, const char* user) {
    // The name as an identifier: a double quote in it must not end it.
    GrowBuffer line{};
    line.appendText("setuser ");
    AppendSqlIdentifier(&line, user != nullptr ? user : "");
    line.appendText(" \ngo\n");
    // The NUL is needed because the line goes out through "%s". It is passed as an argument, not
    // as the format, so a percent sign in a user's name stays plain text.
    line.terminate();
    (void)WriteSection(context, section, "%s", line.data != nullptr ? line.data : "");
    line.release();
}

// Takes a length and bypasses the printf path, so zero bytes in the value do not end it.
void WriteHexValue(UnloadContext* context, int section, const void* bytes, size_t length, const char* quote) {
    FILE* stream = context->sections[section].stream;
    if (stream == nullptr) return;
    WriteHexEscapedBytes(bytes, length, quote, '\\', 0, WriteToSection, stream);
}

// The leading line feeds put the dashes at the start of a line even when the section's last text
// did not end with one. A null text leaves the frame with nothing in it.
void WriteCommentBlock(UnloadContext* context, int section, const char* text) {
    (void)WriteSection(context, section, "\n\n--\n--");
    // A line break in the text (a user's name in it) would end the comment
    // and make the rest of the name a statement: the text goes escaped, as
    // a literal's body.
    WriteEscapedText(context, section, text != nullptr ? text : "", '\'', '\\');
    (void)WriteSection(context, section, "\n--\n\n");
}

// Null when the section was not opened or is already finished; the stream still belongs to the
// context.
FILE* SectionStream(UnloadContext* context, int section) {
    return context->sections[section].stream;
}

FILE* OpenFile(const char* path, const char* mode) {
    return ut_fopen(path, mode);
}

// On failure the files made so far stay recorded in the context, and CloseSectionFiles is what
// closes and removes them.
int OpenSectionFiles(UnloadContext* context) {
    const ToolMessageCallback error_callback = context->parms->error_callback;
    const bool data_only = context->parms->unload_type == DB_UNLOAD_DATA_ONLY;
    for (int i = 0; i < kUnloadSectionCount; ++i) {
        // Must agree with UnloadSectionIncluded for data-only unloads: a section skipped here but
        // included there would fail in CopySection for want of a file.
        if (data_only && kSections[i].data == 0) continue;
        char name[kTempNameSize] = "";
        // Exclusive and private: sections 0 and 22 hold password hashes.
        const int fd = TempFileCreate(name, sizeof name, nullptr, 0600);
        if (fd < 0) {
            ToolReportFileError(name, 0, error_callback, ToolMessages());
            return 0;
        }
        UnloadSection& section = context->sections[i];
        section.file_name = static_cast<char*>(ut_try_alloc(std::strlen(name) + 1));
        // The name is not recorded yet, so CloseSectionFiles could not find this file; it is
        // closed and removed on the spot.
        if (section.file_name == nullptr) {
            (void)ut_close(fd);
            (void)ut_unlink(name);
            ToolReportAllocFailure(std::strlen(name) + 1, error_callback);
            return 0;
        }
        std::memcpy(section.file_name, name, std::strlen(name) + 1);
        section.stream = fdopen(fd, "wb");
        // No stream owns the descriptor, so it is closed here; the file itself is removed later
        // through the recorded file_name.
        if (section.stream == nullptr) {
            ToolReportFileError(name, 0, error_callback, ToolMessages());
            (void)ut_close(fd);
            return 0;
        }
    }
    return 1;
}

// Goes on after a failure so that all streams get closed, but reports only the first. The file
// names stay, since CopySection reads by them and CloseSectionFiles removes by them.
int FinishSectionFiles(UnloadContext* context) {
    int ok = 1;
    for (UnloadSection& section : context->sections) {
        if (section.stream == nullptr) continue;
        // Writers ignore the results of their writes, so this is where a full disk during the
        // unload comes to light. The flag must be read before fclose, after which the stream may
        // not be touched.
        const bool failed = std::ferror(section.stream) != 0;
        const bool flush_failed = std::fflush(section.stream) != 0;
        const bool close_failed = std::fclose(section.stream) != 0;
        // Keeps CloseSectionFiles from closing the stream a second time.
        section.stream = nullptr;
        if ((failed || flush_failed || close_failed) && ok != 0) {
            ToolPrintMessage(context->parms->error_callback, UNLOAD_MSG_SCRIPT_WRITE_ERROR,
                             section.file_name != nullptr ? section.file_name : "");
            ok = 0;
        }
    }
    return ok;
}

// Works at any stage, after a partial open or after FinishSectionFiles, and may be repeated,
// because the reset at the end leaves nothing to close or free.
void CloseSectionFiles(UnloadContext* context) {
    for (UnloadSection& section : context->sections) {
        if (section.stream != nullptr) (void)std::fclose(section.stream);
        if (section.file_name != nullptr) {
            (void)ut_unlink(section.file_name);
            ut_free(section.file_name);
        }
        section = UnloadSection{};
    }
}

// Looks only, and neither creates nor opens the file. An existing file is not tested for write
// access; the open in AssembleReloadScript finds that out.
int CheckReloadFile(const UnloadContext* context) {
    const UnloadParms* p = context->parms;
    const char* name = p->reload_file_name != nullptr ? p->reload_file_name : "";
    int error = 0;
    if (name[0] == '\0') {
        error = ENOENT;
    } else if (GetPathKind(name) == TOOL_PATH_DIRECTORY) {
        error = EISDIR;
    } else if (ut_access(name, F_OK) != 0) {
        // A new file: its folder must take it.
        char folder[UT_PATH_SIZE];
        if (ut_str_copy(folder, sizeof folder, name, nullptr, nullptr) == 0) {
            error = ENAMETOOLONG;
        } else {
            ut_path_dir_part(folder);
            // Creating a file needs both write and search permission on its folder. An empty
            // folder part means a bare file name, which lands in the current directory.
            if (ut_access(folder[0] != '\0' ? folder : ".", W_OK | X_OK) != 0) error = errno;
        }
    }
    if (error == 0) return 1;
    // Set just before the report, as the calls in between may have changed errno.
    errno = error;
    ToolReportFileError(name, TOOL_FILE_OPEN_WRITE, p->error_callback, ToolMessages());
    return 0;
}

// All return paths go through CloseSectionFiles, so the section files are gone afterwards whatever
// the result, and a second call has nothing to assemble.
int AssembleReloadScript(UnloadContext* context) {
    const UnloadParms* p = context->parms;
    // Must come first: text still in the stdio buffers would be missing when CopySection opens the
    // files by name.
    if (FinishSectionFiles(context) == 0) {
        CloseSectionFiles(context);
        return 0;
    }
    const char* name = p->reload_file_name != nullptr ? p->reload_file_name : "";
    if (ut_access(name, F_OK) == 0) {
        if (!OptionSet(context, DB_UNLOAD_NO_CONFIRM)) {
            const int answer = ToolPrintMessage(p->confirm_callback, UNLOAD_MSG_CONFIRM_REPLACE, name);
            // Only the low 16 bits of the answer count, and zero there means no. A refusal returns
            // 0 without an error message, before the old script is touched.
            if ((answer & 0xFFFF) == 0) {
                CloseSectionFiles(context);
                return 0;
            }
        }
        (void)ut_chmod(name, 0600);
    }
    // The open empties an existing file, so it has to come after the confirmation. The mode
    // applies only to a file created here.
    const int fd = ut_open(name, kReloadFileFlags, 0600);
    if (fd < 0) {
        ToolReportFileError(name, TOOL_FILE_OPEN_WRITE, p->error_callback, ToolMessages());
        CloseSectionFiles(context);
        return 0;
    }
    ScriptWriter out{fd, name, p->error_callback, false};
    bool ok = WriteHeader(out, context);
    size_t size = kCopySize;
    char* buffer = nullptr;
    // Tries 16384, 8192 and so on down to 1 byte; the next halving gives 0 and ends the loop. That
    // is why the failure below is reported for a size of 1.
    while (ok && buffer == nullptr && size > 0) {
        buffer = static_cast<char*>(AllocCopyBuffer(size));
        if (buffer == nullptr) size /= 2;
    }
    if (ok && buffer == nullptr) {
        ToolReportAllocFailure(1, p->error_callback);
        ok = false;
    }
    // Table order is script order, and the first section that fails ends the copying.
    for (int i = 0; ok && i < kUnloadSectionCount; ++i) {
        if (UnloadSectionIncluded(context, i)) ok = CopySection(out, context, i, buffer, size);
    }
    CloseSectionFiles(context);
    if (buffer != nullptr) ut_free(buffer);
    // A close can report a write error that came late, so it decides the result too. After an
    // earlier failure it adds no second message.
    if (ut_close(fd) != 0 && ok) {
        ToolPrintMessage(p->error_callback, UNLOAD_MSG_SCRIPT_WRITE_ERROR, name);
        ok = false;
    }
    return ok ? 1 : 0;
}

// The hooks hold for the whole process until set again; null brings back the default for that
// call.
void UnloadSetAssemblyHooks(UnloadAllocHook alloc, UnloadWriteHook write) {
    g_alloc_hook = alloc;
    g_write_hook = write;
}

// Returns the count as it stood before any reset.
size_t UnloadFormatCount(bool reset) {
    const size_t count = g_format_count;
    if (reset) g_format_count = 0;
    return count;
}
