#include "alerts/alert_rows.h"

#include "brain/brain_api.h"
#include "util/formats.h"

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

// A notification names at most this many alerts; the rest are counted.
constexpr qsizetype namedAlerts = 3;

QList<AlertEvent> firingOnly(const QList<AlertEvent>& events) {
    QList<AlertEvent> firing;
    for (const AlertEvent& event : events)
        if (event.firing)
            firing.append(event);
    return firing;
}

// "a, b, c and 2 more"
QString named(const QList<AlertEvent>& firing, const QString& separator) {
    QStringList messages;
    for (qsizetype i = 0; i < firing.size() && i < namedAlerts; ++i)
        messages.append(firing.at(i).message);
    QString text = messages.join(separator);
    if (firing.size() > namedAlerts)
        text += u" and %1 more"_s.arg(firing.size() - namedAlerts);
    return text;
}

QString count(qsizetype n) {
    return n == 1 ? u"1 alert"_s : u"%1 alerts"_s.arg(n);
}

} // namespace

QList<AlertRow> alertRows(const AlertsAnswer& answer) {
    QList<AlertRow> rows;
    if (answer.active.isEmpty() && answer.events.isEmpty())
        return rows;
    const QString nowHeading = u"Firing now"_s;
    for (const ActiveAlert& alert : answer.active)
        rows.append({.heading = rows.isEmpty() ? nowHeading : QString(),
                     .now = true,
                     .firing = true,
                     .message = alert.message,
                     .when = u"Firing since "_s + _formatDateTime(alert.since)});
    if (rows.isEmpty())
        rows.append({.heading = nowHeading,
                     .now = true,
                     .quiet = true,
                     .message = u"No alert is firing"_s,
                     .when = {}});
    for (qsizetype i = 0; i < answer.events.size() && i < shownEvents; ++i) {
        const AlertEvent& event = answer.events.at(i);
        rows.append(
            {.heading = i == 0 ? u"Recent events"_s : QString(),
             .firing = event.firing,
             .message = event.message,
             .when = (event.firing ? u"Fired "_s : u"Resolved "_s) + _formatDateTime(event.time)});
    }
    return rows;
}

QString awaySummary(const QList<AlertEvent>& missed) {
    const QList<AlertEvent> firing = firingOnly(missed);
    if (firing.isEmpty())
        return {};
    return u"While you were away: %1 (%2)"_s.arg(count(firing.size()), named(firing, u", "_s));
}

SystemNote newAlertsNote(const QList<AlertEvent>& fresh) {
    const QList<AlertEvent> firing = firingOnly(fresh);
    if (firing.isEmpty())
        return {};
    if (firing.size() == 1)
        return {u"Brain PC alert"_s, firing.constFirst().message};
    return {u"Brain PC: "_s + count(firing.size()), named(firing, u"\n"_s)};
}

QString SystemNote::inOneLine() const {
    return title + u": "_s + QString(text).replace(u'\n', u", "_s);
}

QString testQueuedText(const QByteArray& body) {
    QStringList channels;
    if (const auto answer = parseJsonObject(body)) {
        const auto found = answer->find("channels");
        if (found != answer->end() && found->is_array())
            for (const nlohmann::json& channel : *found)
                if (channel.is_string())
                    channels.append(
                        QString::fromStdString(channel.get<std::string>()).left(maxTextLength));
    }
    return channels.isEmpty() ? u"Test notification queued on the Brain PC"_s
                              : u"Test notification queued for "_s + channels.join(u", "_s);
}

} // namespace kavrel
