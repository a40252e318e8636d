// CPXtreeView: items from the IO thread's tree changes, statistics from its snapshots, commands run on the IO thread.
#include "window/tree_view.hpp"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

#include "window/dialogs.hpp"

namespace px::window {

namespace {
// Two values are stored on each item. The record id is the item's own or, for labels and
// statistics lines, that of the record they belong to, so a click on any of them can act on that
// record.
constexpr int kRoleRecord = Qt::UserRole;
constexpr int kRoleKind = Qt::UserRole + 1;

// Each byte becomes the character of the same code, so no byte sequence is rejected, and the
// explicit size keeps embedded zero bytes.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

// The time is read once, here, while the conversion runs later through the captured clock pointer.
// The result must therefore not be used after the broker's clock is gone.
TextClock IoTextClock(CBroker& broker) {
    BrokerClock* clock = &broker.Clock();
    return TextClock{clock->Seconds(), [clock](double s) { return clock->ToDayTime(s); }};
}

CPXtreeView::CPXtreeView(const Services& services, QWidget* parent)
    : QTreeWidget(parent), m_services(services), m_info(new InfoDialog(this)) {
    setObjectName("PXtreeView");
    setColumnCount(1);
    header()->hide();
    // Long keys widen the column and give a horizontal scroll bar instead of being cut.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setRootIsDecorated(true);  // buttons and lines at the root
    setItemsExpandable(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    m_info->hide();
    // Activation is connected for every item, and ToggleTrace itself turns away hosts and
    // applications.
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) { ToggleTrace(item); });
}

CPXtreeView::~CPXtreeView() = default;

// The window bridge numbers its items from 1, so 0 can stand for "no record".
TreeItem CPXtreeView::RecordOf(const QTreeWidgetItem* item) {
    return item == nullptr ? 0 : item->data(0, kRoleRecord).toULongLong();
}

CPXtreeView::ItemKind CPXtreeView::KindOf(const QTreeWidgetItem* item) {
    return item == nullptr ? ItemKind::Label : static_cast<ItemKind>(item->data(0, kRoleKind).toInt());
}

// Unlike KindOf, this asks for the kind of the record behind the item: the "Publications" label or
// a statistics line under a client gives Client. Null or a forgotten id gives Label, which no
// command accepts.
CPXtreeView::ItemKind CPXtreeView::RecordKindOf(const QTreeWidgetItem* item) const {
    auto it = m_kinds.find(RecordOf(item));
    return it == m_kinds.end() ? ItemKind::Label : it->second;
}

QTreeWidgetItem* CPXtreeView::ItemOf(TreeItem id) const {
    auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

// Creates an item and inserts it under the parent, or at the top level when the parent is null. It
// does not touch the id maps; the Add methods enter record items there themselves.
QTreeWidgetItem* CPXtreeView::MakeItem(QTreeWidgetItem* parent, const std::string& text, ItemKind kind, TreeItem record,
                                       bool sorted) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, Latin1(text));
    item->setData(0, kRoleRecord, QVariant::fromValue<qulonglong>(record));
    item->setData(0, kRoleKind, static_cast<int>(kind));
    const int n = parent != nullptr ? parent->childCount() : topLevelItemCount();
    int at = n;
    // The new item goes before the first sibling that sorts after it. With "alpha" and "Delta"
    // present, "beta" passes the first, stops at the second and gets index 1. Equal texts do not
    // stop the search, so a duplicate lands behind the existing one; unsorted items are appended.
    if (sorted) {
        // Sorted among the sorted siblings, case blind, as the tree control sorts.
        for (int i = 0; i < n; ++i) {
            QTreeWidgetItem* sib = parent != nullptr ? parent->child(i) : topLevelItem(i);
            if (KindOf(sib) == ItemKind::Statistics) continue;
            if (QString::compare(item->text(0), sib->text(0), Qt::CaseInsensitive) < 0) {
                at = i;
                break;
            }
        }
    }
    if (parent != nullptr) parent->insertChild(at, item);
    else insertTopLevelItem(at, item);
    return item;
}

