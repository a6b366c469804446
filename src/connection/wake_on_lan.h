#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kavrel {

// 6 bytes 0xFF, then the six MAC bytes sixteen times: 102 bytes. nullopt with a
// description in *error when the MAC text is not six hexadecimal byte groups.
std::optional<QByteArray> magicPacket(const QString& mac, QString* error);

// Sends one datagram from an IPv4 socket with broadcast allowed; an empty result
// means the socket accepted it, otherwise the socket's description of the failure.
QString sendBroadcastDatagram(const QByteArray& datagram, const QString& address, quint16 port);

} // namespace kavrel
