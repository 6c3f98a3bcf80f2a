// The standard output of a shell command run to its end, for the tools'
// tests that need a process of their own (a copied tool program, a lookup
// under nss_wrapper).
#pragma once
#include <array>
#include <cstdio>
#include <string>

namespace vostras_test {

inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 512> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    pclose(p);
    return out;
}

}  // namespace vostras_test