void CPXtreeView::AddHost(TreeItem id, const std::string& name) {
    QTreeWidgetItem* item = MakeItem(nullptr, name, ItemKind::Host, id, true);
    m_items[id] = item;
    m_kinds[id] = ItemKind::Host;
    // Expansion is a state of the view, so it can only be set once the item has been inserted.
    item->setExpanded(true);
}

void CPXtreeView::AddApplication(TreeItem host, TreeItem id, const std::string& name) {
    QTreeWidgetItem* parent = ItemOf(host);
    // With an unknown host the change is dropped and the id is never entered, so later additions
    // below this application are dropped in the same way.
    if (parent == nullptr) return;
    QTreeWidgetItem* item = MakeItem(parent, name, ItemKind::Application, id, true);
    m_items[id] = item;
    m_kinds[id] = ItemKind::Application;
    parent->setExpanded(true);
}

// A client gets three fixed children that carry its id but stay out of m_items, so looking up the
// id finds the client's own item.
void CPXtreeView::AddClient(TreeItem app, TreeItem id, const std::string& instance, bool withStats) {
    QTreeWidgetItem* parent = ItemOf(app);
    if (parent == nullptr) return;
    QTreeWidgetItem* item = MakeItem(parent, instance, ItemKind::Client, id, true);
    m_items[id] = item;
    m_kinds[id] = ItemKind::Client;
    // Sorting puts these labels at index 0, 1 and 2, in alphabetical order. AddPublication and
    // AddSubscription reach their label by that index, so a renamed or additional label must keep
    // the positions.
    QTreeWidgetItem* info = MakeItem(item, "Info", ItemKind::Label, id, true);
    MakeItem(item, "Publications", ItemKind::Label, id, true);
    MakeItem(item, "Subscriptions", ItemKind::Label, id, true);
    if (withStats) {
        // The order received, sent, errors is the one ApplySnapshot indexes. Without statistics no
        // entry is made, and a snapshot then updates only the trace flag.
        auto& stats = m_stats[id];
        stats.push_back(MakeItem(info, ReceivedFromText(0), ItemKind::Statistics, id, false));
        stats.push_back(MakeItem(info, SendToText(0), ItemKind::Statistics, id, false));
        stats.push_back(MakeItem(info, SendErrorsText(0), ItemKind::Statistics, id, false));
    }
    parent->setExpanded(true);
}

void CPXtreeView::AddPublication(TreeItem client, TreeItem id, const std::string& text) {
    QTreeWidgetItem* c = ItemOf(client);
    // Child 1 is the "Publications" label; the count check guards the indexed access.
    if (c == nullptr || c->childCount() < 3) return;
    QTreeWidgetItem* item = MakeItem(c->child(1), text, ItemKind::Publication, id, true);
    m_items[id] = item;
    m_kinds[id] = ItemKind::Publication;
    m_stats[id].push_back(MakeItem(item, ReceivedFromText(0), ItemKind::Statistics, id, false));
}

void CPXtreeView::AddSubscription(TreeItem client, TreeItem id, const std::string& text) {
    QTreeWidgetItem* c = ItemOf(client);
    if (c == nullptr || c->childCount() < 3) return;
    // Child 2 is the "Subscriptions" label. The single statistics line below counts sent messages,
    // where a publication's counts received ones.
    QTreeWidgetItem* item = MakeItem(c->child(2), text, ItemKind::Subscription, id, true);
    m_items[id] = item;
    m_kinds[id] = ItemKind::Subscription;
    m_stats[id].push_back(MakeItem(item, SendToText(0), ItemKind::Statistics, id, false));
}

