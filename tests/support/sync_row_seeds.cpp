// Writes the seeds of fuzz/sync_row_reader_fuzz.cpp into the folder named
// on the command line: an image of one column of every domain (plain and
// nullable, NULL too, scrambled and not, with its extremes), rows of
// random schemas with destinations of exactly their size, the same with one
// destination a byte short, and images cut short.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/vostras/sync/rows/row_values.h"

using sync_rows_test::RowCol;
using sync_rows_test::RowVal;

namespace {

// One byte holds the capacity in a seed, so everything from 255 up is written as 255: 40 stays 40,
// 300 becomes 255.
uint8_t capacity_byte(size_t capacity) { return capacity >= 255 ? 255 : (uint8_t)capacity; }

// Lays out the column count less one, a scramble byte, two bytes per column (domain with 0x80 for
// nullable, then capacity) and the image. Three columns with a 10-byte image give 2 + 6 + 10 = 18
// bytes. `cols` must not be empty, or the count would wrap, and `capacities` needs an entry for
// each column.
std::string seed(const std::vector<RowCol>& cols, const std::vector<size_t>& capacities, bool scramble,
                 const std::vector<uint8_t>& image) {
    std::string s;
    s += (char)(cols.size() - 1);
    s += (char)(scramble ? 1 : 0);
    for (size_t k = 0; k < cols.size(); ++k) {
        s += (char)(cols[k].domain | (cols[k].nullable ? 0x80 : 0));
        s += (char)capacity_byte(capacities[k]);
    }
    s.append((const char*)image.data(), image.size());
    return s;
}

// A failed open or short write ends the whole program with status 1. Empty `bytes` still make a
// file, since 0 written equals 0 wanted.
void write(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        perror(path.c_str());
        exit(1);
    }
    fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The fixed seed makes the engine give the same number sequence on every run.
    std::mt19937_64 rng(83);
    std::vector<uint8_t> domains = sync_rows_test::all_domains();
    domains.push_back(15);  // a code outside the table
    for (uint8_t d : domains) {
        // Bit 0 of the variant chooses scrambling and variants 2 and 3 are nullable; 3 also forces
        // NULL. Domain 5 in variant 3 is thus written as domain05_ns.
        for (int variant = 0; variant < 4; ++variant) {
            const RowCol col{d, variant >= 2};
            const bool scramble = variant % 2 != 0;
            RowVal v = sync_rows_test::random_value(rng, col, 40);
            if (variant == 3) v.null = true;
            // A plain column cannot carry NULL, so a null drawn for one is dropped before
            // encoding.
            v.null = v.null && col.nullable;
            const std::vector<uint8_t> image = sync_rows_test::encode_row({col}, {v}, scramble);
            char name[32];
            snprintf(name, sizeof name, "domain%02d_%c%c", d, col.nullable ? 'n' : 'p', scramble ? 's' : 'u');
            const size_t capacity = std::max<size_t>(sync_rows_test::needed_capacity(col, v), 1);
            write(dir, name, seed({col}, {capacity}, scramble, image));
        }
    }
    for (int k = 0; k < 12; ++k) {
        const std::vector<RowCol> cols = sync_rows_test::random_schema(rng, 10);
        const bool scramble = k % 2 == 0;
        std::vector<RowVal> vals;
        std::vector<size_t> capacities;
        for (const RowCol& c : cols) {
            vals.push_back(sync_rows_test::random_value(rng, c, 60));
            capacities.push_back(sync_rows_test::needed_capacity(c, vals.back()));
        }
        const std::vector<uint8_t> image = sync_rows_test::encode_row(cols, vals, scramble);
        const std::string stem = "row" + std::to_string(k);
        write(dir, stem, seed(cols, capacities, scramble, image));
        for (size_t c = 0; c < cols.size(); ++c) {
            // A capacity of 0 would wrap when reduced. Only the first column that qualifies is
            // shortened, so a row gives at most one such seed.
            if (capacities[c] == 0 || vals[c].null) continue;
            std::vector<size_t> tight = capacities;
            tight[c] -= 1;
            write(dir, stem + "_short", seed(cols, tight, scramble, image));
            break;
        }
        // Guards end() - 1, which an empty image does not have.
        if (!image.empty()) {
            write(dir, stem + "_cut", seed(cols, capacities, scramble, {image.begin(), image.end() - 1}));
        }
    }
    return 0;
}
