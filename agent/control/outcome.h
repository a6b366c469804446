#pragma once

#include <QJsonObject>
#include <QString>

namespace kavrel::brain {

// What one control operation ended with: the answer for the dashboard and a note for the log.
struct Outcome {
    int status = 200;
    QJsonObject body;
    QString note;       // why it failed or was refused; empty on success
    QByteArray written; // the body already written as JSON, in place of `body`, when not empty

    static Outcome ok(QJsonObject body) { return {200, std::move(body), {}, {}}; }
    static Outcome failure(int status, const QString& detail) {
        return {status, QJsonObject{{QStringLiteral("detail"), detail}}, detail, {}};
    }
};

} // namespace kavrel::brain
