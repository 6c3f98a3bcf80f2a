// Acknowledgements for the client's tests, made by syncserv's own writer
// (outside/syncstream/syncserv_ack.h) from the same answer text its -ack
// switch takes: the bytes a scripted input hands the client, well formed or
// damaged (fillers, wrong tags, status values, cut short), and the reply
// script that makes a syncserv send them after the upload.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/syncstream/syncserv_ack.h"

namespace ack_fixture {

using Bytes = std::vector<uint8_t>;

// The answer text's bytes; a text the writer does not take stops the test
// program (a fault of the test itself).
inline Bytes ack(const std::string& ack_text) {
    AckReply reply;
    AckFaults faults;
    std::string bad;
    if (!ParseAckAnswer(ack_text, &reply, &faults, &bad)) {
        fprintf(stderr, "ack_fixture: bad answer pair %s\n", bad.c_str());
        abort();
    }
    return WriteAck(reply, faults);
}

inline Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A syncserv reply script: after the client's upload, the bytes as one
// data frame and the end of the reply (or, with `cut`, the connection
// closed after them).
inline std::string script(const Bytes& bytes, bool cut = false) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    std::string s = "wait\n";
    if (!bytes.empty()) s += "data " + hex + "\n";
    s += cut ? "close\n" : "end\n";
    return s;
}

}  // namespace ack_fixture
