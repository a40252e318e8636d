// CTargetTracker: the navigation fields of the sonar's target tracker that the sonar object fills.
//
// Target finding, matching and smoothing belong to the tracker's own part; this holds what the
// navigation inputs write and what the head parameters reset.
#pragma once

#include <cstdint>

#include "sonar/export.hpp"

class CSonarGr;

class SONAR_API CTargetTracker {
public:
    virtual ~CTargetTracker();
    double m_dLatitude = 0.0;   ///< position of the vessel, in the units of the geodesy position record
    double m_dLongitude = 0.0;
    double m_dHeight = 0.0;
    double m_dDepth = 0.0;      ///< metres
    double m_dHeading = 0.0;    ///< degrees
    uint32_t m_bPositionSeen = 0;
    CSonarGr* m_pGr = nullptr;  ///< the display the tracker is attached to
    // Settings kept in the configuration block (the input names are the sonar's own).
    double m_dVerticalAngle = 90.0; ///< degrees from the vertical
    double m_dOffsetX = 0.0;
    double m_dOffsetY = 0.0;
    double m_dOffsetZ = 0.0;
    uint32_t m_nImageThreshold = 8; ///< 1 to 10
    unsigned m_nResets = 0;

    void Attach(CSonarGr* gr) { m_pGr = gr; }
    /// Forgets the targets (range or head changed).
    virtual void Reset() { ++m_nResets; }
};
