#pragma once

#include "brain/alerts_reader.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

namespace kavrel {

// One line of the Alerts card. The first line of each part carries that part's heading.
struct AlertRow {
    Q_GADGET
    QML_VALUE_TYPE(alertRow)
    Q_PROPERTY(QString heading MEMBER heading CONSTANT)
    Q_PROPERTY(bool now MEMBER now CONSTANT)
    Q_PROPERTY(bool firing MEMBER firing CONSTANT)
    Q_PROPERTY(bool quiet MEMBER quiet CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(QString when MEMBER when CONSTANT)
public:
    QString heading;     // empty on every line but a part's first
    bool now = false;    // in the part of the alerts firing now, else in the events'
    bool firing = false; // drawn red; else resolved, drawn green
    bool quiet = false;  // the line that says nothing fires now, drawn without an icon
    QString message;
    QString when; // "Firing since 2024-03-05 03:12", "Resolved 2024-03-05 07:01"
    bool operator==(const AlertRow&) const = default;
};

// The card's lines: the alerts firing now (or the quiet line when none does), then the
// newest shownEvents events. Nothing at all when the answer holds neither: the card then
// says "No alerts".
QList<AlertRow> alertRows(const AlertsAnswer& answer);
inline constexpr qsizetype shownEvents = 10;

// The one notification a connect gives for the alerts that fired while no dashboard showed
// them ("While you were away: 2 alerts (disk /srv 93%, nginx not running)"); empty when none
// fired. `missed` is newest first and may hold resolutions, which are not counted.
QString awaySummary(const QList<AlertEvent>& missed);

// The system notification for alerts that fired since the last answer: its title and text;
// an empty title when none fired.
struct SystemNote {
    QString title;
    QString text;
    // Title and text as one line, for the window's own notification where the desktop has
    // no place for this one.
    QString inOneLine() const;
};
SystemNote newAlertsNote(const QList<AlertEvent>& fresh);

// What the test button's 200 says: the channels that have the message queued.
QString testQueuedText(const QByteArray& body);

} // namespace kavrel
