// What the sonar object asks of the parts of the plug-in that come later (display, network, tracker,
// recorder, control panel, profile): one interface with do-nothing defaults until those parts fill it.
#pragma once

#include <cstdint>
#include <string>

#include "sonar/export.hpp"

class CSonar;
class CSubseaCfg;

namespace sonar {

class SONAR_API SonarServices {
public:
    virtual ~SonarServices();
    /// Profile ("Benthix.ini", sections of the sonar): read when a view starts, saved when it ends.
    virtual void LoadProfile(CSonar&) {}
    virtual void SaveProfile(CSonar&) {}
    /// Profile value "PingsPerProfile" of section "Sonar" (default 1).
    virtual int PingsPerProfile() { return 1; }
    /// Reads a default-settings document (a sensor document of the program: its header, then the
    /// sonar's configuration block) into the sonar; false when the file cannot be opened or its
    /// archive fails (a header of an unknown version, a block cut short or damaged).
    virtual bool LoadDefaultSettings(CSonar& sonar, const std::string& path);
    /// The control panel's pages show the current head again (the panel's UpdatePages when it exists).
    virtual void RefreshPanel(CSonar&);
    /// The surface page shows a new sector centre (the panel's Surface page when it serves this sonar).
    virtual void ShowSectorCentre(CSonar&, unsigned degrees);
    /// A parameter change for the network clients (server mode): network command id and value.
    virtual void NetworkSend(CSonar&, int /*command*/, int /*value*/) {}
    /// One step of the network client (network mode 2); its result is the turn's result.
    virtual int NetworkClientStep(CSonar&) { return 0; }
    /// Broker subscriptions of the navigation inputs (message name, sub-key).
    virtual void Subscribe(const std::string& /*message*/, const std::string& /*subKey*/) {}
    virtual void Unsubscribe(const std::string& /*message*/, const std::string& /*subKey*/) {}
    /// One playback record was read and shown; false when the archive is not open.
    virtual bool PlaybackStep(CSonar&) { return false; }
    /// A new ping was shown: the recorder writes it while recording.
    virtual void RecordPing(CSonar&) {}
    /// Network mode and followed server key (from the configuration block and the I\\O page).
    virtual void SetNetwork(CSonar&, uint8_t mode, const std::string& serverKey);
};

/// The plug-in's own services: profile, recorder and network link (the ones in force
/// unless others are set).
class SONAR_API CoreServices : public SonarServices {
public:
    void LoadProfile(CSonar&) override;
    void SaveProfile(CSonar&) override;
    int PingsPerProfile() override;
    bool PlaybackStep(CSonar&) override;
    void RecordPing(CSonar&) override;
    // Network link (network_link.cpp): the sonar's own broker registration.
    void NetworkSend(CSonar&, int command, int value) override;
    int NetworkClientStep(CSonar&) override;
    void Subscribe(const std::string& message, const std::string& subKey) override;
    void Unsubscribe(const std::string& message, const std::string& subKey) override;
    void SetNetwork(CSonar&, uint8_t mode, const std::string& serverKey) override;
};
[[nodiscard]] SONAR_API CoreServices& core_services();

/// The services in force (never null); nullptr puts the plug-in's own ones back.
[[nodiscard]] SONAR_API SonarServices& services();
SONAR_API void set_services(SonarServices* s);

}  // namespace sonar
