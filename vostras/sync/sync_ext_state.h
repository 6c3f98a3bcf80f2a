// The extended state a site keeps in its catalogue row between runs: a
// short text of key=value pairs separated by ';'. The client remembers a
// partially received download in it (the file and how much of it is kept).
// Loading takes whatever the row holds (up to the buffer); the setters keep
// the text small enough for the row, so a text they would push past that is
// left as it was. Keys match by length and bytes.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t SYNC_EXT_STATE_CAPACITY = 2048;
// What the setters keep the text within, its terminator included.
constexpr size_t SYNC_EXT_STATE_SET_LIMIT = 1024;

enum SyncStateKey : int {
    SYNC_STATE_DOWNLOAD_FILE = 0,  // "df": the file of a partial download
    SYNC_STATE_DOWNLOAD_KEPT = 1,  // "di": the amount of it kept
};

struct ExtendedState {
    char text[SYNC_EXT_STATE_CAPACITY];
    uint32_t length;
};

// Empty for null; a longer text keeps its first 2047 bytes.
void LoadExtendedState(ExtendedState* state, const char* text);
const char* ExtendedStateText(const ExtendedState* state);
// 1 when the key is there with a value of one to eight hexadecimal digits.
int GetStateInt(const ExtendedState* state, int key, uint32_t* value);
// 1 when the key is there with a non-empty value; the copy is the caller's
// to free with ut_free.
int GetStateText(const ExtendedState* state, int key, char** copy);
// Appends the pair (callers remove the key first): 1, or 0 with the text
// unchanged when it would pass the set limit.
int SetStateInt(ExtendedState* state, int key, uint32_t value);
int SetStateText(ExtendedState* state, int key, const char* value);
// Takes out the pair and one separator: 1 when the key was there.
int RemoveStateKey(ExtendedState* state, int key);
