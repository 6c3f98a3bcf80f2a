// The log-transfer tests' rig: agent blocks of pointer-sized words built by
// level, the commands the output callback received (kind, text and commit
// position), a command cut into its origin time, queue id, transaction id
// and body, and the queue ids and transaction ids a test expects, written
// from the layouts on this side.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vostra9.h"

namespace transfer_test {

struct Command {
    uint32_t kind = 0;
    std::string text;  // without its NUL
    uint64_t commit = 0;
};

// What the output callbacks received; `answer` is what they return.
struct Output {
    std::vector<Command> commands;
    int answer = 1;
    uint32_t bad_lengths = 0;  // records whose length was not the text's + 1
};

inline void take(Output* out, const LtlOutputRecord* r, uint64_t commit) {
    Command c;
    c.kind = r->kind;
    c.text = r->text;
    c.commit = commit;
    if (r->length != c.text.size() + 1) ++out->bad_lengths;
    out->commands.push_back(c);
}
inline int position_output(void* context, const LtlOutputRecord* r, uint32_t low, uint32_t high) {
    auto* out = static_cast<Output*>(context);
    take(out, r, static_cast<uint64_t>(high) << 32 | low);
    return out->answer;
}
inline int context_output(void* context, const LtlOutputRecord* r) {
    auto* out = static_cast<Output*>(context);
    take(out, r, UINT64_MAX);
    return out->answer;
}

// A block of a level: the level in word 14 with its option bit.
struct Block {
    std::vector<uintptr_t> words = std::vector<uintptr_t>(DBTKVQ_BLOCK_WORDS, 0);
    explicit Block(int level) {
        words[DBTKVQ_OPTIONS] = DBTKVQ_OPTION_LEVEL;
        words[DBTKVQ_LEVEL] = static_cast<uintptr_t>(level);
    }
    template <typename T>
    Block& set(int word, T value) {
        words[word] = (uintptr_t)(value);
        return *this;
    }
    Block& option(uintptr_t bits) {
        words[DBTKVQ_OPTIONS] |= bits;
        return *this;
    }
    const uintptr_t* data() const { return words.data(); }
};

// A level-10 block whose output goes to `out`.
inline Block level10(Output* out) {
    Block b(10);
    b.set(DBTKVQ_POSITION_OUTPUT, &position_output).set(DBTKVQ_OUTPUT_CONTEXT, out);
    return b;
}

struct Parts {
    std::string time, qid, tran, body;
    bool ok = false;
};

inline Parts parts_of(const std::string& text) {
    Parts p;
    const std::string lead = "distribute @origin_time='";
    if (text.compare(0, lead.size(), lead) != 0) return p;
    size_t at = lead.size();
    p.time = text.substr(at, 16);
    at += 16;
    const std::string q = "', @origin_qid=0x";
    if (text.compare(at, q.size(), q) != 0) return p;
    at += q.size();
    p.qid = text.substr(at, 64);
    at += 64;
    const std::string t = ", @tran_id=0x";
    if (text.compare(at, t.size(), t) != 0) return p;
    at += t.size();
    p.tran = text.substr(at, 136);
    at += 136;
    if (at >= text.size() || text[at] != ' ') return p;
    p.body = text.substr(at + 1);
    p.ok = true;
    return p;
}

inline std::string hex(uint64_t v, int digits) {
    char b[32];
    snprintf(b, sizeof b, "%0*llx", digits, static_cast<unsigned long long>(v));
    return b;
}

// Queue ids as the layouts have them.
inline std::string qid1(uint64_t commit, uint64_t op, uint32_t a, uint32_t b, uint32_t kind, uint16_t gen = 0) {
    return hex(gen, 4) + "00000100" + hex(commit, 16) + hex(op >> 32, 8) + hex(op & 0xFFFFFFFFu, 8) + hex(a, 8) +
           hex(b, 8) + "00" + hex(kind, 2);
}
inline std::string qid0(uint64_t commit, uint64_t op, uint32_t a = 0, uint32_t b = 0, uint16_t gen = 0) {
    const uint64_t at = op + a + b;
    return std::string(28, '0') + hex(gen, 4) + hex(commit, 16) + hex(at >> 32, 8) + hex(at & 0xFFFFFFFFu, 8);
}
// An origin name: the name's bytes in hexadecimal, padded to 60 digits.
inline std::string origin_name(const std::string& name) {
    std::string digits;
    for (unsigned char c : name.substr(0, 30)) digits += hex(c, 2);
    return std::string(60 - digits.size(), '0') + digits;
}
inline std::string tran(uint64_t commit, const std::string& server = "", const std::string& database = "") {
    return hex(commit, 16) + origin_name(server) + origin_name(database);
}

}  // namespace transfer_test
