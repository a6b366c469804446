/*
 * Turns a dash-separated MAC address into a Wake-on-LAN packet and sends a datagram over UDP,
 * handing failures back as text: through *error while building, which stays untouched on success,
 * and as the return value while sending.
 */
#include "connection/wake_on_lan.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>

namespace kavrel {

std::optional<QByteArray> magicPacket(const QString& mac, QString* error) {
    const QStringList groups = mac.split(u'-');
    // first(6) below needs at least six groups, so the count is checked first; groups after the
    // sixth are not read.
    if (groups.size() < 6) {
        *error = QStringLiteral("MAC address \"%1\" has %2 groups, 6 are needed")
                     .arg(mac)
                     .arg(groups.size());
        return std::nullopt;
    }
    QByteArray macBytes;
    for (const QString& group : groups.first(6)) {
        // A group must be one byte; anything longer would be silently cut to its low bits.
        const bool hexByte = !group.isEmpty() && group.size() <= 2 &&
                             std::all_of(group.begin(), group.end(), [](QChar c) {
                                 return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                                        (c >= u'A' && c <= u'F');
                             });
        if (!hexByte) {
            *error =
                QStringLiteral("MAC address group \"%1\" is not a hexadecimal byte").arg(group);
            return std::nullopt;
        }
        // One digit is enough: "a" gives 0x0A. The check above keeps the value within 0 to 255, so
        // toUInt needs no ok flag.
        macBytes.append(char(group.toUInt(nullptr, 16)));
    }
    QByteArray packet(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        packet.append(macBytes);
    return packet;
}

QString sendBroadcastDatagram(const QByteArray& datagram, const QString& address, quint16 port) {
    const QHostAddress target(address);
    if (target.isNull())
        return QStringLiteral("Invalid broadcast address \"%1\"").arg(address);
    QUdpSocket socket;
    // Binding to the IPv4 wildcard fixes the protocol before the write; port 0 lets the system
    // pick the source port.
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        return socket.errorString();
    if (socket.writeDatagram(datagram, target, port) != datagram.size())
        return socket.errorString();
    return {};
}

} // namespace kavrel
