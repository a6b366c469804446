#include "brain_api/endpoints.h"

#include "brain_api/members.h"
#include "brain_api/route_table.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace kavrel::brain_api {

QStringList segmentsOf(const Endpoint& endpoint, const QStringList& names) {
    QStringList segments = QString::fromLatin1(endpoint.pattern).split(u'/');
    qsizetype next = 0;
    for (QString& segment : segments)
        if (segment == u"{}")
            segment = names.value(next++);
    return segments;
}

nlohmann::json writeHealth(const Health& health) {
    namespace member = member::health;
    nlohmann::json features = nlohmann::json::array();
    for (const QString& feature : health.features)
        features.push_back(feature.toStdString());
    nlohmann::json answer{{member::status, "ok"},
                          {member::features, features},
                          {member::version, health.version.toStdString()}};
    if (health.tokenRequired)
        answer[member::auth] = "bearer";
    return answer;
}

QStringList pathSegments(const QString& path) {
    QStringList segments;
    for (const QString& segment : path.mid(path.startsWith(u'/') ? 1 : 0).split(u'/'))
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    return segments;
}

} // namespace kavrel::brain_api
