// Hardware setup, About, and the unattended mode of the host's dialogs.
#include "dialogs.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "framework/message_box.hpp"
#include "platform/settings.hpp"
#include "platform/version_record.hpp"

namespace benthix {

// Holds the hardware setup dialog, the About box and the switch that lets dialogs run with nobody
// to answer them. CHardwareDlg copies between its controls and a CHardwareSettings: a change in a
// list reads all controls, calls the matching handler of the settings and then reports sends that
// failed. m_bFilling marks changes the code makes itself, so that showing the settings does not
// count as input. When the script variable in the environment is set and not empty, a dialog
// writes a line to the record file instead of waiting for the operator.
bool dialogs_unattended() {
    const char* s = std::getenv(orvek::settings::kMsgBoxScript);
    return s != nullptr && *s != '\0';
}

void record_dialog(const std::string& caption, const std::string& text) {
    const char* path = std::getenv(orvek::settings::kMsgBoxRecord);
    if (!path || !*path) return;
    std::string line = caption + "|" + text;
    std::string out;
    // A line break in the text is written as a backslash and an n, so each dialog keeps to one
    // line of the file, however many rows its text has.
    for (char c : line) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    // The file is opened anew for each record, so it must be in append mode or the earlier ones
    // would be lost.
    std::ofstream(path, std::ios::app) << out << '\n';
}

// --- Telemetry and Video Setup --------------------------------------------------------------------------
namespace {
// The position in the list is what the settings store, so the order of the texts matters. The box
// starts without a parent; the layout it is added to supplies one, which then deletes it.
QComboBox* list_of(const auto& texts) {
    auto* box = new QComboBox;
    for (const char* t : texts) box->addItem(t);
    return box;
}
}  // namespace

CHardwareDlg::CHardwareDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(CHardwareSettings::kCaption);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("WARNING: Sensor comms suspended until this window is closed."));
    auto row = [layout](const char* label, QWidget* w) {
        auto* h = new QHBoxLayout;
        h->addWidget(new QLabel(label));
        h->addWidget(w);
        layout->addLayout(h);
    };
    // Both baud lists are filled from one table, so equal indexes mean equal rates in the two
    // directions.
    row("Down-link baud:", m_down = list_of(CHardwareSettings::kBauds));
    row("Up-link baud:", m_up = list_of(CHardwareSettings::kBauds));
    row("Comms mode:", m_comms = list_of(CHardwareSettings::kCommsModes));
    row("Video mode:", m_mode = list_of(CHardwareSettings::kVideoModes));
    auto* video = new QGroupBox("Video Adjustment");
    auto* v = new QVBoxLayout(video);
    // The two radio buttons share the group box as parent, which makes Qt treat them as exclusive;
    // read_controls therefore needs to look at only one of them.
    v->addWidget(m_rgb = new QRadioButton("RGB"));
    v->addWidget(m_svhs = new QRadioButton("S-VHS and composite"));
    auto* hShift = new QScrollBar(Qt::Horizontal);
    auto* vShift = new QScrollBar(Qt::Vertical);
    hShift->setObjectName("HorizontalShift");  // spin 1007
    vShift->setObjectName("VerticalShift");    // spin 1003
    for (QScrollBar* s : {hShift, vShift}) {
        // Three positions: 0 is rest, and -1 and 1 are one step to either side.
        s->setRange(-1, 1);
        s->setValue(0);
    }
    v->addWidget(hShift);
    v->addWidget(vShift);
    layout->addWidget(video);
    layout->addWidget(m_advanced = new QPushButton("Advanced >>"));
    m_advancedGroup = new QGroupBox("Advanced Video Options");
    auto* a = new QVBoxLayout(m_advancedGroup);
    a->addWidget(m_line = list_of(CHardwareSettings::kLineFilters));
    a->addWidget(m_bw = list_of(CHardwareSettings::kBwFilters));
    a->addWidget(m_colourBar = new QCheckBox("Colour Bar"));
    layout->addWidget(m_advancedGroup);
    layout->addWidget(m_status = new QLabel);
    m_status->setStyleSheet("QLabel { color: rgb(200,0,0); }");
    m_status->setWordWrap(true);
    m_status->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    m_advancedGroup->setVisible(false);
    m_line->setEnabled(false);
    m_bw->setEnabled(false);

    // The handler is a member function of CHardwareSettings. It is called after all controls have
    // been read, so it also sees the present state of the others.
    auto on = [this](auto* box, auto handler) {
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, handler](int) {
            // show_members raises this signal too. Without the test, a half-filled dialog would be
            // read back over the very settings that are still to be shown.
            if (m_bFilling) return;
            read_controls();
            (m_settings.*handler)();
            report_failures(false);
        });
    };
    on(m_mode, &CHardwareSettings::OnVideoChanged);
    on(m_bw, &CHardwareSettings::OnFilterChanged);
    on(m_line, &CHardwareSettings::OnFilterChanged);
    on(m_up, &CHardwareSettings::OnUpBaudChanged);
    on(m_down, &CHardwareSettings::OnDownBaudChanged);
    on(m_comms, &CHardwareSettings::OnCommsModeChanged);
    connect(m_colourBar, &QCheckBox::toggled, this, [this] {
        if (m_bFilling) return;
        read_controls();
        m_settings.OnVideoChanged();
        report_failures(false);
    });
    // The signal comes for both directions of the switch, so one connection covers both buttons.
    // The choice is only stored here; OnClose calls ApplyHardwareSettings later.
    connect(m_rgb, &QRadioButton::toggled, this, [this] {
        if (!m_bFilling) read_controls();
    });
    // The spins: each click is a step; the bar springs back to the middle.
    auto spin = [this](QScrollBar* bar, bool horizontal) {
        connect(bar, &QScrollBar::valueChanged, this, [this, bar, horizontal](int value) {
            if (m_bFilling || value == 0) return;
            read_controls();
            if (horizontal) m_settings.OnHorizontalSpin(value);
            else m_settings.OnVerticalSpin(value);
            report_failures(false);
            // Without the return to 0, a second click the same way would meet the end of the range
            // and raise no signal. The return raises the signal itself, and the flag keeps it from
            // counting as a step.
            m_bFilling = true;
            bar->setValue(0);
            m_bFilling = false;
        });
    };
    spin(hShift, true);
    spin(vShift, false);
    connect(m_advanced, &QPushButton::clicked, this, [this] { ToggleAdvanced(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnClose(); });
    show_members();
    hide();
}

