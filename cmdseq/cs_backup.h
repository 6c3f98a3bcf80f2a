// Backup and file-transfer requests: a client-side backup reads a running
// database's files over the connection, one request per step (start, file
// names and information, block reads, file and backup commands, control).
// Each request carries one backup item as its first item: item 51 (8 bytes:
// value, file number, code, read flag) for the steps that name a file or
// read data, item 52 (9 bytes: two arguments and the code) for control.
// The server gives the codes their meaning; the client packs them, sends
// them and reads back the values. The request steps are cs_request.h; the
// values read ahead of the reply header are cs_values.h.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_cmdseq_status;
struct a_cmdseq_bind_entry;
class a_cmdseq_conn;

constexpr size_t CS_BACKUP_ITEM_SIZE = 8;
constexpr size_t CS_BACKUP_CONTROL_ITEM_SIZE = 9;

// The operation a backup code goes through; none for a code outside every
// row (nothing is sent for it).
enum class e_cs_backup_op {
    none,
    start,         // 1, 51
    file_info,     // 100
    command,       // 5, 54, 103
    file_name,     // 2
    file_command,  // 4
    read,          // 3, 6, 52, 53, 101, 104, 105
    control,       // 102, 112, 113, 114
};
e_cs_backup_op i_cs_BackupOperationOf(int32_t code);

// The values of a file-information reply. The 64-bit outputs 1 to 5 come
// from numbered values 12, 13, 22, 14 and 20, the 32-bit outputs 6 to 8 from
// 7, 11 and 9.
struct a_cs_backup_info {
    uint64_t big[5];
    uint32_t small[3];
};

// Each takes the connection and the request's status block and returns a
// request status (cs_request.h). Out values keep what was stored before a
// failure.

// Numbered value 7 into *result.
[[nodiscard]] int i_cs_BackupStart(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint32_t* result);
// The numbered values one at a time, 64-bit ones accepted. Outputs 3 and 5
// are all ones before the reply is read, so they stay so when the server
// leaves them out; the other outputs keep what they held.
[[nodiscard]] int i_cs_BackupFileInfo(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code,
                                      a_cs_backup_info* info);
[[nodiscard]] int i_cs_BackupCommand(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code);
// The file name arrives as a value ahead of the reply header, into the
// receiving variable (NULL: read and dropped); numbered values 8 and 10.
[[nodiscard]] int i_cs_BackupFileName(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint16_t file,
                                      a_cmdseq_bind_entry* receiver, uint32_t* value8, uint32_t* value10);
[[nodiscard]] int i_cs_BackupFileCommand(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code,
                                         uint16_t file);
// Two values ahead of the reply header: the name variable's, then the data
// variable's. *more is 0 at the start and 1 when numbered value 7 is above 0.
[[nodiscard]] int i_cs_BackupRead(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint16_t file,
                                  uint32_t value, uint8_t flag, a_cmdseq_bind_entry* data,
                                  a_cmdseq_bind_entry* name, int32_t* more);
[[nodiscard]] int i_cs_BackupControl(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint32_t first,
                                     uint32_t second);
