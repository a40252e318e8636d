// CPXlistView: log lines with a fixed cap, widened column, Details on double click.
#include "window/list_view.hpp"

#include <QFontMetrics>
#include <QHeaderView>

#include "window/dialogs.hpp"

namespace px::window {

// Keeps the log as top-level items, each holding its text and, under Qt::UserRole, its severity.
// AddLine is the way in: it widens the column, appends, and drops the oldest item once the cap is
// passed. Line and ShowSelected read an item's text back as Latin-1 bytes, and a double click ends
// in ShowSelected.
CPXlistView::CPXlistView(QWidget* parent) : QTreeWidget(parent), m_details(new DetailsDialog(this)) {
    setObjectName("PXlistView");
    setColumnCount(1);
    setHeaderLabels({"Information"});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Interactive);
    setColumnWidth(0, 100);
    m_details->hide();
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { ShowSelected(); });
}

void CPXlistView::AddLine(int severity, const std::string& line) {
    // Latin-1 maps each byte to one character, so toLatin1 in Line and ShowSelected gives back the
    // same bytes.
    const QString text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    const int wanted = fontMetrics().horizontalAdvance(text) + 20;
    if (wanted > columnWidth(0)) setColumnWidth(0, wanted);  // it never narrows
    auto* item = new QTreeWidgetItem({text});
    item->setData(0, Qt::UserRole, severity);
    if (severity == 1) item->setForeground(0, QColor(0xb0, 0x00, 0x00));       // alarm
    else if (severity == 5) item->setForeground(0, QColor(0x9a, 0x5b, 0x00));  // warning
    // Taken before the append: with 1025 items present the new one makes 1026, and item 0 goes.
    // takeTopLevelItem hands over ownership, hence the delete.
    const bool full = topLevelItemCount() > kMaxLines - 1;
    addTopLevelItem(item);
    if (full) delete takeTopLevelItem(0);
    scrollToItem(item);
}

std::string CPXlistView::Line(int i) const {
    QTreeWidgetItem* item = topLevelItem(i);
    return item == nullptr ? std::string() : item->text(0).toLatin1().toStdString();
}

void CPXlistView::ShowSelected() {
    QTreeWidgetItem* item = currentItem();
    if (item == nullptr || !item->isSelected()) return;
    std::string text = item->text(0).toLatin1().toStdString();
    if (text.size() > 1023) text.resize(1023);
    m_details->ShowText(text);
}

}  // namespace px::window
