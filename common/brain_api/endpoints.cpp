#include "brain_api/endpoints.h"

#include "brain_api/route_table.h"

#include <QUrl>

namespace kavrel::brain_api {

QStringList segmentsOf(const Endpoint& endpoint, const QStringList& names) {
    QStringList segments = QString::fromLatin1(endpoint.pattern).split(u'/');
    qsizetype next = 0;
    for (QString& segment : segments)
        if (segment == u"{}")
            segment = names.value(next++);
    return segments;
}

QStringList pathSegments(const QString& path) {
    QStringList segments;
    for (const QString& segment : path.mid(path.startsWith(u'/') ? 1 : 0).split(u'/'))
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    return segments;
}

} // namespace kavrel::brain_api
