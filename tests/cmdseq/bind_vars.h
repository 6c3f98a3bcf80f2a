// Receiving or sending variables for tests of the request layer: a bind set
// of entries over buffers the test owns, each buffer followed by guard bytes
// that show any write past its end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "tests/support/wire_peer.h"

namespace csrig {

using wire::Bytes;

constexpr uint8_t kFill = 0xAA;  // what a buffer holds before a read, and past its end

// A set of entries (rows each) over buffers the test owns; buffer k is
// entry k / rows, row k % rows.
struct Vars {
    a_cmdseq_bind_set set{};
    std::vector<Bytes> buffers;
    std::vector<int32_t> indicators;
    std::vector<uint32_t> lengths;

    struct Shape {
        int16_t type;
        int16_t qualifier;
        uint32_t length;
        Bytes data;  // the buffer's bytes (and room); empty with bound=false: no data pointer
        bool bound = true;
        bool indicator = true;
        int16_t precision = 0;
        int16_t scale = 0;
    };
    explicit Vars(const std::vector<Shape>& shapes, uint16_t rows = 1) {
        i_cs_BindSetInit(&set);
        EXPECT_EQ(i_cs_BindSetAlloc(&set, static_cast<uint32_t>(shapes.size()), rows), CS_BIND_OK);
        buffers.resize(shapes.size() * rows);
        indicators.assign(shapes.size() * rows, 77);
        lengths.assign(shapes.size() * rows, 77);
        size_t i = 0;
        for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i) {
            const Shape& s = shapes[i];
            e->type = s.type;
            e->qualifier = s.qualifier;
            e->length = s.length;
            e->precision = s.precision;
            e->scale = s.scale;
            for (uint16_t r = 0; r < rows; ++r) {
                const size_t k = i * rows + r;
                buffers[k] = s.data;
                // A guard past the buffer's end shows any write beyond it.
                buffers[k].resize(s.data.size() + 8, kFill);
                e->row(r)->data = s.bound ? buffers[k].data() : nullptr;
                e->row(r)->indicator = s.indicator ? &indicators[k] : nullptr;
                e->row(r)->length = &lengths[k];
            }
        }
    }
    ~Vars() { i_cs_BindSetClear(&set); }
    a_cmdseq_bind_entry* at(uint32_t n) { return i_cs_BindSetEntryAt(&set, n); }
    // The buffer's bytes without its guard, and whether the guard held.
    Bytes value(size_t k) const { return Bytes(buffers[k].begin(), buffers[k].end() - 8); }
    bool guarded(size_t k) const {
        for (size_t j = buffers[k].size() - 8; j < buffers[k].size(); ++j)
            if (buffers[k][j] != kFill) return false;
        return true;
    }
};

}  // namespace csrig
