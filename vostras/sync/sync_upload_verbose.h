// The verbose output of the upload: the header's and the publication
// list's lines, and the dump of each row as it goes out - one line per
// column "  <name>: value", each value in its text form, long values named
// by their ordinal and shown after the image by size and first bytes.
// Every line is at most 255 characters: long texts and binaries continue
// on lines of their own. The upload writer (sync_upload_writer.h) calls
// these under the bits of the run's verbose word.
#pragma once
#include <cstdint>

struct SyncArticleTable;
struct SyncContext;
struct UploadHeader;
struct UploadPublication;

// Longest line of the dump.
constexpr uint32_t UPLOAD_DUMP_LINE = 255;
// Bytes of a long value shown after the image.
constexpr uint32_t UPLOAD_DUMP_LONG_HEAD = 32;

// 8919 always; with the upload bit the protocol version, the character
// set's name, the user, the script version and the run id.
void PrintUploadHeader(SyncContext* context, const UploadHeader& header);
// With the upload bit: a publication of the group (14222) with its offset
// and last download time, or another publication of the site (14223).
void PrintUploadPublication(SyncContext* context, const UploadPublication& publication);
void PrintUploadSitePublication(SyncContext* context, const UploadPublication& publication);
// A new publication (14476).
void PrintNewPublication(SyncContext* context, const char* name);

// The row dump of a stored record of code 1, 2 or 3 over the table's
// columns (the record's images are the table's article columns): the
// operation's heading, the lines of each image and its long values. A
// record that does not parse, or a value that cannot be read, ends the
// dump of its image with 9093.
void DumpUploadRecord(SyncContext* context, const SyncArticleTable* table, const uint8_t* record, uint32_t length);
