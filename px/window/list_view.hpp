// CPXlistView: the broker's log lines, at most 1025, with their severities; a double click shows one in Details.
#pragma once

#include <string>

#include <QTreeWidget>

namespace px::window {

class DetailsDialog;

class CPXlistView : public QTreeWidget {
public:
    /// Lines kept at most.
    static constexpr int kMaxLines = 1025;

    explicit CPXlistView(QWidget* parent = nullptr);

    /// Appends a log line (severity 1 alarm, 2 information, 5 warning), drops the
    /// oldest beyond 1025 and scrolls the new one into view.
    void AddLine(int severity, const std::string& line);
    [[nodiscard]] int LineCount() const { return topLevelItemCount(); }
    [[nodiscard]] std::string Line(int i) const;
    /// Shows the selected line (at most 1023 characters) in Details; nothing without a selection.
    void ShowSelected();
    [[nodiscard]] DetailsDialog* Details() const { return m_details; }

private:
    DetailsDialog* m_details;
};

}  // namespace px::window
