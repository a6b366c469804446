#pragma once

#include "brain_token.h"

#include <QByteArray>
#include <QString>

namespace kavrel {

// The paired Brain PC's pin, kept as its token is: a file of the user's own beside the token
// file (brain-pin), 64 hex digits, held to the token file's rules (mode, owner, size), so that
// another local user can neither read nor swap the key the dashboard trusts.
QString pinFileBeside(const QString& tokenFile);
// `value` is the 32-byte pin when `problem` is None.
BrainToken readBrainPin(const QString& pinFile);

// Writes the pin, then the token, each whole or not at all, readable by the user alone (their
// folder made private too where it is new). Empty on success, otherwise why not.
QString storePairing(const QString& tokenFile, const QByteArray& pin, const QByteArray& token);

} // namespace kavrel
