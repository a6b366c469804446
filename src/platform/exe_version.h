#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kavrel {

// The running program's version: the product version the build wrote into the
// executable, up to (not including) the first "+" (what follows is a build number).
// nullopt when the file cannot be read or carries no version.
std::optional<QString> applicationVersion(const QString& executablePath);

// The product version text held by an ELF image's ".note.kavrel.version" note
// (owner "Kavrel", type 1). Bounds-checked throughout: the bytes may be anything.
std::optional<QString> productVersionFromElf(const QByteArray& image);

} // namespace kavrel
