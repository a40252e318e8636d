// The record and script files of the unattended message boxes and prompts, one pair per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/settings.hpp"

/// Names a record file (ORVEK_MSGBOX_RECORD) for the test and takes both variables away after it;
/// `script` writes the script and names it (ORVEK_MSGBOX_SCRIPT).
class ScriptedPrompts : public ::testing::Test {
protected:
    explicit ScriptedPrompts(const char* what) : m_what(what) {}
    void SetUp() override {
        const std::string base = ::testing::TempDir() + m_what + "-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_record = base + ".rec";
        m_script = base + ".script";
        std::remove(m_record.c_str());
        std::remove(m_script.c_str());
        ::setenv(orvek::settings::kMsgBoxRecord, m_record.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv(orvek::settings::kMsgBoxRecord);
        ::unsetenv(orvek::settings::kMsgBoxScript);
        std::remove(m_record.c_str());
        std::remove(m_script.c_str());
    }
    void script(const std::string& text) {
        std::ofstream(m_script) << text;
        ::setenv(orvek::settings::kMsgBoxScript, m_script.c_str(), 1);
    }
    std::string recorded() {
        std::ifstream in(m_record);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string m_what, m_record, m_script;
};
