// Fuzz target: a help text and its index file from any bytes (the text, a zero byte, the index,
// a zero byte, the name pattern), searched and read topic by topic.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/help.hpp"

namespace {

void put(const std::string& path, const std::string& bytes) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The files live in the target's private folder, one pair per process.
    static const std::string text = std::string(std::getenv("TEMP")) + "/help-" + std::to_string(::getpid()) + ".hlp";
    static const std::string index = text + ".idx";
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    put(text, input.substr(0, first));
    std::remove(index.c_str());
    if (first != std::string::npos)
        put(index, input.substr(first + 1, second == std::string::npos ? second : second - first - 1));
    const std::string pattern = second == std::string::npos ? std::string("*") : input.substr(second + 1).c_str();

    basekit::HelpFile* help = basekit::InitHelp(text.c_str());
    if (help == nullptr) return 0;
    char line[256];
    // Every topic is found at most once per name of the index, and every topic's lines end.
    int topics = 0;
    for (const char* name = basekit::SearchHelp(help, pattern.c_str()); name != nullptr && topics < 4096;
         name = basekit::SearchHelp(help, nullptr), ++topics) {
        if (std::strlen(name) > size + 16) __builtin_trap();
        for (int lines = 0; basekit::ReadHelp(help, line, sizeof line) == 0; ++lines) {
            if (lines > static_cast<int>(size) + 1) __builtin_trap();
            if (std::memchr(line, '\0', sizeof line) == nullptr) __builtin_trap();
        }
    }
    if (topics >= 4096) __builtin_trap();
    basekit::ExitHelp(help);
    return 0;
}
