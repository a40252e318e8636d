// "Benthix Sensor Options": the choice of sensor type and bus identifiers for a new document (the dialog's state and rules).
//
// The window itself is thin Qt code over this class; the host and the tests work
// with it directly.
#pragma once

#include <string>
#include <vector>

namespace benthix {

class CBenthixApp;

class CSensorDlg {
public:
    static constexpr const char* kCaption = "Benthix Sensor Options";
    static constexpr const char* kDemoMode = "Demo Mode";

    // Set before the dialog opens.
    std::vector<std::string> m_arrTypes;  ///< entries of the type list, in order
    std::string m_strType;                ///< preset type text; after OK the chosen one
    std::string m_strIds;                 ///< identifier text (separated by ",", "\r", "\n"); after OK the selection
    bool m_bSelectPreset = false;         ///< select the preset identifiers on opening (a document being reopened)

    // State while it is open.
    std::vector<std::string> m_arrIds;  ///< identifier list, sorted, "Demo Mode" included
    std::vector<bool> m_arrSelected;    ///< parallel to m_arrIds
    bool m_bMultiDrop = false;          ///< Multi-Drop state

    /// Fills the lists from the preset texts and applies the rules.
    void Open();
    /// Chooses a type entry (by text); the rules follow.
    void ChooseType(const std::string& type);
    /// Selects or deselects one identifier entry; the rules follow.
    void SelectId(const std::string& id, bool selected);
    /// The Multi-Drop check was clicked: the rules override it.
    void ClickMultiDrop(bool checked);
    /// Multi-Drop exactly for "PROFILER" and "SONAR  KQB006".
    void ApplyRules();
    [[nodiscard]] bool IdsEnabled() const { return m_bMultiDrop; }
    [[nodiscard]] bool OkEnabled() const;
    /// Poll: empties the list, adds "Demo Mode", runs detection and lists the free identifiers.
    void Poll(CBenthixApp& app);
    /// OK: the identifier text becomes the selected entries in list order, separated by "\r\n".
    void Ok();

private:
    void add_id(const std::string& id);
};

}  // namespace benthix
