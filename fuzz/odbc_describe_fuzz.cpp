// Fuzz target for describing into the implementation descriptors: a
// description list of any host types, lengths, precisions, subtypes, flag
// words, qualified names (many dots and quotes) and type names (or none)
// goes into an IRD and IPD under every option. Nothing may crash or leak,
// every appended record is whole, and the name parts never outgrow the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "odbc/odbc_describe.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_live.h"

namespace odbc_describe_fuzz {

ZRV_FUZZ_ENTRY(odbc_describe)(const uint8_t* data, size_t size) {
    fuzz_script::Script in(data, size);
    const uint8_t option_bits = in.byte();
    odbc_describe_options options{};
    options.char_distinct = (option_bits & 1) != 0;
    options.binary_as_varbinary = (option_bits & 2) != 0;
    options.vbrdo = (option_bits & 4) != 0;
    options.odbc2 = (option_bits & 8) != 0;
    const uint32_t count = static_cast<uint32_t>(in.upto(40));

    std::vector<std::string> names, type_names;
    names.reserve(count);
    type_names.reserve(count);
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    if (count > 0 && i_cs_BindSetAlloc(&set, count, 1) != CS_BIND_OK) return 0;
    for (uint32_t k = 1; k <= count; ++k) {
        a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(&set, k);
        e->type = static_cast<int16_t>(static_cast<int8_t>(in.byte()));
        e->length = static_cast<uint32_t>(in.u16()) << (in.byte() & 15);
        e->precision = static_cast<int16_t>(in.u16());
        e->scale = static_cast<int16_t>(in.u16());
        e->qualifier = static_cast<int16_t>(in.upto(4));
        e->attributes = in.u16();
        names.push_back(in.text(300));
        e->name = in.byte() & 1 ? names.back().data() : nullptr;
        type_names.push_back(in.text(40));
        e->user_type = in.byte() & 1 ? type_names.back().data() : nullptr;
    }

    auto* env = static_cast<odbc_env*>(odbc_handle_new(nullptr, ODBC_HANDLE_ENV));
    if (env == nullptr) abort();
    auto* dbc = static_cast<odbc_dbc*>(odbc_handle_new(env, ODBC_HANDLE_DBC));
    odbc_desc* ird = dbc != nullptr ? odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT) : nullptr;
    odbc_desc* ipd = ird != nullptr ? odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT) : nullptr;
    if (ipd == nullptr) abort();
    (void)odbc_describe_items(dbc, ird, ipd, &set, options);
    if (static_cast<uint32_t>(ird->count + ipd->count) > count) abort();
    for (odbc_desc* d : {ird, ipd}) {
        for (int n = 1; n <= d->count; ++n) {
            const odbc_desc_record* r = odbc_desc_record_at(d, n);
            if (r == nullptr) abort();
            size_t total = 0;
            for (const char* t : {r->schema_name, r->table_name, r->name}) total += t != nullptr ? strlen(t) : 0;
            if (total > 300) abort();
        }
    }
    // Each name also through the splitter alone, into a buffer of exactly
    // the size it asks for.
    for (const std::string& name : names) {
        const std::string z(name.c_str());
        std::vector<char> buffer(z.size() + 3);
        const char* parts[3];
        odbc_split_qualified_name(z.c_str(), buffer.data(), parts);
    }
    for (uint32_t k = 1; k <= count; ++k) {
        i_cs_BindSetEntryAt(&set, k)->name = nullptr;
        i_cs_BindSetEntryAt(&set, k)->user_type = nullptr;
    }
    i_cs_BindSetClear(&set);
    odbc_desc_destroy(ird);
    odbc_desc_destroy(ipd);
    odbc_handle_free(dbc);
    odbc_handle_free(env);
    if (odbc_live_count() != 0) abort();
    return 0;
}

}  // namespace odbc_describe_fuzz
