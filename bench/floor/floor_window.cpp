// The reference the dashboard's start-up and memory are measured against: a bare Qt Quick
// Material window, built and started the way the dashboard is (static QML module, compiled
// QML, Material style and renderer chosen in code).
#include "platform/renderer_choice.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelFloorPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    kavrel::applyRendererChoice();
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/KavrelFloor/FloorWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
