// Backup requests as the server reads them (engine_backup.cpp): item 51 (8
// bytes: value, file number, code, read flag) with the descriptions its code
// wants behind it (one for a file name, two for a block read: the name's,
// then the data's), or item 52 (9 bytes: first argument, second argument,
// code) alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_items.h"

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
