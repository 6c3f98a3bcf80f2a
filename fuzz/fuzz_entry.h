// The entry of a fuzz target. In the libFuzzer build each target is a
// program of its own and its entry is LLVMFuzzerTestOneInput; in the normal
// build every target is compiled into the one seed runner, several to a
// unit, so each entry carries its target's name, zrv_fuzz_<name>, which the
// runner's table calls. A target writes
//   ZRV_FUZZ_ENTRY(name)(const uint8_t* data, size_t size) { ... }
// and keeps its own helpers in a namespace named after its file, so that
// files sharing a unit do not meet.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef ZRV_FUZZ_PROGRAM
#define ZRV_FUZZ_ENTRY(name) extern "C" int LLVMFuzzerTestOneInput
#else
#define ZRV_FUZZ_ENTRY(name) extern "C" int zrv_fuzz_##name
#endif
