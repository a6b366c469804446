#pragma once

#include "config.h"
#include "control/polkit_rule.h"

#include <QString>
#include <QTextStream>

namespace kavrel::brain {

// The account the package runs the service as, and its unit.
inline constexpr const char* serviceAccount = "kavrel-brain";
inline constexpr const char* brainUnit = "kavrel-brain.service";

// Who may keep the token file when it is judged for the running service: the calling process
// when it is the service, the service's account when root asks on its behalf.
TokenKeepers keepersForTheService();

// kavrel-brain --check-config: reads the config at `path` (and its token file) as the service
// would, and tells what is wrong or what it would serve, and whether the polkit rule at
// `rulePath` is the one made of it. 0 when the service would start.
int checkConfig(const QString& path, QTextStream& out,
                const QString& rulePath = QString::fromLatin1(polkitRulePath));

// kavrel-brain token rotate: a new token in the config's token file, put in place whole
// (never a half-written file), with the owner, group and mode the package gives it; the
// running service is told (SIGHUP through systemd), and the token is shown once.
int rotateToken(const QString& configPath, QTextStream& out, QTextStream& err);

// kavrel-brain pair: the one line a dashboard is paired with (BrainPairing: this machine's
// name, the pin of the key in tls_key, the token), alone on `out`. With `rotate`, a new token
// first, as token rotate puts it, and the service told.
int printPairingCode(const QString& configPath, bool rotate, QTextStream& out, QTextStream& err);

// kavrel-brain tls renew: a new key and its self-signed certificate in tls_key and tls_cert
// (the key kept as the token is), the service told to serve them.
int renewTls(const QString& configPath, QTextStream& out, QTextStream& err);

// kavrel-brain --write-polkit-rule: the rule polkit holds, made from the config's services and
// power (polkitRule), put where the owner's rules live; so the two cannot disagree.
int writePolkitRuleFor(const QString& configPath, QTextStream& out, QTextStream& err);

} // namespace kavrel::brain
