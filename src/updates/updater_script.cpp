/*
 * Fills the batch and shell templates with the paths of one update. The two differ in how they
 * treat awkward characters: the batch variant refuses a path it cannot carry, while the shell
 * variant quotes every path.
 */
#include "updates/updater_script.h"

#include <QFile>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

// A template compiled in from this folder; its %1, %2 ... take the values.
QString scriptTemplate(const QString& name) {
    QFile file(u":/updater/"_s + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString quotedForShell(QString text) {
    // A single quote cannot be escaped inside single quotes, so each one closes the text, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    return u'\'' + text.replace(u'\'', u"'\\''"_s) + u'\'';
}

} // namespace

std::pair<QString, QString> splitExecutablePath(const QString& path) {
    // Either separator counts, whichever comes last. "C:\Apps\k.exe" is cut at 7, giving "C:\Apps"
    // and "k.exe".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return {path.left(cut), path.mid(cut + 1)};
}

std::optional<QByteArray> updaterBatchScript(const QString& executablePath,
                                             const QString& stagingPath) {
    // Inside the script "%" starts a variable and a quote or line break ends the value early.
    for (const QString& value : {executablePath, stagingPath})
        for (QChar c : {u'%', u'"', u'\n', u'\r'})
            if (value.contains(c))
                return std::nullopt;
    const auto [appDir, exeName] = splitExecutablePath(executablePath);
    return scriptTemplate(u"updater.bat.template"_s)
        .arg(exeName, stagingPath, appDir, executablePath)
        .toUtf8();
}

QByteArray updaterShellScript(const QString& executablePath, const QString& stagingPath, qint64 pid,
                              const QString& workDir) {
    const QString appDir = splitExecutablePath(executablePath).first;
    // One arg call with all values replaces in a single pass, so a path containing "%2" stays
    // intact; chained calls would substitute into it. The argument order fixes the template's
    // numbering.
    return scriptTemplate(u"updater.sh.template"_s)
        .arg(QString::number(pid), quotedForShell(executablePath), quotedForShell(appDir),
             quotedForShell(stagingPath), quotedForShell(workDir))
        .toUtf8();
}

} // namespace kavrel
