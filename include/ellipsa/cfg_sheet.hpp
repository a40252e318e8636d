// The configuration sheet "Geodetic Parameters" of a geodesy object: spheroid, projection and
// transformation pages over a working copy, applied to the live object on OK or Apply.
//
// The sheet is a window of its own on the window thread: `CGeodesy::Configure` opens it and returns
// at once, the program keeps working while it is open. Controls carry their dialog identifiers as
// object names ("1031", ...).
#pragma once

#include <QDialog>

#include "ellipsa/export.hpp"
#include "ellipsa/geodesy.hpp"
#include "framework/property_sheet.hpp"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QGroupBox;

/// A row of degrees, minutes, seconds and hemisphere edits.
struct ELLIPSA_API CDmsRow {
    QLabel* label = nullptr;
    QLineEdit* deg = nullptr;
    QLineEdit* min = nullptr;
    QLineEdit* sec = nullptr;
    QLineEdit* hem = nullptr;
    QLabel* marks[3] = {};  ///< the degree, minute and second signs
    void SetVisible(bool visible, bool withHemisphere = true);
    void SetReadOnly(bool readOnly);
    /// Shows a value: kind 1 N/S, 2 E/W, 0 no hemisphere (a minus sign on the degrees instead);
    /// the seconds cut to `decimals` decimals.
    void Show(double degrees, int kind, int decimals);
    /// Reads the row: degrees + minutes/60 + seconds/3600, negated for a hemisphere beginning with
    /// "S" or "W" (any case) or a minus sign on the degrees. With `messages` a bad number shows the
    /// framework's message; false then.
    bool Read(double& degrees, bool messages) const;
};

class ELLIPSA_API CSpheroidPage : public orvek::framework::CPropertyPage {
public:
    CSpheroidPage(CGeodesy* working, CGeodesy* live);
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool OnApply() override;

    /// Shows a row of the table in the controls and applies it to the working copy.
    void ShowRow(int row);
    /// Applies the current row to the working copy.
    void ApplyRow();
    /// Stores the controls into the current row; false (with a message) when a value cannot be used.
    bool StoreRow();
    int CurrentRow() const { return m_nRow; }
    /// Makes a row current as a selection of its list item would.
    void SelectRow(int row);
    void SetLive(CGeodesy* live) { m_pLive = live; }

    QTreeWidget* m_List = nullptr;      // 1069
    QLineEdit* m_Axis = nullptr;        // 1031
    QLineEdit* m_Flattening = nullptr;  // 1035
    QRadioButton* m_InvFlat = nullptr;  // 1033
    QRadioButton* m_Ecc2 = nullptr;     // 1034
    QLabel* m_ShiftTitle = nullptr;     // 1083
    QLineEdit* m_Shift[7] = {};         // dX 1036, dY 1042, dZ 1044, rX 1037, rY 1043, rZ 1045, dS 1047
    QRadioButton* m_Wgs84 = nullptr;    // 1038
    QRadioButton* m_Local = nullptr;    // 1039

private:
    void OnItemChanged();
    void OnListClicked();
    void OnFlatteningForm();
    void OnFlatteningChanged();
    void FillList();
    void FindCurrentRow();
    void ShowFlattening();
    bool ReadFlattening(double& invF, bool messages);

    CGeodesy* m_pWorking;
    CGeodesy* m_pLive;
    int m_nRow = -1;
    int m_nShowing = 0;  ///< controls are being written by the page
    bool m_bFilled = false;
};

class ELLIPSA_API CZoneDlg : public QDialog {
public:
    explicit CZoneDlg(QWidget* parent = nullptr);
    QLineEdit* m_Zone = nullptr;         // 1041
    QRadioButton* m_Northern = nullptr;  // 1038
    QRadioButton* m_Southern = nullptr;  // 1039
    int m_nZone = 0;
    bool m_bSouthern = false;
    void accept() override;
};

