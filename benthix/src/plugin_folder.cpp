// Plug-in folder of the program and the ownership and permission checks before any library is loaded.
#include "benthix/plugin_folder.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "platform/version_record.hpp"

namespace benthix {

namespace {

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return {};
    return buf;
}

bool owner_ok(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

/// Someone other than the owner may create, rename or remove entries of this folder.
bool others_may_write_folder(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::string plugin_folder() {
    const char* set = std::getenv(orvek::settings::kBenthixPluginDir);
    std::string folder;
    if (set && *set) {
        folder = set;
    } else {
        // Without the program's own path there is no installation to trust: nothing is loaded.
        const std::string program = orvek::module_file_path(nullptr);
        if (program.empty() || program[0] != '/') return {};
        // The installation's plug-in folder as the build recorded it from the program folder
        // ("../lib/orvek/plugins", or "../lib/x86_64-linux-gnu/orvek/plugins"), else the build
        // tree's lib/orvek/plugins beside bin/. Neither there: the first, named in the message.
        const std::string bin = parent_of(program);
        const std::string candidates[] = {bin + "/" + orvek::install_layout().programsToPlugins,
                                          parent_of(bin) + "/lib/orvek/plugins"};
        folder = candidates[0];
        for (const std::string& c : candidates) {
            struct stat st {};
            if (::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                folder = c;
                break;
            }
        }
    }
    const std::string real = real_path(folder);
    if (!real.empty()) folder = real;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string unsafe_folder_reason(const std::string& folder) {
    if (folder.empty()) return "is not known";
    const std::string real = real_path(folder);
    if (real.empty()) return "cannot be found";
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "is not a folder";
    if (!owner_ok(st)) return "belongs to another user";
    if (others_may_write_folder(st)) return "can be written by other users";
    // Every folder above it: another user must not be able to move it aside and put another in its place.
    std::string up = real;
    while (up != "/") {
        up = parent_of(up);
        struct stat ps {};
        if (::stat(up.c_str(), &ps) != 0) return "lies in a folder that cannot be read";
        const bool sticky = (ps.st_mode & S_ISVTX) != 0;
        if (!owner_ok(ps) || (others_may_write_folder(ps) && !sticky)) {
            return "lies in a folder that other users can write to (" + up + ")";
        }
    }
    return {};
}

std::string unsafe_file_reason(const std::string& path) {
    const std::string real = real_path(path);
    if (real.empty()) return "cannot be found";
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "is not a regular file";
    if (!owner_ok(st)) return "belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "can be written by other users";
    // A link may lead out of the plug-in folder: the folder it leads to must be as safe.
    const std::string folder = parent_of(real);
    if (folder != real_path(parent_of(path))) {
        const std::string why = unsafe_folder_reason(folder);
        if (!why.empty()) return "leads to a folder that " + why;
    }
    return {};
}

}  // namespace benthix
