// --help, --version and unknown options, answered the same way by every program of the suite.
#include "platform/program_options.hpp"

#include <cerrno>
#include <cstring>

#include "platform/version_record.hpp"

#ifndef ORVEK_SUITE_VERSION
#error "ORVEK_SUITE_VERSION is set by the build (cmake/Orvek.cmake)"
#endif

namespace orvek {

namespace {

/// Qt's options (QGuiApplication and QApplication), with or without a value after them.
struct QtOption {
    // Stored without dashes, since is_qt_option strips one or two before comparing.
    const char* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"geometry", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"nograb", false},
    {"dograb", false},         {"sync", false},
};

std::string_view record_text(const VersionRecord& r, std::string_view name) {
    for (const VersionTranslation& t : r.translations) {
        // The first translation that has the string decides, even if its value is empty. The view
        // points into the record, which must outlive it.
        if (auto v = r.string_value(VersionRecord::table_key(t), name)) return *v;
    }
    return {};
}

}  // namespace

ORVEK_PLATFORM_API const char* suite_version() noexcept { return ORVEK_SUITE_VERSION; }

// Recognises both "-style fusion" and "-style=fusion". consumesNext may be null; otherwise it is
// set on every path, and is true only when the value is the following argument.
ORVEK_PLATFORM_API bool is_qt_option(std::string_view arg, bool* consumesNext) noexcept {
    if (consumesNext != nullptr) *consumesNext = false;
    if (arg.size() < 2 || arg[0] != '-') return false;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);  // Qt takes "--style" as "-style"
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    for (const QtOption& o : kQtOptions) {
        if (name != o.name) continue;
        // The value is already attached, so consumesNext stays false. An option without a value is
        // not recognised in this form: "-sync=1" gives false.
        if (eq != std::string_view::npos) return o.takesValue;  // "-style=fusion"
        if (consumesNext != nullptr) *consumesNext = o.takesValue;
        return true;
    }
    return false;
}

ORVEK_PLATFORM_API std::string version_text(std::string_view program) {
    std::string out(program);
    const auto record = program_version_record();
    if (!record) {
        out += ": no version record\n";
    } else {
        const std::string_view product = record_text(*record, "ProductName");
        const std::string_view description = record_text(*record, "FileDescription");
        std::string_view productVersion = record_text(*record, "ProductVersion");
        std::string_view fileVersion = record_text(*record, "FileVersion");
        // These strings must live until the text is built, because the views below may point into
        // them when the record has no text for a version.
        const std::string productNumbers = VersionRecord::format(record->productVersion);
        const std::string fileNumbers = VersionRecord::format(record->fileVersion);
        if (productVersion.empty()) productVersion = productNumbers;
        if (fileVersion.empty()) fileVersion = fileNumbers;
        out += " ";
        out += productVersion;
        // The brackets and the comma depend on which texts exist: "(Product, Description)",
        // "(Product)", "(Description)" or nothing.
        if (!product.empty() || !description.empty()) {
            out += " (";
            out += product;
            if (!product.empty() && !description.empty()) out += ", ";
            out += description;
            out += ")";
        }
        out += "\nfile version ";
        out += fileVersion;
        out += " (" + fileNumbers + "), product version " + productNumbers;
        if (record->is_debug()) out += ", debug build";
        out += "\n";
    }
    out += "Orvek survey suite ";
    out += suite_version();
    out += "\n";
    return out;
}

ORVEK_PLATFORM_API void print_usage(std::FILE* to, const ProgramUsage& usage) {
    // The separating space is printed only with a non-empty synopsis, so a null or empty one
    // leaves no trailing blank.
    std::fprintf(to, "usage: %s [--help] [--version]%s%s\n", usage.program,
                 usage.synopsis != nullptr && *usage.synopsis != '\0' ? " " : "",
                 usage.synopsis != nullptr ? usage.synopsis : "");
    if (usage.description != nullptr) std::fputs(usage.description, to);
    if (usage.qtOptions)
        std::fputs("Qt's own options (-platform NAME, -display NAME, -style NAME, ...) are passed to Qt.\n", to);
    std::fflush(to);
}

namespace {

/// Whether `arg` is an option of the program (or of Qt), and whether the next argument is its value.
bool known_option(const char* arg, const ProgramUsage& usage, bool* takesValue) {
    *takesValue = false;
    // Names are compared whole, dashes included, so "--size=3" does not match an entry "--size".
    // The program's own entries come before Qt's and so decide whether a shared name takes a
    // value.
    for (const ProgramOption& o : usage.options) {
        if (std::strcmp(arg, o.name) == 0) {
            *takesValue = o.takesValue;
            return true;
        }
    }
    return usage.qtOptions && is_qt_option(arg, takesValue);
}

// A lone "-" counts as an ordinary argument. "--" passes this test, which is why both callers look
// for it first.
bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

/// 0 when what went to the standard output reached it; else 1, after saying why on the standard
/// error (a full disk, a closed or broken output).
int written(const ProgramUsage& usage, const char* what) {
    // The callers set errno to 0 before printing, so a value found here comes from the printing,
    // not from some earlier call.
    const int before = errno;
    // The flush alone is not enough: an earlier write may have failed and left nothing to flush,
    // but the stream's error flag stays set.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    const int e = errno != 0 ? errno : before;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", usage.program, what, e != 0 ? std::strerror(e) : "write error");
    return 1;
}

}  // namespace

// Collects the plain arguments by the same walk as answer_standard_options. Unknown options are
// skipped silently here, so that function has to run first for them to be refused.
ORVEK_PLATFORM_API std::vector<std::string> program_arguments(int argc, const char* const* argv,
                                                              const ProgramUsage& usage) {
    std::vector<std::string> out;
    bool options = true;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
            continue;
        }
        if (options && is_option(arg)) {
            bool takesValue = false;
            // Skips the option's value so that it is not taken for an argument. If the value is
            // missing, i passes argc and the loop ends.
            if (known_option(arg, usage, &takesValue) && takesValue) ++i;
            continue;
        }
        // From the first plain argument on, everything is kept: "run -v" gives "run" and "-v", and
        // a later "--" is kept too.
        if (usage.optionsFirst) options = false;
        out.emplace_back(arg);
    }
    return out;
}

// Returns the exit code when the program should stop: 0 after help or version, 1 if that output
// could not be written, 2 for a bad option. An empty result means carry on. The first deciding
// option wins, so "--bogus --help" gives 2 when "--bogus" is unknown.
ORVEK_PLATFORM_API std::optional<int> answer_standard_options(int argc, const char* const* argv,
                                                              const ProgramUsage& usage) {
    auto refuse = [&usage](const char* why, const char* arg) {
        std::fprintf(stderr, "%s: %s: %s\n", usage.program, why, arg);
        print_usage(stderr, usage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) break;
        if (std::strcmp(arg, "--") == 0) break;  // the rest are arguments
        if (!is_option(arg)) {
            if (usage.optionsFirst) break;
            continue;
        }
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            errno = 0;
            print_usage(stdout, usage);
            return written(usage, "the usage");
        }
        if (std::strcmp(arg, "--version") == 0) {
            errno = 0;
            std::fputs(version_text(usage.program).c_str(), stdout);
            return written(usage, "the version");
        }
        bool takesValue = false;
        if (!known_option(arg, usage, &takesValue)) return refuse("unknown option", arg);
        if (takesValue) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) return refuse("option needs a value", arg);
            // The next argument is the value whatever it looks like: after "-style", a "--help" is
            // not answered.
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace orvek