// Clears the map entries of an item and everything below it. It reads the items, so it must run
// before they are deleted; otherwise the maps would keep dangling pointers.
void CPXtreeView::Forget(QTreeWidgetItem* item) {
    for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
    const ItemKind kind = KindOf(item);
    if (kind != ItemKind::Label && kind != ItemKind::Statistics) {
        TreeItem id = RecordOf(item);
        m_items.erase(id);
        m_kinds.erase(id);
        m_trace.erase(id);
        m_stats.erase(id);
    }
}

void CPXtreeView::RemoveItem(TreeItem id) {
    QTreeWidgetItem* item = ItemOf(id);
    // Removing a parent forgets its children too, so a later removal of one of them finds nothing
    // and ends here.
    if (item == nullptr) return;
    Forget(item);
    // Deleting a tree item also takes it out of its parent and deletes its children.
    delete item;
}

void CPXtreeView::SetBold(TreeItem record, bool on) {
    QTreeWidgetItem* item = ItemOf(record);
    if (item == nullptr) return;
    QFont f = item->font(0);
    if (f.bold() == on) return;
    f.setBold(on);
    item->setFont(0, f);
}

// Brings texts, trace flags and bold type up to date, and never creates or removes items.
void CPXtreeView::ApplySnapshot(const TreeSnapshot& s) {
    auto set = [](QTreeWidgetItem* item, const std::string& text) {
        QString t = Latin1(text);
        // Unchanged texts are left alone, which spares the view needless updates.
        if (item->text(0) != t) item->setText(0, t);
    };
    for (const auto& c : s.clients) {
        // A record without an item here is skipped; writing its flag would leave an entry in
        // m_trace that no removal clears.
        if (m_items.count(c.item) == 0) continue;
        m_trace[c.item] = c.trace;
        SetBold(c.item, c.trace);
        auto it = m_stats.find(c.item);
        if (it == m_stats.end() || it->second.size() != 3) continue;
        set(it->second[0], ReceivedFromText(c.a));
        set(it->second[1], SendToText(c.b));
        set(it->second[2], SendErrorsText(c.c));
    }
    for (const auto& p : s.publications) {
        if (m_items.count(p.item) == 0) continue;
        m_trace[p.item] = p.trace;
        SetBold(p.item, p.trace);
        auto it = m_stats.find(p.item);
        if (it != m_stats.end() && it->second.size() == 1) set(it->second[0], ReceivedFromText(p.a));
    }
    for (const auto& sub : s.subscriptions) {
        if (m_items.count(sub.item) == 0) continue;
        m_trace[sub.item] = sub.trace;
        SetBold(sub.item, sub.trace);
        auto it = m_stats.find(sub.item);
        if (it != m_stats.end() && it->second.size() == 1) set(it->second[0], SendToText(sub.a));
    }
}

// Decides the menu from what the window already knows, without asking the IO thread. Hosts,
// applications and empty space (a null item) give a menu that does not open.
CPXtreeView::Popup CPXtreeView::PopupFor(const QTreeWidgetItem* item) const {
    Popup p;
    const ItemKind k = RecordKindOf(item);
    if (k != ItemKind::Client && k != ItemKind::Publication && k != ItemKind::Subscription) return p;
    p.opens = true;
    p.format = k == ItemKind::Publication;
    p.matches = k == ItemKind::Publication || k == ItemKind::Subscription;
    auto it = m_trace.find(RecordOf(item));
    p.traceChecked = it != m_trace.end() && it->second;
    return p;
}

// The flag is flipped on the IO thread, and the window takes over the value that comes back
// instead of guessing it from its own copy.
void CPXtreeView::ToggleTrace(QTreeWidgetItem* item) {
    const ItemKind k = RecordKindOf(item);
    if (k != ItemKind::Client && k != ItemKind::Publication && k != ItemKind::Subscription) return;
    const TreeItem record = RecordOf(item);
    m_services.Ask(
        [record](CBroker& b) {
            // The record is looked up again by id because it may have gone since the click; -1
            // reports that.
            RecordRef r = FindRecord(b.Tree(), record);
            if (r.kind == RecordKind::None) return -1;
            // The qualifier is needed because the member of the same name hides the free function.
            return window::ToggleTrace(r) ? 1 : 0;
        },
        [this, record](int flag) {
            if (flag < 0) return;
            // The item may have been removed while the answer was on its way.
            if (m_items.count(record) == 0) return;
            m_trace[record] = flag == 1;
            SetBold(record, flag == 1);
        });
}

