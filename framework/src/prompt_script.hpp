// The record and the script of unattended runs, shared by the message boxes and the file prompts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvek::framework::prompt_script {

/// A text on one line: line breaks written as \n, carriage returns dropped.
[[nodiscard]] std::string OneLine(std::string_view text);

/// Appends one line to the record file (ORVEK_MSGBOX_RECORD), when one is named.
void Record(const std::string& line);

/// Whether a script (ORVEK_MSGBOX_SCRIPT) is named: then nobody is there to answer.
[[nodiscard]] bool Present();

/// One line of the script: an answer alone, or "substring=>answer".
struct Rule {
    bool conditional = false;  ///< the line has "=>"
    std::string substring;     ///< what the prompt's line must hold (conditional rules)
    std::string answer;
    [[nodiscard]] bool Speaks(const std::string& line) const {
        return conditional && line.find(substring) != std::string::npos;
    }
};

/// The script's rules in order, comments and empty lines left out (none without a script).
[[nodiscard]] std::vector<Rule> Rules();

}  // namespace orvek::framework::prompt_script
