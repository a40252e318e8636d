// Shared pieces of the host's tests: a plug-in folder of their own, the recorded message boxes, a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings.hpp"

namespace bxtest {

namespace fs = std::filesystem;

inline std::string unique_name(const char* what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(what) + "-" + std::to_string(::getpid());
    if (info) name += std::string("-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

/// A folder beside the build tree's plug-in folder, lib/orvek/<name> (so a copied plug-in finds
/// the libraries as from the plug-in folder, "../.."), removed at the end.
struct TempFolder {
    explicit TempFolder(const char* what = "bxt")
        : path(std::string(BX_BUILD_DIR) + "/lib/orvek/" + unique_name(what)) {
        fs::remove_all(path);
        fs::create_directories(path);
        ::chmod(path.c_str(), 0755);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    /// Copies a file in under a name of its own choosing.
    void add(const std::string& from, const std::string& as) const {
        fs::copy_file(from, path + "/" + as, fs::copy_options::overwrite_existing);
        ::chmod((path + "/" + as).c_str(), 0755);
    }
    std::string path;
};

/// A fixture plug-in's file.
inline std::string fixture(const std::string& target, const std::string& file) {
    return std::string(BX_FIXTURE_DIR) + "/" + target + "/" + file;
}
inline std::string built_sonar() { return std::string(BX_BUILD_DIR) + "/lib/libsonar.so"; }

/// Records every message box of the test into a file of its own and reads them back; every box
/// is answered OK at once, so no test waits for a window nobody sees.
struct MessageRecord {
    MessageRecord()
        : path(std::string(BX_BUILD_DIR) + "/" + unique_name("msgbox") + ".txt"),
          script(std::string(BX_BUILD_DIR) + "/" + unique_name("msgscript") + ".txt") {
        ::unlink(path.c_str());
        std::ofstream(script) << "IDOK\n";
        ::setenv(orvek::settings::kMsgBoxRecord, path.c_str(), 1);
        ::setenv(orvek::settings::kMsgBoxScript, script.c_str(), 1);
    }
    ~MessageRecord() {
        ::unsetenv(orvek::settings::kMsgBoxRecord);
        ::unsetenv(orvek::settings::kMsgBoxScript);
        ::unlink(path.c_str());
        ::unlink(script.c_str());
    }
    [[nodiscard]] std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
    void clear() const { ::unlink(path.c_str()); }
    std::string path;
    std::string script;
};

/// A pseudo-terminal whose far side is mapped to COM1 (port index 0).
struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        name = ::ptsname(master);
        keep = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // the line stays up between opens
    }
    ~Pty() {
        ::unsetenv(orvek::settings::kSerialMap);
        ::close(keep);
        ::close(master);
    }
    /// Maps COM1 (and more, when asked) to this terminal.
    void map_ports(int count = 1) const {
        std::string map;
        for (int i = 1; i <= count; ++i)
            map += (i > 1 ? ";" : "") + std::string("COM") + std::to_string(i) + "=" + name;
        ::setenv(orvek::settings::kSerialMap, map.c_str(), 1);
    }
    int master = -1;
    int keep = -1;
    std::string name;
};

/// An INI file of the test's own.
struct IniFile {
    explicit IniFile(const std::string& text)
        : path(std::string(BX_BUILD_DIR) + "/" + unique_name("ini") + "-" + std::to_string(next()) + ".ini") {
        std::ofstream(path) << text;
    }
    ~IniFile() { ::unlink(path.c_str()); }
    static int next() {
        static int n = 0;
        return ++n;
    }
    std::string path;
};

}  // namespace bxtest
