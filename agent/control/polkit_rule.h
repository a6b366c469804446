#pragma once

#include "agent_http.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kavrel::brain {

// Where `kavrel-brain --write-polkit-rule` puts the rule: the owner's directory, which no
// package writes to, so that nothing installed can undo it.
inline constexpr char polkitRulePath[] = "/etc/polkit-1/rules.d/50-kavrel-brain.rules";

// The polkit rule for the service's user, made from the config's services and power: it
// allows exactly what they open (start, stop and restart of those units; reboot and power-off
// when power is on) and refuses that user everything else. The settings are written inside
// the rule's function: polkitd runs every rules file in one JavaScript scope, where a
// variable of the same name in another file would change them.
QByteArray polkitRule(const ControlConfig& control, const QString& configPath);

// Writes the rule to `path` whole or not at all (readable by all, as polkitd reads it as its
// own user); the problem, naming the file, when it could not.
std::optional<QString> writePolkitRule(const QByteArray& rule, const QString& path);

} // namespace kavrel::brain
