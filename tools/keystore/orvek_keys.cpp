// orvek-keys: reads, writes, deletes and lists key-store values (the registry's stand-in) from the command line.
//
//   orvek-keys [--root DIR] set    SECTION KEY NAME TYPE VALUE
//   orvek-keys [--root DIR] get    SECTION KEY NAME
//   orvek-keys [--root DIR] delete SECTION KEY [NAME]
//   orvek-keys [--root DIR] list   SECTION KEY
// SECTION: machine (HKEY_LOCAL_MACHINE, HKLM) or user (HKEY_CURRENT_USER, HKCU).
// TYPE: dword, qword, string, expand, binary (hexadecimal bytes).
// Example: orvek-keys set machine 'SOFTWARE\Orvek\PX' LocalOnly dword 1
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/key_store.hpp"
#include "platform/program_options.hpp"

namespace {

using orvek::KeySection;
using orvek::KeyStore;
using orvek::KeyValue;
using orvek::ValueType;

const orvek::ProgramOption kOptions[] = {{"--root", true}};
const orvek::ProgramUsage kUsage{
    "orvek-keys",
    "[--root DIR] set SECTION KEY NAME TYPE VALUE",
    "       orvek-keys [--root DIR] get|delete SECTION KEY [NAME]\n"
    "       orvek-keys [--root DIR] list SECTION KEY\n"
    "Reads and writes the values of the key store that holds the suite's registry settings\n"
    "(--root, else ORVEK_KEYSTORE_ROOT, else ~/.config/orvek/keys).\n"
    "SECTION: machine|user; TYPE: dword|qword|string|expand|binary (hexadecimal bytes).\n"
    "Example: orvek-keys set machine 'SOFTWARE\\Orvek\\PX' LocalOnly dword 1\n",
    kOptions,
    false,
    true};

int usage() {
    orvek::print_usage(stderr, kUsage);
    return 2;
}

bool section_of(const std::string& s, KeySection& out) {
    if (s == "machine" || s == "HKLM" || s == "HKEY_LOCAL_MACHINE") {
        out = KeySection::Machine;
        return true;
    }
    if (s == "user" || s == "HKCU" || s == "HKEY_CURRENT_USER") {
        out = KeySection::User;
        return true;
    }
    return false;
}

/// A VALUE that its TYPE does not take: a wrong command line.
int bad_value(const std::string& type, const std::string& text) {
    const char* wanted = type == "dword" ? "a number from 0 to 4294967295, or 0x and up to 8 hexadecimal digits"
                         : type == "qword"
                             ? "a number from 0 to 18446744073709551615, or 0x and up to 16 hexadecimal digits"
                             : "hexadecimal bytes, such as 01 ff 3a";
    std::fprintf(stderr, "orvek-keys: not a %s value: %s (%s)\n", type.c_str(), text.c_str(), wanted);
    return 2;
}

int fail(const char* what, orvek::KeyStoreError e) {
    std::fprintf(stderr, "orvek-keys: %s: %s\n", what, orvek::key_store_error_text(e));
    return 1;
}

/// A failure of the store itself, with the root it was asked of: what the file system refused
/// says where to look; a value that is not there is only that.
int fail(const char* what, orvek::KeyStoreError e, const std::string& root) {
    if (e == orvek::KeyStoreError::NotFound || e == orvek::KeyStoreError::WrongType) return fail(what, e);
    std::fprintf(stderr, "orvek-keys: %s: %s (key store %s)\n", what, orvek::key_store_error_text(e), root.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto end = orvek::answer_standard_options(argc, argv, kUsage)) return *end;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root = KeyStore::default_root();
    if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (!args.empty() && args[0] == "--") args.erase(args.begin());
    if (args.size() < 3) return usage();
    KeySection section;
    if (!section_of(args[1], section)) return usage();
    const KeyStore ks(root);
    const std::string& cmd = args[0];
    const std::string& key = args[2];
    if (cmd == "set" && args.size() == 6) {
        const std::string& type = args[4];
        const std::string& text = args[5];
        KeyValue v;
        if (type == "dword" || type == "qword") {
            auto decoded = orvek::decode_key_value((type == "dword" ? "REG_DWORD\n" : "REG_QWORD\n") + text);
            if (!decoded) return bad_value(type, text);
            v = *decoded;
        } else if (type == "string" || type == "expand") {
            v.type = type == "string" ? ValueType::String : ValueType::ExpandString;
            v.data.assign(text.begin(), text.end());
        } else if (type == "binary") {
            auto decoded = orvek::decode_key_value("REG_BINARY\n" + text);
            if (!decoded) return bad_value(type, text);
            v = *decoded;
        } else {
            return usage();
        }
        auto r = ks.set_value(section, key, args[3], v);
        return r ? 0 : fail("set", r.error(), root);
    }
    if (cmd == "get" && args.size() == 4) {
        auto v = ks.get_value(section, key, args[3]);
        if (!v) return fail("get", v.error(), root);
        std::string text = orvek::encode_key_value(*v);
        std::fputs(text.substr(text.find('\n') + 1).c_str(), stdout);
        return 0;
    }
    if (cmd == "delete" && (args.size() == 3 || args.size() == 4)) {
        auto r = args.size() == 4 ? ks.delete_value(section, key, args[3]) : ks.delete_key(section, key);
        return r ? 0 : fail("delete", r.error(), root);
    }
    if (cmd == "list" && args.size() == 3) {
        auto keys = ks.subkey_names(section, key);
        auto values = ks.value_names(section, key);
        if (!keys) return fail("list", keys.error(), root);
        if (!values) return fail("list", values.error(), root);
        for (const auto& k : *keys) std::printf("%s\\\n", k.c_str());
        for (const auto& n : *values) std::printf("%s\n", n.empty() ? "(default)" : n.c_str());
        return 0;
    }
    return usage();
}
