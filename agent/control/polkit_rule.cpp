#include "control/polkit_rule.h"

#include "control/systemd_units.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

QByteArray polkitRule(const ControlConfig& control, const QString& configPath) {
    QByteArray rule =
        R"(// Written by `kavrel-brain --write-polkit-rule` from @CONFIG@: what the service's user
// may ask of systemd and logind, and nothing else. The service refuses whatever its config
// has not opened; this rule is the second lock, held by the system. Run the command again
// after changing "services" or "power" there: it replaces this file.
polkit.addRule(function(action, subject) {
    if (subject.user !== "kavrel-brain")
        return polkit.Result.NOT_HANDLED;
    var units = @UNITS@;
    var power = @POWER@;

    if (action.id === "org.freedesktop.systemd1.manage-units") {
        var verb = action.lookup("verb");
        if (units.indexOf(action.lookup("unit")) >= 0 &&
            (verb === "start" || verb === "stop" || verb === "restart"))
            return polkit.Result.YES;
        return polkit.Result.NO;
    }

    // The -multiple-sessions forms are asked for when someone else is logged in. Inhibitor
    // locks are respected: the -ignore-inhibit forms stay refused.
    var powerActions = ["org.freedesktop.login1.reboot",
                        "org.freedesktop.login1.reboot-multiple-sessions",
                        "org.freedesktop.login1.power-off",
                        "org.freedesktop.login1.power-off-multiple-sessions"];
    if (power && powerActions.indexOf(action.id) >= 0)
        return polkit.Result.YES;

    return polkit.Result.NO;
});
)";
    // polkit is asked about the unit systemd is asked to start, "nginx" meaning nginx.service.
    // JSON is JavaScript: the names (already checked by the config) reach the rule quoted.
    QJsonArray units;
    for (const QString& name : control.services)
        units.append(serviceUnit(name));
    rule.replace("@UNITS@", QJsonDocument(units).toJson(QJsonDocument::Compact));
    rule.replace("@POWER@", control.power ? "true" : "false");
    rule.replace("@CONFIG@", printable(configPath).toUtf8());
    return rule;
}

std::optional<QString> writePolkitRule(const QByteArray& rule, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(rule) != rule.size() ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadGroup | QFileDevice::ReadOther) ||
        !file.commit())
        return u"cannot write %1: %2"_s.arg(path, file.errorString());
    return std::nullopt;
}

} // namespace kavrel::brain
