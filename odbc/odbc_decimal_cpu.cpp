// Which kernels of the decimal module this processor runs: the AVX-512 ones
// where the processor and the system (the saved vector state) support them.
#include "odbc/odbc_decimal_internal.h"

namespace decimal_detail {

bool vector_kernels_supported() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

}  // namespace decimal_detail
