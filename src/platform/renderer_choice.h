#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kavrel {

// Which scene graph renders the windows. Without a GPU, Qt's default renders through a
// software OpenGL (Mesa's llvmpipe) that redraws the whole window for every frame and keeps
// its compiler resident; Qt Quick's software renderer redraws only what changed, at a
// fraction of the CPU and memory. With a GPU, Qt's default is the better one: Direct3D 11 on
// Windows, OpenGL elsewhere. Wine's Direct3D cannot compile Qt's shaders and draws an empty
// window, while its OpenGL (the host's) draws everything.
enum class Renderer { QtDefault, Software, OpenGL };

// What the machine offers to draw with.
struct Graphics {
    bool gpu = false;  // a GPU Qt's default renderer can use
    bool wine = false; // a Windows build running on Wine
};

// On Linux a GPU is offered when one of the DRM render nodes in `deviceDir` can be opened;
// Windows always offers Direct3D (the system falls back to its own software rasteriser
// itself). Wine is told by the export of its own that its ntdll alone has.
Graphics thisMachine(const QString& deviceDir = QStringLiteral("/dev/dri"));

// The choice: whatever the user asked for through Qt's own variables (QT_QUICK_BACKEND,
// QMLSCENE_DEVICE, QSG_RHI_BACKEND; under Wine they are given as WINEQT_…) is left to Qt;
// otherwise OpenGL on Wine, Qt's default with a GPU and software without one.
Renderer chooseRenderer(const QProcessEnvironment& environment, const Graphics& graphics);

// Applies chooseRenderer() for this process and machine; call before any window is created.
void applyRendererChoice();

} // namespace kavrel
