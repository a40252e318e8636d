// Benthix: loads the sensor interface libraries, opens a sensor document and runs the I/O cycle.
#include <unistd.h>

#include <QApplication>

#include <climits>
#include <string>

#include "benthix/benthix_app.hpp"
#include "host_windows.hpp"
#include "sensor/ui_services.hpp"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Benthix");

    benthix::CBenthixApp app;
    char cwd[PATH_MAX] = ".";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '.', cwd[1] = '\0';
    app.SetIniPath(std::string(cwd) + "/Benthix.ini");

    benthix::FrameworkSensorUi sensorUi;
    orvek::sensor::set_ui(&sensorUi);
    benthix::QtHostUi ui(app);
    app.SetUi(&ui);

    int rc = 0;
    {
        benthix::MainWindow window(app);
        ui.SetParent(&window);
        app.LoadHostSettings();
        app.LoadLibs();
        window.show();
        if (!window.NewDocument()) {
            window.CloseAll();
        } else {
            // The sensor objects go before the application object and the plug-ins' windows.
            QObject::connect(&qt, &QCoreApplication::aboutToQuit, &window, [&window] { window.CloseAll(); });
            rc = QApplication::exec();
        }
        ui.SetParent(nullptr);
    }
    app.SetUi(nullptr);
    orvek::sensor::set_ui(nullptr);
    if (CSensor::IsMultiDrop() && CSensor::MultiDropPort()->m_bOpen) CSensor::MultiDropPort()->Close();
    return rc;
}