void CHardwareDlg::read_controls() {
    m_settings.m_nDownBaud = m_down->currentIndex();
    m_settings.m_nUpBaud = m_up->currentIndex();
    m_settings.m_nVideoMode = m_mode->currentIndex();
    m_settings.m_nVideoInput = m_svhs->isChecked() ? 1 : 0;
    m_settings.m_nBwFilter = m_bw->currentIndex();
    m_settings.m_nLineFilter = m_line->currentIndex();
    m_settings.m_bColourBar = m_colourBar->isChecked() ? 1 : 0;
    m_settings.m_nCommsMode = m_comms->currentIndex();
}

void CHardwareDlg::show_members() {
    // The flag is simply set and cleared, not counted, so calling this from code that has set it
    // already would end that code's protection early.
    m_bFilling = true;
    m_down->setCurrentIndex(m_settings.m_nDownBaud);
    m_up->setCurrentIndex(m_settings.m_nUpBaud);
    m_mode->setCurrentIndex(m_settings.m_nVideoMode);
    (m_settings.m_nVideoInput ? m_svhs : m_rgb)->setChecked(true);
    m_bw->setCurrentIndex(m_settings.m_nBwFilter);
    m_line->setCurrentIndex(m_settings.m_nLineFilter);
    m_colourBar->setChecked(m_settings.m_bColourBar != 0);
    m_comms->setCurrentIndex(m_settings.m_nCommsMode);
    m_bFilling = false;
}

// The path is kept for SaveSettings. The controls are filled after ApplyHardwareSettings, so they
// show the values as that call left them.
void CHardwareDlg::LoadAndApply(const std::string& iniPath) {
    m_strIniPath = iniPath;
    m_settings.Load(iniPath);
    m_settings.ApplyHardwareSettings();
    show_members();
    report_failures(false);
}

