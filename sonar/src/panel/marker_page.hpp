// The "Markers" page: the markers of the current view, the selected marker's settings and
// readouts, the target tracking settings, and three floating windows with the selected target's
// latitude, longitude and depth.
//
// The page has two views: the markers view (symbol, label, cursor line, readout windows, the
// marker measured to) and the targets view (tracking, size, speed, QC filter, image threshold,
// auto-align, update filter period); the marker list, Add, Del, the view switch and the position
// group are shown in both. Controls are reached by their identifiers (`Item`).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "sonar/export.hpp"
#include "sonar_page.hpp"

class CMarker;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvek::sonar {

class SONAR_API CMarkerPage : public CSonarPage {
public:
    CMarkerPage();
    ~CMarkerPage() override;

    // --- Operations (window thread) -------------------------------------------------------------
    /// The current view's marker at `index` (-1: the list's selection); null without a sonar, a
    /// view object, a selection, or for an index out of range.
    CMarker* GetMarker(int index = -1) const;
    /// Page fields and controls from the selected marker.
    void LoadMarker();
    /// The page's refresh: spin ranges, both lists, the selection, labels, the view switch.
    void RebuildMarkerList();
    /// A new marker on the current view, drawn at range 0, bearing 0, selected.
    void NewMarker();
    /// Stops tracking of the selected marker, removes, erases and deletes it.
    void DeleteMarker();
    void SelectMarker(int index);
    void DeleteAllMarkers();
    /// The tracker published the selected target: its readouts and position on the page.
    void ShowTargetPosition();
    /// The cursor moved: the selected marker's readouts and position on the page.
    void ShowCursorReadouts();
    /// Closes the open latitude, longitude and depth windows.
    void CloseAdjusters();
    /// The markers page record: u32 1, then for the latitude, longitude and depth windows the open
    /// flag and, when open, the window's place record.
    void Serialize(orvek::framework::CArchive& ar);
    CPageRecord& Record();

    bool OnSetActive() override;

    /// A control by its identifier (null for an unknown one).
    [[nodiscard]] QWidget* Item(int id) const;
    template <class T>
    [[nodiscard]] T* ItemAs(int id) const {
        return dynamic_cast<T*>(Item(id));
    }

    // --- Fields exchanged with the controls ------------------------------------------------------
    int m_nSelection = -1;                                                              ///< 1038
    int m_nSymbol = -1;                                                                 ///< 1039
    std::string m_strLabel;                                                             ///< 1040
    int m_bLineToCursor = 0;                                                            ///< 1041
    int m_bOriginInfo = 0;                                                              ///< 1065
    int m_bCursorInfo = 0;                                                              ///< 1066
    int m_bLinkedInfo = 0;                                                              ///< 1067
    double m_dRange = 0, m_dBearing = 0, m_dRangeToCursor = 0, m_dBearingToCursor = 0;  ///< 1042 to 1045
    int m_nLinkedMarker = -1;                                                           ///< 1046
    int m_bTracking = 0;                                                                ///< 1047
    double m_dTargetSize = 0;                                                           ///< 1048, display units
    int m_nSpeed = 0;                                        ///< 1051, display units per second
    int m_nQcFilter = 0;                                     ///< 1050
    int m_nThreshold = 0;                                    ///< 1049
    int m_bFollowSector = 0;                                 ///< 1052
    int m_nSmoothing = 1;                                    ///< 1058
    double m_dLatitude = 0, m_dLongitude = 0, m_dDepth = 0;  ///< 1057, 1053, 1054
    int m_nView = 0;                                         ///< 0 markers view, 1 targets view

    /// The floating latitude, longitude and depth windows (owned; null while closed). They are
    /// children of the sonar's view, so a view that goes first takes them with it: null again then.
    QPointer<orvek::sensor::CAnnotDlg> m_pLatitudeWnd;
    QPointer<orvek::sensor::CAnnotDlg> m_pLongitudeWnd;
    QPointer<orvek::sensor::CAnnotDlg> m_pDepthWnd;

    // --- Control handlers (public for the adjusters and tests) -----------------------------------
    void OnSelectMarker();
    void OnSymbol();
    void OnLabelChange();
    void OnLineToCursor();
    void OnInfoCheck();
    void OnLinkedMarker();
    void OnTrackingOptions();
    void OnSizeSpin(int steps);
    void OnQcFilter();
    void OnThreshold();
    void OnSpeed();
    void OnFollowSector();
    void OnSwitchView();
    /// The check 1070, 1071 or 1072: the window opens or closes.
    void OnPositionWindow(int which);

private:
    bool read_controls();
    void write_controls();
    /// Takes the marker's range, bearing, cursor and target values into the page and shows them.
    void show_readouts(const CMarker& m);
    void apply_view();
    void refresh_position_windows();
    void fill_position_window(int which);
    void set_tracking_options();
    QPointer<orvek::sensor::CAnnotDlg>& position_slot(int which);
    void add(int id, QWidget* w) { m_items[id] = w; }

    std::map<int, QWidget*> m_items;
    std::vector<QWidget*> m_spinCells;  ///< the cells of the targets view's number edits with their spins
    std::unique_ptr<CPageRecord> m_record;
    int m_nUpdating = 0;      ///< the page writes its controls (their notices are ignored)
    bool m_bLaidOut = false;  ///< the position group has been shown
};

}  // namespace orvek::sonar
