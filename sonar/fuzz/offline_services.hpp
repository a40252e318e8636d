// The sonar plug-in's own services for its fuzz targets, without the network link: a block or
// recording that selects a network mode keeps it in the record and never registers with a broker.
#pragma once

#include <cstdint>
#include <string>

#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

namespace sonar::fuzz {

struct OfflineServices : CoreServices {
    void NetworkSend(CSonar&, int, int) override {}
    int NetworkClientStep(CSonar&) override { return 0; }
    void Subscribe(const std::string&, const std::string&) override {}
    void Unsubscribe(const std::string&, const std::string&) override {}
    void SetNetwork(CSonar& s, uint8_t mode, const std::string& serverKey) override {
        SonarServices::SetNetwork(s, mode, serverKey);  // kept in the record only
    }
    // The profile stays where it is: nothing is read from or written to "Benthix.ini".
    void LoadProfile(CSonar&) override {}
    void SaveProfile(CSonar&) override {}
};

/// Message boxes answered "No" and no file prompts.
struct QuietUi : orvek::sensor::UiServices {
    int message_box(const std::string&, const std::string&, unsigned) override { return orvek::sensor::kIdNo; }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
};

/// Installs both once per process.
inline void UseOfflineServices() {
    static OfflineServices services;
    static QuietUi ui;
    set_services(&services);
    orvek::sensor::set_ui(&ui);
}

}  // namespace sonar::fuzz
