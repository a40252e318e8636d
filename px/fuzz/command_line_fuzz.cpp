// Fuzz target: the broker's command line (any bytes, split at zero bytes into its words): the mode
// word, "l" local only, "r" remote, none the setting of the key store, anything else refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/broker_runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0) words.push_back(word);
    const auto mode = px::BrokerRuntime::ModeFromArguments(words);
    const bool one = words.size() == 1;
    const std::optional<int> want = words.empty()              ? std::optional<int>(-1)
                                    : one && words[0] == "l"   ? std::optional<int>(1)
                                    : one && words[0] == "r"   ? std::optional<int>(0)
                                                               : std::nullopt;
    if (mode != want) __builtin_trap();
    return 0;
}
