// The keypad's value popup: the quantity's name in the caption, the new value in large letters;
// it hides itself 4 s after the last change.
#pragma once

#include "sonar/export.hpp"
#include <string>

#include <QDialog>

class QLabel;
class QTimer;

namespace orvek::sonar {

class SONAR_API CValueDisplayDlg : public QDialog {
public:
    CValueDisplayDlg();
    ~CValueDisplayDlg() override;

    /// Caption = title; shown (placed on the first showing); the hide timer restarts.
    void ShowTitle(const std::string& title, QWidget* mainWindow);
    /// Draws the text; the hide timer restarts.
    void DrawValueText(const std::string& text);
    /// "%d %s".
    void ShowValue(int value, const std::string& unit);

    [[nodiscard]] const std::string& Text() const { return m_text; }
    [[nodiscard]] QWidget* Static() const { return m_static; }
    [[nodiscard]] QTimer* HideTimer() const { return m_timer; }
    [[nodiscard]] bool FirstShow() const { return m_bFirstShow; }
    /// Timer expiry: stops the timer and hides the popup.
    void OnTimer();

protected:
    /// Resizing makes the static control fill the client area.
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* m_static = nullptr;
    QTimer* m_timer = nullptr;
    std::string m_text;
    bool m_bFirstShow = true;
};

}  // namespace orvek::sonar
