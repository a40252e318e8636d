// Property sheets and pages on Qt: tabs whose change a page can refuse, OK, Cancel and Apply.
//
// Keeps the original framework's page protocol: a page is told when it becomes active
// (`OnSetActive`) and asked when it is left (`OnKillActive`, false keeps the user on it); Apply and
// OK ask the page being left first and then every page that has been shown (`OnApply`, false keeps
// the user on that page); Apply is enabled while some page is marked modified. Unlike the original,
// the sheet is an ordinary window: `Run` shows it and returns at once, and `Finished` reports how
// it ended.
#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "framework/export.hpp"

class QPushButton;
class QStackedWidget;
class QTabBar;

namespace orvek::framework {

class CPropertySheet;

class ORVEK_FRAMEWORK_API CPropertyPage : public QWidget {
public:
    explicit CPropertyPage(const QString& caption, QWidget* parent = nullptr);
    ~CPropertyPage() override;

    /// The page becomes the active one (also when the sheet opens on it).
    virtual bool OnSetActive() { return true; }
    /// The page is about to be left; false keeps the user on it.
    virtual bool OnKillActive() { return true; }
    /// Apply or OK; false keeps the user on this page.
    virtual bool OnApply() { return true; }
    /// The sheet was cancelled.
    virtual void OnCancel() {}

    /// Marks the page modified (enables Apply) or not.
    void SetModified(bool modified = true);
    [[nodiscard]] bool IsModified() const { return m_modified; }
    [[nodiscard]] const QString& Caption() const { return m_caption; }
    [[nodiscard]] CPropertySheet* Sheet() const { return m_sheet; }

private:
    friend class CPropertySheet;
    QString m_caption;
    CPropertySheet* m_sheet = nullptr;
    bool m_modified = false;
    bool m_shown = false;  ///< activated at least once in this run
};

class ORVEK_FRAMEWORK_API CPropertySheet : public QDialog {
public:
    explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr);
    ~CPropertySheet() override;

    /// Adds a page (the sheet takes it as a child).
    void AddPage(CPropertyPage* page);
    [[nodiscard]] int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    [[nodiscard]] CPropertyPage* GetPage(int i) const;
    [[nodiscard]] int GetActiveIndex() const;
    [[nodiscard]] CPropertyPage* GetActivePage() const { return GetPage(GetActiveIndex()); }
    /// Makes a page active, asking the current one first; false when it refused.
    bool SetActivePage(int index);

    /// Shows the sheet (not blocking) on its active page.
    void Run();
    /// Presses the sheet's buttons (as the user would).
    bool PressApply();
    bool PressOK();
    void PressCancel();

    /// Called once when the sheet closes: true for OK.
    std::function<void(bool ok)> Finished;

    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ApplyButton() const { return m_apply; }
    QTabBar* Tabs() const { return m_tabs; }

    void UpdateApply();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool ApplyAll();
    void Activate(int index);
    void End(bool ok);

    std::vector<CPropertyPage*> m_pages;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    int m_current = -1;
    bool m_running = false;
};

}  // namespace orvek::framework
