// Fuzz target for the backup tool's names (vostras/backup.h): arbitrary
// server names into the paths of copies, and backup folders into the
// server-side statement. Input: one option byte (bit 0 Shift-JIS, bits 1-7
// the output buffer's size less one, times 40), then the 70 bytes of the
// name's area (read without a NUL of its own), then the folder (up to a
// NUL). A path made is the folder, a '/' where it lacks one, and one name
// without a '/' that is neither "." nor ".."; the area is never read past;
// the folder in the statement reads back as it is by the server's rules.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_file_statements.h"
#include "vostras/backup.h"
#include "vostras/tool_statement_text.h"

namespace backup_names_fuzz {

using tool_fuzz::fail;

namespace {

constexpr size_t kArea = 70;

void check_path(const std::string& folder, const char* area, size_t out_size) {
    auto out = std::make_unique<char[]>(out_size);
    if (!BackupOutputPath(folder.c_str(), area, kArea, out.get(), out_size)) {
        if (out_size != 0 && out[0] != '\0') fail();
        return;
    }
    const std::string path(out.get(), strnlen(out.get(), out_size));
    if (path.size() >= out_size) fail();
    std::string head = folder;
    if (!head.empty() && head.back() != '/') head += '/';
    if (path.compare(0, head.size(), head) != 0) fail();
    const std::string name = path.substr(head.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) fail();
    // The name is the end of the area's text, blanks at its end left out.
    const std::string text(area, strnlen(area, kArea));
    if (text.find(name) == std::string::npos) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(backup_names)(const uint8_t* data, size_t size) {
    if (size < 1 + kArea) return 0;
    tool_fuzz::use_charset(data[0] & 1);
    const size_t out_size = ((data[0] >> 1) + 1) * 40;
    // The area as the SQLCA holds it: exactly 70 bytes, maybe no NUL.
    auto area = std::make_unique<char[]>(kArea);
    memcpy(area.get(), data + 1, kArea);
    const char* rest = reinterpret_cast<const char*>(data + 1 + kArea);
    const std::string folder(rest, strnlen(rest, size - 1 - kArea));
    check_path(folder, area.get(), out_size);
    check_path(folder, area.get(), UT_PATH_SIZE);

    char part[UT_NAME_SIZE];
    if (BackupNamePart(area.get(), kArea, part) && (strchr(part, '/') != nullptr || strcmp(part, "..") == 0)) fail();

    // The folder in the statement, read back by the server's literal rules.
    ToolStatementText statement;
    BuildBackupStatement(&statement, folder.c_str(), DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG, false);
    static const char kHead[] = "BACKUP DATABASE DIRECTORY ";
    const std::string text = statement.get();
    if (text.compare(0, sizeof kHead - 1, kHead) != 0) fail();
    c_engine_buf read;
    size_t at = sizeof kHead - 1;
    if (!engine_read_literal(text.data(), text.size(), &at, &read) || read.size() != folder.size() ||
        (read.size() != 0 && memcmp(read.data(), folder.data(), folder.size()) != 0) ||
        text.compare(at, std::string::npos, " ON EXISTING ERROR ") != 0)
        fail();
    return 0;
}

}  // namespace backup_names_fuzz
