// The sensor view: draws nothing itself, hands painting, mouse, cursor, keys, copy, image files and printing to the sensor.
#pragma once

#include <QWidget>

#include <string>

#include "benthix/benthix_doc.hpp"

namespace benthix {

class CBenthixView : public QWidget {
public:
    explicit CBenthixView(CBenthixDoc& doc, QWidget* parent = nullptr);
    ~CBenthixView() override;
    [[nodiscard]] CBenthixDoc& Document() const { return m_doc; }
    /// The first update: StartSensor with the main frame; false when it failed.
    bool OnInitialUpdate();
    /// Activation change of the view's MDI child frame.
    void OnActivateView(bool activate, QWidget* statusBar);
    /// Copy (57634), Load Image (32805), Save Image (32806).
    void OnEditCopy();
    void OnFileLoadImage();
    void OnFileSaveImage();
    /// Prints through the sensor: preparation (no painter), then the page.
    void OnPrint(QPainter* printer);
    /// The Print command: the job goes to the default printer without the print dialog. Without a
    /// printer it goes to `fallbackPdf`. Returns where it went ("" when nothing was printed).
    std::string PrintToDefaultPrinter(const std::string& fallbackPdf);
    /// Ends the sensor's hold on the view (before the view goes).
    void Detach();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    [[nodiscard]] CSensor* sensor() const { return m_doc.Sensor(); }
    void set_cursor();
    void post_button(int kind);
    CBenthixDoc& m_doc;
    bool m_bAttached = false;
};

/// The virtual-key code of a Qt key, or 0.
[[nodiscard]] int virtual_key_of(int qtKey);

}  // namespace benthix
