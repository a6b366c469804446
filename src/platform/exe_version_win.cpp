/*
 * Converts path and result between Qt and wide strings around win::applicationVersion, which does
 * the lookup and cuts the text at the first "+".
 */
#include "platform/exe_version.h"
#include "platform/win_version.h"

#include <QDir>

namespace kavrel {

std::optional<QString> applicationVersion(const QString& executablePath) {
    const std::wstring path = QDir::toNativeSeparators(executablePath).toStdWString();
    const std::optional<std::wstring> version = win::applicationVersion(path.c_str());
    if (!version)
        return std::nullopt;
    return QString::fromStdWString(*version);
}

} // namespace kavrel
