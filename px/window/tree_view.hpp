// CPXtreeView: the tree of hosts, applications, clients, publications and subscriptions with their statistics.
//
// Items are made and deleted from the tree changes the IO thread sends
// (through the window bridge, in order); each item keeps the id of the record
// it belongs to, never the record. Statistics texts and trace flags come
// from snapshots taken on the IO thread; the pop-up commands and tracing run
// on the IO thread and their results come back as texts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QTreeWidget>

#include "window/services.hpp"

class QMenu;

namespace px::window {

class InfoDialog;

class CPXtreeView : public QTreeWidget {
public:
    /// What an item is.
    enum class ItemKind : int { Host = 1, Application, Client, Publication, Subscription, Label, Statistics };
    enum class Command : int { Format = 32779, Matches = 32780, Trace = 32781, Info = 32783, Reset = 32784 };
    /// The pop-up menu's state over an item.
    struct Popup {
        bool opens = false;
        bool format = false;
        bool matches = false;
        bool traceChecked = false;
    };

    CPXtreeView(const Services& services, QWidget* parent = nullptr);
    ~CPXtreeView() override;

    // --- tree changes (window thread, in the IO thread's order) -----------------------
    void AddHost(TreeItem id, const std::string& name);
    void AddApplication(TreeItem host, TreeItem id, const std::string& name);
    void AddClient(TreeItem app, TreeItem id, const std::string& instance, bool withStats);
    void AddPublication(TreeItem client, TreeItem id, const std::string& text);
    void AddSubscription(TreeItem client, TreeItem id, const std::string& text);
    void RemoveItem(TreeItem id);
    /// New statistics texts and trace flags.
    void ApplySnapshot(const TreeSnapshot& snapshot);

    // --- operator actions -------------------------------------------------------------
    /// The record id an item carries (its own or its owner's), 0 for none.
    [[nodiscard]] static TreeItem RecordOf(const QTreeWidgetItem* item);
    [[nodiscard]] static ItemKind KindOf(const QTreeWidgetItem* item);
    /// The kind of the record the item carries (Host ... Subscription).
    [[nodiscard]] ItemKind RecordKindOf(const QTreeWidgetItem* item) const;
    [[nodiscard]] QTreeWidgetItem* ItemOf(TreeItem id) const;
    [[nodiscard]] Popup PopupFor(const QTreeWidgetItem* item) const;
    /// Double click or Enter on an item: toggles tracing of its record.
    void ToggleTrace(QTreeWidgetItem* item);
    /// One of the pop-up commands on the record `record`.
    void RunCommand(Command command, TreeItem record);
    [[nodiscard]] InfoDialog* Info() const { return m_info; }
    /// Calls `done` once the IO thread has answered every command asked so far.
    void AfterPending(std::function<void()> done);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QTreeWidgetItem* MakeItem(QTreeWidgetItem* parent, const std::string& text, ItemKind kind, TreeItem record,
                              bool sorted);
    void Forget(QTreeWidgetItem* item);
    void SetBold(TreeItem record, bool on);

    Services m_services;
    InfoDialog* m_info;
    std::map<TreeItem, QTreeWidgetItem*> m_items;               ///< record items by id
    std::map<TreeItem, ItemKind> m_kinds;                       ///< kind of each record id
    std::map<TreeItem, bool> m_trace;                           ///< trace flags as last seen
    std::map<TreeItem, std::vector<QTreeWidgetItem*>> m_stats;  ///< statistics items of a record
};

}  // namespace px::window
