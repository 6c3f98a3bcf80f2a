// What the collation fuzz targets share: one pair of temporary files for a
// whole run (removed at exit), a definition file parsed into a fresh data
// block, and an order value written out as a whole definition file with
// the writers, under the error trap as the collation tool writes one.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/tool_fuzz.h"
#include "vostra9.h"
#include "vostras/collation_file.h"
#include "vostras/error_trap.h"

namespace collation_fuzz {

inline std::string temp_path(const char* stem) {
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) tool_fuzz::fail();
    close(fd);
    return path;
}

struct Files {
    std::string input = temp_path("collation_in_");
    std::string output = temp_path("collation_out_");
    ~Files() {
        unlink(input.c_str());
        unlink(output.c_str());
    }
};

inline Files& files() {
    static Files f;
    return f;
}

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) tool_fuzz::fail();
    if (size > 0 && fwrite(data, 1, size, f) != size) tool_fuzz::fail();
    if (fclose(f) != 0) tool_fuzz::fail();
}

// The block starts as 0x5A bytes, so that what the parser leaves alone shows.
inline int parse(const std::string& path, uint8_t flags, std::vector<uint8_t>& block, bool label_only = false) {
    block.assign(DB_COLLATION_BLOCK_SIZE, 0x5A);
    const DBCollationParseParms parms{VOSTRAS_INTERFACE_VERSION, path.c_str(), block.data(), nullptr, nullptr, flags};
    return label_only ? DBParseCollationLabel(&parms) : DBParseCollation(&parms);
}

struct DefinitionJob {
    const char* path;
    const char* label;
    const char* name;
    const CollationMapping* mapping;
    const uint8_t* order;  // 1280 bytes
    unsigned flags;        // of WriteSortOrder
    FILE* file;
};

inline void write_definition_trapped(void* argument) {
    const DefinitionJob& job = *static_cast<DefinitionJob*>(argument);
    const CollationOutput out{job.file, job.path, nullptr};
    if (!WriteCollationHeader(out, job.label, job.name, job.mapping) || !WriteSortOrder(out, job.order, job.flags) ||
        !WriteEncodings(out, job.order + COLLATION_CLASSES_OFFSET) ||
        !WriteProperties(out, job.order + COLLATION_CLASSES_OFFSET)) {
        tool_fuzz::fail();
    }
}

// The whole file of the order value at the path; a failed write fails the
// run.
inline void write_definition(const char* path, const char* label, const char* name,
                             const CollationMapping* mapping, const uint8_t* order, unsigned flags) {
    DefinitionJob job{path, label, name, mapping, order, flags, fopen(path, "wb")};
    if (job.file == nullptr) tool_fuzz::fail();
    const int status = RunUnderErrorTrap(write_definition_trapped, &job);
    if (fclose(job.file) != 0 || status != 0) tool_fuzz::fail();
}

}  // namespace collation_fuzz
