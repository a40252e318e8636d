// Basekit's command-line option parser.
#include "basekit/options.hpp"

#include <cstdio>
#include <cstring>

namespace basekit {

namespace {
char g_empty[] = "";
bool g_done = false;  // -1 was returned: the scan is over
}  // namespace

BASEKIT_API int optind = 0;
BASEKIT_API int optopt = 0;
BASEKIT_API char* optarg = g_empty;
BASEKIT_API int opterr = 1;

BASEKIT_API int getopt(int argc, char** argv, const char* letters) {
    if (optind <= 0) {  // a new scan: nothing of the previous one's position is left
        optind = 0;
        optopt = 0;
        g_done = false;
    }
    if (g_done || argv == nullptr || letters == nullptr) return -1;
    const char* prog = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    auto finish = [] {
        optopt = 0;
        g_done = true;
        return -1;
    };
    // Step to the next argument when this one is used up (a position past its end counts as used up).
    if (optopt <= 0 || optind >= argc || argv[optind] == nullptr ||
        static_cast<size_t>(optopt) >= std::strlen(argv[optind])) {
        ++optind;
        if (optind >= argc || argv[optind] == nullptr) return finish();
        const char* a = argv[optind];
        if (a[0] != '-' || a[1] == '\0') return finish();
        if (std::strcmp(a, "--") == 0) {
            ++optind;
            return finish();
        }
        optopt = 1;
    }
    const char* arg = argv[optind];
    const char c = arg[optopt++];
    const char* at = c != ':' ? std::strchr(letters, c) : nullptr;
    if (at == nullptr) {
        if (opterr) std::fprintf(stderr, "%s: Unknown option: -%c\n", prog, c);
        return '?';
    }
    if (at[1] == ':') {
        if (arg[optopt] != '\0') {
            optarg = argv[optind] + optopt;
        } else if (optind + 1 < argc && argv[optind + 1] != nullptr) {
            optarg = argv[++optind];
        } else {
            optarg = g_empty;
            if (opterr) std::fprintf(stderr, "%s: Option requires an argument: -%c\n", prog, c);
        }
        optopt = 0;
    }
    return static_cast<unsigned char>(c);
}

}  // namespace basekit
