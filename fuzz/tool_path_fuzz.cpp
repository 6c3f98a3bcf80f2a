// Fuzz target for the tools' path splitter and joiner with small buffers.
// Input: one byte whose bit 0 picks the charset (Shift-JIS when set), four
// bytes giving the sizes (0 to 31) of the directory, name and extension
// buffers and of the joined path's buffer, then the path (up to a NUL). All
// buffers are exact blocks, so a write past one is caught. Split with room
// to spare, the parts join to the path again; with small buffers a result
// that did not fit is a prefix of the part cut on a character boundary.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/tool_text.h"

namespace tool_path_fuzz {

using tool_fuzz::fail;
using tool_fuzz::on_boundary;

namespace {

// A small result: the whole part when the call said so, else a cut of it.
void check_cut(const char* got, size_t size, const std::string& whole, bool fitted) {
    if (size == 0) return;
    const size_t n = strnlen(got, size);
    if (n == size) fail();
    if (whole.compare(0, n, got, n) != 0 || !on_boundary(whole.data(), whole.size(), n)) fail();
    if (fitted && n != whole.size()) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(tool_path)(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    tool_fuzz::use_charset(data[0] & 1);
    size_t sizes[4];
    for (int i = 0; i < 4; ++i) sizes[i] = data[1 + i] & 31;
    const std::string path(reinterpret_cast<const char*>(data + 5), strnlen(reinterpret_cast<const char*>(data + 5), size - 5));

    // With room to spare every part fits and the parts are the path.
    const size_t big = path.size() + 1;
    auto drive = std::make_unique<char[]>(big), dir = std::make_unique<char[]>(big);
    auto name = std::make_unique<char[]>(big), ext = std::make_unique<char[]>(big);
    if (SplitPath(path.c_str(), drive.get(), big, dir.get(), big, name.get(), big, ext.get(), big) != 1) fail();
    const std::string parts[3] = {dir.get(), name.get(), ext.get()};
    if (drive[0] != '\0' || parts[0] + parts[1] + parts[2] != path) fail();
    if (!parts[2].empty() && parts[2][0] != '.') fail();

    auto small_dir = std::make_unique<char[]>(sizes[0] + 1), small_name = std::make_unique<char[]>(sizes[1] + 1);
    auto small_ext = std::make_unique<char[]>(sizes[2] + 1);
    const int fitted = SplitPath(path.c_str(), nullptr, 0, small_dir.get(), sizes[0], small_name.get(), sizes[1],
                                 small_ext.get(), sizes[2]);
    bool all_fit = true;
    for (int i = 0; i < 3; ++i) all_fit &= sizes[i] > parts[i].size() || (sizes[i] == 0 && parts[i].empty());
    if (fitted != (all_fit ? 1 : 0)) fail();
    check_cut(small_dir.get(), sizes[0], parts[0], sizes[0] > parts[0].size());
    check_cut(small_name.get(), sizes[1], parts[1], sizes[1] > parts[1].size());
    check_cut(small_ext.get(), sizes[2], parts[2], sizes[2] > parts[2].size());

    // Joined again into a small buffer: the path, or a cut of it.
    auto joined = std::make_unique<char[]>(sizes[3] + 1);
    const int made = MakePath(joined.get(), sizes[3], "C:", parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
    if (sizes[3] == 0) {
        if (made != 0) fail();
    } else {
        check_cut(joined.get(), sizes[3], path, made);
        if (made != (sizes[3] > path.size() ? 1 : 0)) fail();
    }
    return 0;
}

}  // namespace tool_path_fuzz
