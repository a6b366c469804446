/*
 * Creates the QApplication before handing control to the app, whose result becomes the exit code.
 */
#include "app/kavrel_admin_app.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

int main(int argc, char* argv[]) {
    // Charts need the widgets application object.
    QApplication app(argc, argv);
    return kavrel::KavrelAdminApp::run(kavrel::builtInSettings(), kavrel::Timings{});
}