void CHardwareDlg::ShowSetup() {
    if (dialogs_unattended()) {
        record_dialog(CHardwareSettings::kCaption, "Close");
        // The same route as a real Close, so the settings are applied in the unattended mode as
        // well.
        OnClose();
        return;
    }
    show();
    // An open dialog may lie behind other windows, and show() alone would not bring it forward.
    raise();
}

void CHardwareDlg::OnClose() {
    read_controls();
    m_settings.ApplyHardwareSettings();
    show_members();
    hide();
    // The window is hidden by now and its status line with it, so a failure is told in a message
    // box.
    report_failures(true);
}

void CHardwareDlg::report_failures(bool closing) {
    if (m_settings.m_nFailedSends == 0) {
        m_status->hide();
        return;
    }
    static constexpr const char* kLost =
        "Settings could not be sent to the control unit: the Multi-Drop port cannot be written.";
    // The count is used up by the report, so each one covers only the sends since the last. After
    // a later change without failures, the branch above hides the text again.
    m_settings.m_nFailedSends = 0;
    if (closing) {
        m_status->hide();
        orvek::framework::MessageBox(kLost, "");
    } else {
        m_status->setText(kLost);
        m_status->show();
    }
}

void CHardwareDlg::SaveSettings() {
    // The path is empty until LoadAndApply has run, so settings that were never loaded are not
    // written to a file.
    if (!m_strIniPath.empty()) m_settings.Save(m_strIniPath);
}

void CHardwareDlg::ToggleAdvanced() {
    m_settings.m_bAdvanced = !m_settings.m_bAdvanced;
    const bool shown = m_settings.m_bAdvanced != 0;
    m_advanced->setText(shown ? "<< Simple" : "Advanced >>");
    m_advancedGroup->setVisible(shown);
    m_line->setEnabled(shown);
    m_bw->setEnabled(shown);
    // Lets the window shrink again when the group is folded away; otherwise it would keep the
    // larger size.
    adjustSize();
}

// --- About ------------------------------------------------------------------------------------------------
CAboutDlg::CAboutDlg(const CBenthixApp& app, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Benthix");
    for (const auto& [name, lib] : app.m_mapLibs) {
        std::string version;
        // A library without a readable version record keeps its row, with the version left empty.
        if (auto rec = orvek::read_version_record(lib->m_strPath)) {
            version = orvek::VersionRecord::format(rec->fileVersion);
        }
        // The function may be absent and may also return null. Both give an empty text, as a
        // std::string must not be built from a null pointer.
        std::string features =
            lib->m_pGetFeatures ? std::string(lib->m_pGetFeatures() ? lib->m_pGetFeatures() : "") : "";
        // The display thus runs against the order of the map: libraries visited as A, B are listed
        // as B, A.
        m_rows.insert(m_rows.begin(), {name, version, features});  // each row goes in at the top
    }
    if (auto own = orvek::program_version_record()) {
        m_strVersion = orvek::VersionRecord::format(own->fileVersion);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString("Benthix Version ") + QString::fromStdString(m_strVersion)));
    auto* list = new QTreeWidget;
    list->setRootIsDecorated(false);
    list->setHeaderLabels({"Sensor DLL", "Version", "Features"});
    const QFontMetrics fm(list->font());
    list->setColumnWidth(0, 2 * fm.horizontalAdvance(")Sensor DLL"));
    list->setColumnWidth(1, 2 * fm.horizontalAdvance("Version"));
    list->setColumnWidth(2, 4 * fm.horizontalAdvance("Additional Features"));
    for (const auto& r : m_rows) {
        list->addTopLevelItem(new QTreeWidgetItem(
            {QString::fromStdString(r[0]), QString::fromStdString(r[1]), QString::fromStdString(r[2])}));
    }
    layout->addWidget(list);
    layout->addWidget(new QLabel("Sonar control and display for subsea survey."));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void RunAbout(const CBenthixApp& app, QWidget* parent) {
    CAboutDlg dlg(app, parent);
    if (dialogs_unattended()) {
        // The dialog is built in the unattended mode too, because its constructor collects the
        // version and the rows; only exec() is left out.
        std::string text = dlg.m_strVersion;
        for (const auto& r : dlg.m_rows) text += "\n" + r[0] + " " + r[1] + " " + r[2];
        record_dialog("About Benthix", text);
        return;
    }
    dlg.exec();
}

}  // namespace benthix
