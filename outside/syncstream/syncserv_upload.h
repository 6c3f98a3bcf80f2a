// syncserv's reader of an upload: the whole first message of a connection,
// decoded on the server's side from the byte layout (header, publication
// lists, table schema, rows, trailer) into one text line per field, row
// and trailer, with the password checked against the server's user list.
// It has its own bounded reader and row decoder; it shares with the client
// only the row scrambler's two constants and the hidden-file keystream of
// utils, so a fault in the client's encoding shows here instead of being
// mirrored. A malformed upload stops at the first fault with its offset and
// a reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct UploadDecode {
    bool ok = false;
    size_t offset = 0;       // where the fault lies (malformed only)
    std::string reason;      // malformed only
    std::vector<std::string> lines;
};

// Bytes as lower-case hexadecimal digits, two to a byte.
std::string HexText(const uint8_t* bytes, size_t length);

// `users`: name -> password; empty: passwords are not checked.
UploadDecode DecodeUpload(const uint8_t* bytes, size_t length, const std::map<std::string, std::string>& users);
