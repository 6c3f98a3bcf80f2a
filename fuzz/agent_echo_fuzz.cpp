// Fuzz target for the agent's command-line echo (EchoAgentCommandLine,
// vostras/remote/agent_main.h): the input split at NUL bytes is the
// argument vector, element 0 the program. Checked against a model: every
// element from 1 on is shown once, in order, with its index; the element
// after "-c", "-cq" or "-ek" (any case, an element not itself masked) is
// shown as stars only, one per character up to 255, and its text never.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/remote/agent_main.h"

namespace agent_echo_fuzz {

using tool_fuzz::fail;

namespace {

struct Shown {
    std::vector<int> indexes;
    std::vector<std::string> texts;
};

void record(int index, const char* text, void* data) {
    auto* s = static_cast<Shown*>(data);
    if (text == nullptr) fail();
    s->indexes.push_back(index);
    s->texts.emplace_back(text);
}

bool secret_option(const std::string& a) {
    return strcasecmp(a.c_str(), "-c") == 0 || strcasecmp(a.c_str(), "-cq") == 0 || strcasecmp(a.c_str(), "-ek") == 0;
}

}  // namespace

ZRV_FUZZ_ENTRY(agent_echo)(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    Shown shown;
    EchoAgentCommandLine(argv.data(), record, &shown);
    if (shown.texts.size() != args.size() - 1) fail();
    bool masked = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (shown.indexes[i - 1] != static_cast<int>(i)) fail();
        const std::string& got = shown.texts[i - 1];
        if (masked) {
            const size_t stars = std::min(args[i].size(), AGENT_ECHO_BUFFER_SIZE - 1);
            if (got != std::string(stars, '*')) fail();
        } else if (got != args[i]) {
            fail();
        }
        masked = !masked && secret_option(args[i]);
    }
    EchoAgentCommandLine(nullptr, record, &shown);
    return 0;
}

}  // namespace agent_echo_fuzz