class ELLIPSA_API CProjectionPage : public orvek::framework::CPropertyPage {
public:
    CProjectionPage(CGeodesy* working, CGeodesy* live);
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool OnApply() override;

    void ShowPage();
    /// Reads the controls into the working copy and sets the projection up; false keeps the user here.
    bool ReadPage();
    void ChooseProjection(int entry);
    /// Metres (1), Feet (2) or Yards (5).
    void ChooseUnits(int code);
    void OnZone();
    void SetLive(CGeodesy* live) { m_pLive = live; }

    QListWidget* m_List = nullptr;         // 1037
    QRadioButton* m_Metres = nullptr;      // 1038
    QRadioButton* m_Feet = nullptr;        // 1039
    QRadioButton* m_Yards = nullptr;       // 1040
    QLineEdit* m_ToMetres = nullptr;       // 1041
    QLineEdit* m_FalseEasting = nullptr;   // 1044
    QLineEdit* m_FalseNorthing = nullptr;  // 1045
    QLabel* m_EastingUnits = nullptr;      // 1070
    QLabel* m_NorthingUnits = nullptr;     // 1071
    QRadioButton* m_European = nullptr;    // 1042
    QRadioButton* m_Australian = nullptr;  // 1043
    CDmsRow m_LatOrigin, m_LonOrigin, m_Parallel1, m_Parallel2;
    QLabel* m_ScaleLabel = nullptr;       // 1068
    QLineEdit* m_Scale = nullptr;         // 1054
    QPushButton* m_ZoneButton = nullptr;  // 1055
    /// Runs the zone dialog (replaceable for tests); true for OK.
    std::function<bool(CZoneDlg&)> RunZoneDialog;

private:
    CGeodesy* m_pWorking;
    CGeodesy* m_pLive;
    int m_nShowing = 0;
    bool m_bFilled = false;
};

class ELLIPSA_API CTransformPage : public orvek::framework::CPropertyPage {
public:
    explicit CTransformPage(CGeodesy* working);
    bool OnSetActive() override;

    void FromGrid();
    void FromLocal();
    void FromWgs84();

    CDmsRow m_WgsLat, m_WgsLon, m_LocalLat, m_LocalLon;
    QLineEdit* m_WgsHeight = nullptr;    // 1054
    QLineEdit* m_LocalHeight = nullptr;  // 1063
    QLineEdit* m_Easting = nullptr;      // 1064
    QLineEdit* m_Northing = nullptr;     // 1065
    QLabel* m_EastingUnits = nullptr;    // 1080
    QLabel* m_NorthingUnits = nullptr;   // 1081
    int m_nBusy = 0;                     ///< the page's busy word for the dialog-control aids

private:
    enum Source { kGrid, kLocal, kWgs84 };
    void Connect(QLineEdit* edit, Source source, int check);
    void OnEdit(QLineEdit* edit, Source source, int check);
    void ShowLocal(const tagGeog& g);
    void ShowWgs84(const tagGeog& g);
    void ShowGrid(const tagGrid& g, double toMetres);

    CGeodesy* m_pWorking;
};

class ELLIPSA_API CCfgSheet : public orvek::framework::CPropertySheet {
public:
    explicit CCfgSheet(CGeodesy* live);
    ~CCfgSheet() override;
    /// Makes the three pages and adds them in the order spheroid, projection, transformation.
    void CreatePages();
    /// Copies the working copy into the live object under its lock.
    void CopyToLive();
    /// Forgets the live object (it is going): OK and Apply then change only the working copy.
    void Detach();

    CGeodesy m_Working;
    CSpheroidPage* m_pSpheroidPage = nullptr;
    CProjectionPage* m_pProjectionPage = nullptr;
    CTransformPage* m_pTransformPage = nullptr;
    CGeodesy* m_pLive;
};

/// Runs the sheet of a geodesy object: the working copy from the object, the sheet shown; on OK the
/// working copy goes back into the object, and the sheet-open flag is cleared when the sheet closes.
ELLIPSA_API int ConfigureThreadProc(CGeodesy* geodesy);
