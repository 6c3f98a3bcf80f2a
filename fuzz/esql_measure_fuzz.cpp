// Fuzz target for binding input SQLDAs and measuring their values before
// they go out (db_bind_sqlda, then db_measure_input), on arbitrary SQLDAs.
// Input: byte 0 the number of variables (1 to 8) and the count the SQLDA
// claims (byte 0 / 8 % 12); then per variable 7 bytes: type word, length
// word, indicator word (0x7FFF: no indicator) and a data byte (0: no data,
// else the least size of its block); then the blocks' bytes in turn.
// - Each data block is a heap block that holds what a caller's buffer of
//   that type and length holds (a text's NUL, a varying value's length,
//   a long value's three words and its buffer), and not a byte more, so
//   the binding and the measure read nothing outside it.
// - The outcome is 1 with every length to be sent inside its variable
//   (checked by reading that many bytes from where they are sent), or 0
//   with an error code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "esql/esql.h"

#include "fuzz/fuzz_entry.h"

namespace esql_measure_fuzz {

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The longest long-value buffer a case gets.
constexpr int32_t kLongBufferMax = 1024;

volatile uint8_t g_sink;

bool is_text(int16_t code) {
    return code == SQLDA_DATE || code == SQLDA_TIME || code == SQLDA_TIMESTAMP || code == SQLDA_TEXT ||
           code == SQLDA_VARIABLE_REF;
}

// What a caller's buffer of the variable holds at least.
size_t least(const sqlda_var* v, const uint8_t* bytes, size_t available) {
    const int16_t code = db_type_code(v->type);
    const size_t length = v->length > 0 ? static_cast<size_t>(v->length) : 0;
    switch (code) {
        case SQLDA_VARTEXT:
        case SQLDA_VARBINARY: return length > 2 ? length : 2;
        case SQLDA_FIXTEXT: return length;
        case SQLDA_LONGVARTEXT:
        case SQLDA_LONGVARBINARY: {
            int32_t size = 0;
            if (available >= 4) memcpy(&size, bytes, 4);
            return 12 + static_cast<size_t>(size > 0 && size <= kLongBufferMax ? size : 0);
        }
        default: {
            const int32_t storage = db_storage_size(code, v->length);
            return storage > 1 && !is_text(code) ? static_cast<size_t>(storage) : 1;
        }
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_measure)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int n = data[0] % 8 + 1;
    constexpr size_t kPerVariable = 7;
    if (size < 1 + kPerVariable * static_cast<size_t>(n)) return 0;
    const uint8_t* bytes = data + 1 + kPerVariable * n;
    size_t left = size - 1 - kPerVariable * n;

    SQLDA* sqlda = alloc_sqlda_noind(static_cast<unsigned>(n));
    if (sqlda == nullptr) return 0;
    sqlda->count = static_cast<int16_t>(data[0] / 8 % 12);
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<int16_t> indicators(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint8_t* v = data + 1 + kPerVariable * i;
        sqlda_var* var = &sqlda->var[i];
        var->type = static_cast<int16_t>(u16(v));
        var->length = static_cast<int16_t>(u16(v + 2));
        const uint16_t indicator = u16(v + 4);
        if (indicator != 0x7FFF) {
            indicators[static_cast<size_t>(i)] = static_cast<int16_t>(indicator);
            var->indicator = &indicators[static_cast<size_t>(i)];
        }
        if (v[6] == 0) continue;
        const size_t need = least(var, bytes, left);
        const size_t block_size = need > v[6] ? need : v[6];
        std::unique_ptr<uint8_t[]> b(new uint8_t[block_size]);
        memset(b.get(), 'x', block_size);
        const size_t take = left < block_size ? left : block_size;
        memcpy(b.get(), bytes, take);
        bytes += take;
        left -= take;
        const int16_t code = db_type_code(var->type);
        if (is_text(code)) b[block_size - 1] = 0;
        if (code == SQLDA_LONGVARTEXT || code == SQLDA_LONGVARBINARY) {
            // The buffer size word says what the block holds past the words.
            const auto held = static_cast<int32_t>(block_size - 12);
            int32_t said = 0;
            memcpy(&said, b.get(), 4);
            if (said > held) memcpy(b.get(), &held, 4);
        }
        var->data = b.get();
        blocks.push_back(std::move(b));
    }

    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    a_sqlca_context ctx{};
    ctx.sqlca = &ca;
    {
        a_db_bound bound;
        const int bound_ok = db_bind_sqlda(&ctx, sqlda, &bound.set, &bound.values, 1, -1);
        const int measured = bound_ok ? db_measure_input(&ctx, sqlda, &bound.set) : 0;
        if ((bound_ok == 0 || measured == 0) && ca.code >= 0) abort();
        for (a_cmdseq_bind_entry* e = measured ? bound.set.first : nullptr; e != nullptr; e = e->next) {
            if (e->length > 32767) abort();
            const auto* from = static_cast<const uint8_t*>(e->row(0)->data);
            if (from == nullptr) continue;
            uint8_t sum = 0;
            for (uint32_t k = 0; k < e->length; ++k) sum = static_cast<uint8_t>(sum + from[k]);
            g_sink = sum;
        }
    }
    free_sqlda_noind(sqlda);
    return 0;
}

}  // namespace esql_measure_fuzz
