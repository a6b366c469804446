#pragma once

#include "brain_api/endpoints.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace kavrel::brain_api {

// A request path's segments after its first "/", each decoded once after the split, so that an
// encoded "/" inside a name cannot end its segment. Empty segments are kept: "/health/" is not
// "/health".
QStringList pathSegments(const QString& path);

// The endpoints a server answers, each with its handler: kavrel-brain's route groups and the
// simulator look their requests up here, so that both match a path alike.
template <typename Handler> class RouteTable {
public:
    struct Found {
        const Endpoint* endpoint;
        // Null when the path is the endpoint's but the method is not: a 405, not a 404.
        const Handler* handler;
        QStringList names; // the segments in the places of the pattern's "{}"
    };

    void add(const Endpoint& endpoint, Handler handler) {
        m_routes.append(
            {&endpoint, QString::fromLatin1(endpoint.pattern).split(u'/'), std::move(handler)});
    }

    // The endpoint of `segments` (see pathSegments) asked with `method`, else one of that path
    // asked with another; nothing for a path no endpoint has.
    std::optional<Found> find(const QByteArray& method, const QStringList& segments) const {
        std::optional<Found> otherMethod;
        for (const Route& route : m_routes) {
            std::optional<QStringList> names = namesIn(route.pattern, segments);
            if (!names)
                continue;
            if (method == route.endpoint->method)
                return Found{route.endpoint, &route.handler, std::move(*names)};
            if (!otherMethod)
                otherMethod = Found{route.endpoint, nullptr, std::move(*names)};
        }
        return otherMethod;
    }

    bool isEmpty() const { return m_routes.isEmpty(); }

private:
    struct Route {
        const Endpoint* endpoint;
        QStringList pattern;
        Handler handler;
    };

    static std::optional<QStringList> namesIn(const QStringList& pattern,
                                              const QStringList& segments) {
        if (pattern.size() != segments.size())
            return std::nullopt;
        QStringList names;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern.at(i) == u"{}")
                names.append(segments.at(i));
            else if (pattern.at(i) != segments.at(i))
                return std::nullopt;
        }
        return names;
    }

    QList<Route> m_routes;
};

} // namespace kavrel::brain_api
