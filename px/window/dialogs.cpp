// The broker window's dialogs.
#include "window/dialogs.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/version_record.hpp"
#include "window/program_icon.hpp"

namespace px::window {

namespace {
// Each byte becomes one character, so bytes above 0x7F keep their value. The explicit size also
// carries zero bytes through.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
// This undoes Latin1() exactly for text that came from it; characters outside Latin-1 would be
// lost.
std::string ToStd(const QString& s) { return s.toLatin1().toStdString(); }

QDialogButtonBox* OkButton(QDialog* d) {
    // The dialog is the box's parent and deletes it. Accepting only hides the dialog, so it can be
    // shown again.
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, d);
    QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
    return box;
}
}  // namespace

void ShowOver(QDialog* d) {
    // The parent may be a view inside the main window; window() climbs to the top-level one, whose
    // frame is the one to centre on.
    QWidget* main = d->parentWidget() != nullptr ? d->parentWidget()->window() : nullptr;
    // The size must be settled before the move, because centring uses it: with the centre at x =
    // 500, a dialog 300 wide goes to x = 350.
    d->adjustSize();
    if (main != nullptr && main->isVisible()) {
        QRect r = main->frameGeometry();
        d->move(r.center() - QPoint(d->width() / 2, d->height() / 2));
    }
    d->show();
    // A modeless dialog may already be open behind other windows, where show() alone changes
    // nothing.
    d->raise();
    d->activateWindow();
}

InfoDialog::InfoDialog(QWidget* parent) : QDialog(parent), m_list(new QListWidget(this)) {
    setWindowTitle("Info");
    setModal(false);
    m_list->setObjectName("1000");
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setMinimumSize(360, 220);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(OkButton(this));
}

void InfoDialog::ShowListing(const std::string& title, const std::vector<std::string>& lines) {
    // The same dialog serves one listing after another, so the old lines have to go first.
    m_list->clear();
    for (const auto& l : lines) m_list->addItem(Latin1(l));
    setWindowTitle(Latin1(title));
    ShowOver(this);
}

std::vector<std::string> InfoDialog::Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < m_list->count(); ++i) out.push_back(ToStd(m_list->item(i)->text()));
    return out;
}

DetailsDialog::DetailsDialog(QWidget* parent) : QDialog(parent), m_edit(new QPlainTextEdit(this)) {
    setWindowTitle("Details");
    setModal(false);
    m_edit->setObjectName("1004");
    m_edit->setReadOnly(true);
    m_edit->setMinimumSize(420, 120);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addWidget(OkButton(this));
}

void DetailsDialog::ShowText(const std::string& text) {
    setWindowTitle("Details");
    // Plain text keeps markup characters in a log line as they are, and Text() reads them back
    // unchanged.
    m_edit->setPlainText(Latin1(text));
    ShowOver(this);
}

std::string DetailsDialog::Text() const { return ToStd(m_edit->toPlainText()); }

std::string AboutDialog::VersionText() {
    std::string text = "PXgui Version ";
    if (auto rec = orvek::program_version_record()) {
        // The first ProductVersion entry wins. Without a record or such an entry, the prefix is
        // returned alone, with its trailing space.
        for (const auto& s : rec->strings)
            if (s.name == "ProductVersion") return text + s.value;
    }
    return text;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), m_version(new QLabel(this)) {
    setWindowTitle("About PXgui");
    // Unlike the other two dialogs, this one blocks the program's other windows while it is open.
    setModal(true);
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    m_version->setObjectName("1003");
    m_version->setText(Latin1(VersionText()));
    // Made without a parent: row->addLayout() takes it over below, as layout->addLayout() does
    // with the row.
    auto* texts = new QVBoxLayout;
    texts->addWidget(m_version);
    // The version record's other texts (company, product, copyright...), one line each.
    if (auto rec = orvek::program_version_record()) {
        for (const auto& s : rec->strings) {
            // The product version already has its own label, and an empty value would leave a bare
            // "name: " line.
            if (s.name == "ProductVersion" || s.value.empty()) continue;
            auto* l = new QLabel(Latin1(s.name + ": " + s.value), this);
            texts->addWidget(l);
            // The dialog owns the labels; these pointers only keep their order for ShownTexts().
            m_texts.push_back(l);
        }
    }
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(OkButton(this));
}

std::string AboutDialog::ShownVersion() const { return ToStd(m_version->text()); }

std::vector<std::string> AboutDialog::ShownTexts() const {
    std::vector<std::string> out;
    for (auto* l : m_texts) out.push_back(ToStd(l->text()));
    return out;
}

}  // namespace px::window
