/*
 * Picks the scene graph from the environment and the render nodes, then applies it. Qt is told
 * only about the software choice; otherwise its own selection stands.
 */
#include "platform/renderer_choice.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>

namespace kavrel {

namespace {

bool offersGpu([[maybe_unused]] const QString& deviceDir) {
#ifdef Q_OS_WIN
    return true;
#else
    // Device nodes are not regular files, so QDir::System is needed to list them. A missing
    // directory gives an empty list, hence no GPU.
    const QFileInfoList nodes =
        QDir(deviceDir).entryInfoList({QStringLiteral("renderD*")}, QDir::System | QDir::Files);
    return std::any_of(nodes.cbegin(), nodes.cend(), [](const QFileInfo& node) {
        return node.isReadable() && node.isWritable();
    });
#endif
}

} // namespace

Renderer chooseRenderer(const QProcessEnvironment& environment, const QString& deviceDir) {
    // A variable that is set but empty counts as not asked for.
    for (const char* asked : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"})
        if (!environment.value(QString::fromLatin1(asked)).isEmpty())
            return Renderer::QtDefault;
    return offersGpu(deviceDir) ? Renderer::QtDefault : Renderer::Software;
}

void applyRendererChoice() {
    if (chooseRenderer(QProcessEnvironment::systemEnvironment()) == Renderer::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace kavrel
