#pragma once

#include "brain_api/endpoints.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kavrel {

// What the Brain API says it serves beyond the basic endpoints: the texts of the
// `features` member of its /health answer. A member that is missing or of another kind
// offers nothing; elements that are not texts are skipped, so that a feature this
// dashboard does not know never hides one it does. A body that is no JSON object (cut on
// the way, most of all) says nothing: nullopt, not known yet.
std::optional<QStringList> readFeatures(const QByteArray& healthBody);

// Whether the same answer says that every other request needs the access token
// ("auth": "bearer"); anything else, or no readable answer, says nothing of the kind.
bool readAsksForToken(const QByteArray& healthBody);

// The feature that /services/{name}/logs stands for.
inline constexpr QLatin1StringView serviceLogsFeature = brain_api::feature::serviceLogs;

// One entry of a unit's journal. Two entries are the same line when all three agree.
struct JournalEntry {
    QString time;     // as sent: local, offset and ms (2024-03-05T14:07:31.042+01:00)
    int priority = 6; // syslog: 0-3 error and worse, 4 warning, 5-7 notice, info, debug
    QString message;
    bool operator==(const JournalEntry&) const = default;
};

// One answer of /services/{name}/logs: entries oldest first and the cursor of the last.
// An empty cursor comes only with no entries (the unit has none yet); asking after it asks
// from the start of the unit's journal.
struct JournalPage {
    QList<JournalEntry> entries;
    QString cursor;
};

// The whole answer or nothing: every entry with a text time and message and a priority
// from 0 to 7, and a cursor, empty only when there are no entries. A page read in half
// would move the cursor past lines never shown.
std::optional<JournalPage> readJournalPage(const QByteArray& body);

} // namespace kavrel
