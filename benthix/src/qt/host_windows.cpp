// Qt windows of the plug-in host.
#include "host_windows.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "benthix/sensor_dlg.hpp"
#include "framework/message_box.hpp"

namespace benthix {

namespace {

QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
std::string latin1(const QString& s) { return s.toLatin1().toStdString(); }

}  // namespace

// --- Sensor options -----------------------------------------------------------------------------------
bool QtHostUi::RunSensorDialog(CSensorDlg& dlg) {
    QDialog window(m_parent);
    window.setWindowTitle(CSensorDlg::kCaption);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Select sensor type:"));
    auto* types = new QComboBox;
    layout->addWidget(types);
    auto* multiDrop = new QCheckBox("Multi-Drop");
    layout->addWidget(multiDrop);
    auto* idsLabel = new QLabel("Select Sensors IDs:");
    layout->addWidget(idsLabel);
    auto* ids = new QListWidget;
    ids->setSelectionMode(QAbstractItemView::MultiSelection);
    layout->addWidget(ids);
    auto* poll = new QPushButton("Poll");
    layout->addWidget(poll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);

    dlg.Open();
    for (const auto& t : dlg.m_arrTypes) types->addItem(latin1(t));
    types->setCurrentIndex(types->findText(latin1(dlg.m_strType)));
    bool filling = false;
    auto fill_ids = [&] {
        filling = true;
        ids->clear();
        for (std::size_t i = 0; i < dlg.m_arrIds.size(); ++i) {
            auto* item = new QListWidgetItem(latin1(dlg.m_arrIds[i]), ids);
            item->setSelected(dlg.m_arrSelected[i]);
        }
        filling = false;
    };
    // The identifier controls show only while the type is a multi-drop one: then they are needed to choose.
    auto show_state = [&] {
        multiDrop->setChecked(dlg.m_bMultiDrop);
        multiDrop->setVisible(false);
        idsLabel->setVisible(dlg.IdsEnabled());
        ids->setVisible(dlg.IdsEnabled());
        poll->setVisible(dlg.IdsEnabled());
        ok->setEnabled(dlg.OkEnabled());
    };
    fill_ids();
    show_state();
    QObject::connect(types, &QComboBox::currentTextChanged, &window, [&](const QString& t) {
        dlg.ChooseType(latin1(t));
        show_state();
    });
    QObject::connect(ids, &QListWidget::itemSelectionChanged, &window, [&] {
        if (filling) return;
        for (int i = 0; i < ids->count(); ++i) dlg.SelectId(latin1(ids->item(i)->text()), ids->item(i)->isSelected());
        show_state();
    });
    QObject::connect(poll, &QPushButton::clicked, &window, [&] {
        dlg.Poll(m_app);
        fill_ids();
        show_state();
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &window, &QDialog::accept);
    if (window.exec() != QDialog::Accepted) return false;
    dlg.Ok();
    return true;
}

// --- Detection progress ---------------------------------------------------------------------------------
void QtHostUi::BeginProgress(const std::string& title) {
    EndProgress();
    m_progress = new QProgressDialog(latin1(title), "Cancel", 0, 100, m_parent);
    m_progress->setWindowTitle("Processing");
    m_progress->setMinimumDuration(0);
    m_progress->setValue(0);
    m_progress->show();
}

bool QtHostUi::PumpProgress(int position) {
    if (!m_progress) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (m_progress->wasCanceled()) return true;
    m_progress->setValue(position);
    return false;
}

void QtHostUi::EndProgress() {
    delete m_progress;
    m_progress = nullptr;
}

void QtHostUi::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void QtHostUi::EndWaitCursor() { QApplication::restoreOverrideCursor(); }

// --- Plug-ins' boxes ---------------------------------------------------------------------------------------
int FrameworkSensorUi::message_box(const std::string& caption, const std::string& text, unsigned style) {
    return orvek::framework::MessageBox(text, caption, style);
}

std::string FrameworkSensorUi::save_file_name(const std::string& defaultExtension, const std::string& defaultName,
                                              const std::string& filter) {
    // "Log Files (*.log)|*.log|All Files (*.*)|*.*||" -> "Log Files (*.log);;All Files (*.*)"
    QStringList parts = latin1(filter).split('|', Qt::SkipEmptyParts);
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
    QFileDialog box(nullptr, QString(), latin1(defaultName), filters.join(";;"));
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setDefaultSuffix(latin1(defaultExtension));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return {};
    return latin1(box.selectedFiles().front());
}

// --- Main window -------------------------------------------------------------------------------------------
MainWindow::MainWindow(CBenthixApp& app)
    : m_app(app), m_timers(this, [this](int id) { on_timer(id); }) {
    setWindowTitle("Benthix");
    setCentralWidget(new QMdiArea(this));
    m_app.SetDocuments(&m_docs);
}

MainWindow::~MainWindow() {
    CloseAll();
    m_app.SetDocuments(nullptr);
}

bool MainWindow::NewDocument(int multiDrop, const std::string& libName, const std::string& config) {
    auto sensor = SensorInstance::Create(m_app, multiDrop, libName, config);
    if (!sensor) return false;
    auto* area = static_cast<QMdiArea*>(centralWidget());
    auto* view = new QWidget;
    view->setWindowTitle(latin1(sensor->Library()->m_strName));
    QMdiSubWindow* frame = area->addSubWindow(view);
    frame->show();
    if (!sensor->Sensor()->StartSensor(view, this)) {
        orvek::framework::MessageBox("Failed to intialise sensor interface.", "");
        delete frame;
        return false;
    }
    m_docs.Add(sensor.get());
    m_open.push_back({std::move(sensor), view});
    if (!m_timers.SetTimer(kIoTimerId, 0)) {
        orvek::framework::MessageBox("I/O Cycle Timer setup failed.", "");
        return false;
    }
    if (m_app.m_nOpenSensors == 1) frame->showMaximized();
    return true;
}

void MainWindow::CloseAll() {
    m_timers.KillTimer(kIoTimerId);
    while (!m_open.empty()) {
        Doc& doc = m_open.back();
        if (doc.sensor && doc.sensor->Sensor()) doc.sensor->Sensor()->EndSensor(doc.view);
        m_docs.Remove(doc.sensor.get());
        m_open.pop_back();
    }
}

void MainWindow::on_timer(int id) {
    if (id != kIoTimerId) return;
    m_timers.KillTimer(kIoTimerId);
    m_app.RunIOCycle();
    m_timers.SetTimer(kIoTimerId, 0);
}

}  // namespace benthix
