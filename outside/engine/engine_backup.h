// Backup requests as the server reads them (engine_backup.cpp): item 51 (8
// bytes: value, file number, code, read flag) with the descriptions its code
// wants behind it (one for a file name, two for a block read: the name's,
// then the data's), or item 52 (9 bytes: first argument, second argument,
// code) alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_items.h"

constexpr size_t kEngineBackupPathMax = 4096;
// Further database files the backup requests serve as numbers 1 to 12.
constexpr size_t kEngineBackupFurtherFiles = 12;

// What the backup requests serve and how they misbehave ("-zr-backup-*",
// README.md "Backups").
struct a_engine_backup_config {
    char log[kEngineBackupPathMax] = {};  // "-zr-backup-log": file 0xFFFE instead of the database's log
    uint32_t block = 0;                   // "-zr-backup-block"; 0: the first database's page size
    // "-zr-backup-file" (repeatable): files 1, 2, ...; "-zr-backup-other":
    // the file numbered -1 (0xFFFF).
    char further[kEngineBackupFurtherFiles][kEngineBackupPathMax] = {};
    size_t further_count = 0;
    char other[kEngineBackupPathMax] = {};
    // "-zr-backup-fault" (repeatable).
    uint32_t log_waits = 0;        // log-wait=<n>: a log read (6) at the end answers -242 n times first
    uint32_t image_repeats = 0;    // image-repeat=<n>: the first n image reads answer 110
    int64_t image_changed = -1;    // image-changed=<block>: that image read answers -244, once
    bool code_set = false;         // code=<file>:<block>:<code>: that read answers the code
    uint16_t code_file = 0;
    uint32_t code_block = 0;
    int32_t code = 0;
    bool close_set = false;        // close=<file>:<block>: that read closes the connection
    uint16_t close_file = 0;
    uint32_t close_block = 0;
};

// A backup switch: 0 not one of them, 2 taken with its value, -1 a bad
// value (message in error).
int engine_backup_option(const char* arg, const char* value, a_engine_backup_config* cfg, char* error,
                         size_t error_size);

enum : uint8_t {
    kOpBackup = 51,
    kOpBackupControl = 52,
};
constexpr size_t kBackupItemSize = 8;
constexpr size_t kControlItemSize = 9;

// What one backup code asks of the server.
enum class e_engine_backup_step {
    unknown,
    start,
    info,
    name,
    read_database,
    read_log,
    read_header,
    read_image,
    nothing_to_read,
    logged,
};

struct a_engine_backup_cmd {
    bool control = false;
    uint32_t value = 0;   // item 52: the first argument
    uint16_t file = 0;
    uint32_t second = 0;  // item 52
    uint8_t code = 0;
    uint8_t flag = 0;
    e_engine_backup_step step = e_engine_backup_step::unknown;
    uint8_t desc[2] = {};  // the description tags (name, data)
};

// Decodes a backup request (after its queued items); false with the reason
// in `why` for a message that is none or is laid out wrongly.
bool engine_backup_decode(const c_engine_message& message, a_engine_backup_cmd* cmd, char* why, size_t why_size);