void CPXtreeView::RunCommand(Command command, TreeItem record) {
    const ItemKind k = m_kinds.count(record) ? m_kinds.at(record) : ItemKind::Label;
    if (k != ItemKind::Client && k != ItemKind::Publication && k != ItemKind::Subscription) return;
    switch (command) {
    case Command::Trace:
        if (QTreeWidgetItem* item = ItemOf(record)) ToggleTrace(item);
        return;
    case Command::Reset:
        // Nothing is changed in the tree here; the lowered counts appear with the next snapshot.
        // The returned 0 only gives Ask a result to pass on.
        m_services.Ask(
            [record](CBroker& b) {
                ResetOf(b, FindRecord(b.Tree(), record), IoTextClock(b).now);
                return 0;
            },
            [](int) {});
        return;
    case Command::Format:
        if (k != ItemKind::Publication) return;
        break;
    case Command::Matches:
        if (k == ItemKind::Client) return;
        break;
    case Command::Info: break;
    }
    // Format, Matches and Info share this request: the listing is built as plain text on the IO
    // thread and shown on the window thread.
    m_services.Ask(
        [record, command](CBroker& b) {
            RecordRef r = FindRecord(b.Tree(), record);
            InfoListing out;
            if (r.kind == RecordKind::None) return out;  // the record went meanwhile
            if (command == Command::Format && r.kind == RecordKind::Publication) return FormatOf(*r.publication);
            if (command == Command::Matches) return MatchesOf(r);
            return InfoOf(b, r, IoTextClock(b));
        },
        [this](const InfoListing& listing) {
            // An entirely empty listing means the record was gone, so no dialog opens.
            if (listing.title.empty() && listing.lines.empty()) return;
            m_info->ShowListing(listing.title, listing.lines);
        });
}

// Sends an empty request behind the earlier ones; its answer returns by the same queue and so
// arrives after theirs. If Ask has no IO thread or queue to use, `done` is not called.
void CPXtreeView::AfterPending(std::function<void()> done) {
    m_services.Ask([](CBroker&) { return 0; }, [done = std::move(done)](int) { done(); });
}

void CPXtreeView::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* item = itemAt(event->pos());
    const Popup p = PopupFor(item);
    if (!p.opens) {
        QTreeWidget::contextMenuEvent(event);
        return;
    }
    setCurrentItem(item);
    // The id is taken before the menu opens. The menu runs its own event loop, in which a queued
    // removal may delete the item, so the item pointer is not used afterwards and RunCommand
    // checks the id again.
    const TreeItem record = RecordOf(item);
    QMenu menu(this);
    QAction* format = menu.addAction("&Format");
    QAction* matches = menu.addAction("&Matches");
    QAction* trace = menu.addAction("&Trace");
    QAction* info = menu.addAction("&Info");
    QAction* reset = menu.addAction("&Reset");
    format->setEnabled(p.format);
    matches->setEnabled(p.matches);
    trace->setCheckable(true);
    trace->setChecked(p.traceChecked);
    // A menu closed without a choice returns null, which matches none of the actions.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == format) RunCommand(Command::Format, record);
    else if (chosen == matches) RunCommand(Command::Matches, record);
    else if (chosen == trace) RunCommand(Command::Trace, record);
    else if (chosen == info) RunCommand(Command::Info, record);
    else if (chosen == reset) RunCommand(Command::Reset, record);
}

}  // namespace px::window
