// The resource compiler: reads a message source of this folder (id and text
// per line, see messages_en.txt) and writes it as a language resource file
// in the layout the runtime's reader takes (utils/ut_resfile.h), through the
// writer beside it (resfile_writer.h), which the tests also use for their
// fixtures. It refuses a source that would ship a file the loader rejects or
// that loses texts: duplicate or out-of-range ids, texts longer than a length
// byte holds, broken UTF-8, unknown escapes, no usable version (message 5000)
// or charset (8643).
//
//   rescompile [--format native0|native1|native2|native3|res16|res32] SOURCE OUTPUT...
//
// Each output is written to a temporary name and renamed, so an interrupted
// build never leaves a half-written file where the loader finds it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "resources/resfile_writer.h"

namespace {

using resfile_writer::Format;

constexpr long kMaxId = 65534L * 16 + 15;  // the last id whose resource name fits 16 bits
constexpr long kMinVersion = 92;           // the loader refuses 1 to 91

struct Source {
    resfile_writer::Messages messages;
    std::map<int32_t, int> lines;  // id -> line, for duplicate reports
};

int errors = 0;

void error(const char* file, int line, const std::string& what) {
    fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    ++errors;
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const unsigned char t = (unsigned char)s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        const uint32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The text with its escapes resolved; false on an unknown escape.
bool unescape(const std::string& raw, std::string* out) {
    out->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out->push_back(raw[i]);
            continue;
        }
        if (++i == raw.size()) return false;
        switch (raw[i]) {
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case '\\': out->push_back('\\'); break;
            default: return false;
        }
    }
    return true;
}

bool read_source(const char* path, Source* src) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot open: %s\n", path, strerror(errno));
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size() || line[i] == '#') continue;
        size_t digits = i;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits == i || digits - i > 8) {
            error(path, number, "expected a message id");
            continue;
        }
        const long id = strtol(line.c_str() + i, nullptr, 10);
        size_t text = digits;
        while (text < line.size() && (line[text] == ' ' || line[text] == '\t')) ++text;
        if (text == digits || text == line.size()) {
            error(path, number, "expected blanks and a text after the id");
            continue;
        }
        if (id > kMaxId) {
            error(path, number, "message id " + std::to_string(id) + " is above " + std::to_string(kMaxId));
            continue;
        }
        std::string value;
        if (!unescape(line.substr(text), &value)) {
            error(path, number, "unknown escape (only \\n, \\t and \\\\ are known)");
            continue;
        }
        if (value.size() > 255) {
            error(path, number, "text of " + std::to_string(value.size()) + " bytes; at most 255 fit");
            continue;
        }
        if (!valid_utf8(value)) {
            error(path, number, "text is not valid UTF-8");
            continue;
        }
        auto [it, fresh] = src->lines.emplace((int32_t)id, number);
        if (!fresh) {
            error(path, number, "message " + std::to_string(id) + " already given on line " + std::to_string(it->second));
            continue;
        }
        src->messages[(int32_t)id] = value;
    }
    return true;
}

void check_file_messages(const char* path, const Source& src) {
    auto version = src.messages.find(5000);
    if (version == src.messages.end()) {
        error(path, 0, "message 5000 (the file's version) is missing");
    } else {
        char* end;
        const long v = strtol(version->second.c_str(), &end, 10);
        if (end == version->second.c_str() || v < kMinVersion) {
            error(path, src.lines.at(5000), "message 5000 must be a version of at least " + std::to_string(kMinVersion));
        }
    }
    auto charset = src.messages.find(8643);
    if (charset == src.messages.end()) {
        error(path, 0, "message 8643 (the texts' charset) is missing");
        return;
    }
    const std::string& t = charset->second;
    const size_t cut = t.find(";language=");
    if (t.compare(0, 8, "charset=") != 0 || cut == std::string::npos || cut <= 8) {
        error(path, src.lines.at(8643), "message 8643 must read charset=<label>;language=<name>");
    } else if (t.substr(8, cut - 8) != "utf8") {
        error(path, src.lines.at(8643), "the source is UTF-8, so message 8643 must name charset utf8");
    }
}

bool parse_format(const char* name, Format* out) {
    for (Format f : resfile_writer::kAllFormats) {
        if (strcmp(name, resfile_writer::format_name(f)) == 0) {
            *out = f;
            return true;
        }
    }
    return false;
}

bool write_output(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize)bytes.size());
        out.close();
        if (!out) {
            fprintf(stderr, "%s: cannot write\n", tmp.c_str());
            return false;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "%s: cannot rename into place: %s\n", path.c_str(), strerror(errno));
        remove(tmp.c_str());
        return false;
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: rescompile [--format native0|native1|native2|native3|res16|res32] SOURCE OUTPUT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Format format = Format::native3;
    int i = 1;
    if (i < argc && strcmp(argv[i], "--format") == 0) {
        if (i + 1 >= argc || !parse_format(argv[i + 1], &format)) return usage();
        i += 2;
    }
    if (argc - i < 2) return usage();
    const char* source = argv[i++];

    Source src;
    if (!read_source(source, &src)) return 1;
    check_file_messages(source, src);
    if (errors > 0) {
        fprintf(stderr, "%s: %d error(s); nothing written\n", source, errors);
        return 1;
    }
    const std::string bytes = resfile_writer::build_messages(format, src.messages).bytes;
    for (; i < argc; ++i) {
        if (!write_output(argv[i], bytes)) return 1;
    }
    return 0;
}
