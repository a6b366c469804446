#include "platform/renderer_choice.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kavrel {

Graphics thisMachine([[maybe_unused]] const QString& deviceDir) {
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return {true, ntdll && GetProcAddress(ntdll, "wine_get_version")};
#else
    const QFileInfoList nodes =
        QDir(deviceDir).entryInfoList({QStringLiteral("renderD*")}, QDir::System | QDir::Files);
    return {
        std::any_of(nodes.cbegin(), nodes.cend(),
                    [](const QFileInfo& node) { return node.isReadable() && node.isWritable(); }),
        false};
#endif
}

Renderer chooseRenderer(const QProcessEnvironment& environment, const Graphics& graphics) {
    for (const char* asked : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"})
        if (!environment.value(QString::fromLatin1(asked)).isEmpty())
            return Renderer::QtDefault;
    if (graphics.wine)
        return Renderer::OpenGL;
    return graphics.gpu ? Renderer::QtDefault : Renderer::Software;
}

void applyRendererChoice() {
    switch (chooseRenderer(QProcessEnvironment::systemEnvironment(), thisMachine())) {
    case Renderer::Software:
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        break;
    case Renderer::OpenGL:
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        break;
    case Renderer::QtDefault:
        break;
    }
}

} // namespace kavrel
