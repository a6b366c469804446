#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kavrel {

// Which scene graph renders the windows. Without a GPU, Qt's default renders through a
// software OpenGL (Mesa's llvmpipe) that redraws the whole window for every frame and keeps
// its compiler resident; Qt Quick's software renderer redraws only what changed, at a
// fraction of the CPU and memory. With a GPU, Qt's default is the better one.
enum class Renderer { QtDefault, Software };

// The choice for this process: whatever the user asked for through Qt's own variables
// (QT_QUICK_BACKEND, QMLSCENE_DEVICE, QSG_RHI_BACKEND) is left to Qt; otherwise software
// where no GPU is offered. On Linux a GPU is offered when one of the DRM render nodes in
// `deviceDir` can be opened; Windows always offers Direct3D (the system falls back to its
// own software rasteriser itself).
Renderer chooseRenderer(const QProcessEnvironment& environment,
                        const QString& deviceDir = QStringLiteral("/dev/dri"));

// Applies chooseRenderer() for this process; call before any window is created.
void applyRendererChoice();

} // namespace kavrel
