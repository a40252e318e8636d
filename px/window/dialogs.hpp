// The broker window's dialogs: Info (listings of the tree's pop-up commands), Details (one log line), About PXgui.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QListWidget;
class QPlainTextEdit;
class QLabel;

namespace px::window {

/// Centres a dialog over the main window, shows it and brings it to the front.
void ShowOver(QDialog* dialog);

/// "Info": a list box (control 1000) and OK; modeless, made hidden with its view.
class InfoDialog : public QDialog {
public:
    explicit InfoDialog(QWidget* parent);
    /// Empties the list, adds the lines, sets the title and shows the dialog.
    void ShowListing(const std::string& title, const std::vector<std::string>& lines);
    [[nodiscard]] std::vector<std::string> Lines() const;
    [[nodiscard]] QListWidget* List() const { return m_list; }

private:
    QListWidget* m_list;
};

/// "Details": an edit control (1004) and OK, showing one log line.
class DetailsDialog : public QDialog {
public:
    explicit DetailsDialog(QWidget* parent);
    void ShowText(const std::string& text);
    [[nodiscard]] std::string Text() const;

private:
    QPlainTextEdit* m_edit;
};

/// "About PXgui": the icon, "PXgui Version " with the program's product version, the
/// version record's other texts, and OK.
class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent);
    /// "PXgui Version " followed by the product version ("" without one).
    [[nodiscard]] static std::string VersionText();
    [[nodiscard]] std::string ShownVersion() const;
    [[nodiscard]] std::vector<std::string> ShownTexts() const;

private:
    QLabel* m_version;
    std::vector<QLabel*> m_texts;
};

}  // namespace px::window
