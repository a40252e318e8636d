// Message boxes of the sensor layer, recorded instead of shown (every answer is OK).
#pragma once

#include <string>
#include <vector>

#include "sensor/ui_services.hpp"

struct BoxUi : orvek::sensor::UiServices {
    std::vector<std::string> texts;
    int message_box(const std::string&, const std::string& text, unsigned) override {
        texts.push_back(text);
        return orvek::sensor::kIdOk;
    }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
};
