// The sensor options dialog's lists, its Multi-Drop rule, Poll and OK.
#include "benthix/sensor_dlg.hpp"

#include <algorithm>
#include <cctype>

#include "benthix/benthix_app.hpp"
#include "sensor/sensor.hpp"

namespace benthix {

namespace {

// Keeps the dialog's sensor IDs and their selection flags in two parallel arrays, which add_id
// grows together in case-insensitive order. Open fills them from m_strIds, Poll refills them by
// detection, and Ok writes the selected IDs back to m_strIds. ApplyRules follows each change of
// type or selection and derives Multi-Drop from the type.
bool less_nocase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

void CSensorDlg::add_id(const std::string& id) {
    if (id.empty() || std::find(m_arrIds.begin(), m_arrIds.end(), id) != m_arrIds.end()) return;
    const auto at = std::upper_bound(m_arrIds.begin(), m_arrIds.end(), id, less_nocase);
    // Taken before the insert, which invalidates the iterator; the new flag must land at the same
    // index as its ID.
    const auto index = at - m_arrIds.begin();
    m_arrIds.insert(at, id);
    m_arrSelected.insert(m_arrSelected.begin() + index, false);
}

void CSensorDlg::Open() {
    m_arrIds.clear();
    m_arrSelected.clear();
    const auto preset = split_config(m_strIds);
    for (const auto& id : preset) add_id(id);
    add_id(kDemoMode);
    if (m_bSelectPreset) {
        for (const auto& id : preset) SelectId(id, true);
    }
    if (m_strType.empty() && !m_arrTypes.empty()) m_strType = m_arrTypes.front();
    ApplyRules();
}

void CSensorDlg::ChooseType(const std::string& type) {
    if (std::find(m_arrTypes.begin(), m_arrTypes.end(), type) != m_arrTypes.end()) m_strType = type;
    ApplyRules();
}

void CSensorDlg::SelectId(const std::string& id, bool selected) {
    for (std::size_t i = 0; i < m_arrIds.size(); ++i) {
        if (m_arrIds[i] == id) m_arrSelected[i] = selected;
    }
    ApplyRules();
}

void CSensorDlg::ClickMultiDrop(bool checked) {
    m_bMultiDrop = checked;
    ApplyRules();
}

// The type alone decides, so a value set by ClickMultiDrop does not outlast this call.
void CSensorDlg::ApplyRules() { m_bMultiDrop = m_strType == "PROFILER" || m_strType == "SONAR  KQB006"; }

bool CSensorDlg::OkEnabled() const {
    if (!m_bMultiDrop) return true;
    return std::find(m_arrSelected.begin(), m_arrSelected.end(), true) != m_arrSelected.end();
}

// The old selection goes with the old list, so for a Multi-Drop type OkEnabled stays false until
// an ID is selected again.
void CSensorDlg::Poll(CBenthixApp& app) {
    m_arrIds.clear();
    m_arrSelected.clear();
    add_id(kDemoMode);
    app.DetectSensors();
    for (const auto& id : CSensor::m_arrSensorIDs) {
        if (!CSensor::IsSensorInUse(id)) add_id(id);
    }
    ApplyRules();
}

// With A, B and C listed and A and C selected, m_strIds becomes "A\r\nC"; with none selected it
// becomes empty.
void CSensorDlg::Ok() {
    std::string text;
    for (std::size_t i = 0; i < m_arrIds.size(); ++i) {
        if (!m_arrSelected[i]) continue;
        if (!text.empty()) text += "\r\n";
        text += m_arrIds[i];
    }
    m_strIds = text;
}

}  // namespace benthix
