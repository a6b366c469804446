#include "alerts/alert_rows.h"
#include "alerts/last_alert_file.h"
#include "brain_api/endpoints.h"
#include "dashboard/admin_dashboard_state.h"

namespace kavrel {

using namespace Qt::StringLiterals;
using brain_api::segmentsOf;
namespace endpoint = brain_api::endpoint;

bool AdminDashboardState::offersAlerts() const {
    return _isConnected && brainFeatures().contains(alertsFeature);
}

// Polls only a Brain that offers alerts. The first answer of each connect sums up what fired
// since the last event shown (kept across starts in the user's file, else for this run).
void AdminDashboardState::_startAlertsPolling() {
    cancelTimer(_alertsTimer);
    _alerts.reset();
    if (!offersAlerts())
        return;
    if (const std::optional<qint64> kept = readLastAlert(_settings.lastAlertFile))
        _lastAlertShown = kept;
    _alertsSummaryDue = true;
    _fetchAlerts();
    _alertsTimer =
        startPeriodic(_timings.alertsPeriod, [](AdminDashboardState* s) { s->_fetchAlerts(); });
}

QCoro::Task<> AdminDashboardState::_fetchAlerts() {
    // One read at a time: one that outlives its period makes the next tick wait for it.
    if (!offersAlerts() || _isLoadingAlerts)
        co_return;
    _isLoadingAlerts = true;
    requestRepaint();
    const QUrl url = brainUrl(segmentsOf(endpoint::alerts));
    const ApiResult result = co_await _api->send(Method::Get, url, _timings.read, Answer::Body);
    if (!_onScreen)
        co_return;
    _isLoadingAlerts = false;
    requestRepaint();
    if (!offersAlerts())
        co_return;
    _alerts = result.ok() ? readAlerts(result.body) : std::nullopt;
    if (_alerts)
        _noteNewAlerts(*_alerts);
}

void AdminDashboardState::_noteNewAlerts(const AlertsAnswer& answer) {
    const qint64 newest = answer.newestId();
    // Ids only grow, so a newest id below the one shown means the Brain counts afresh (its
    // store was replaced): everything it lists is new here.
    const qint64 shown = _lastAlertShown && *_lastAlertShown <= newest ? *_lastAlertShown : -1;
    const QList<AlertEvent> fresh = answer.after(shown);
    if (std::exchange(_alertsSummaryDue, false)) {
        if (const QString summary = awaySummary(fresh); !summary.isEmpty())
            _showErrorSnackBar(summary);
    } else if (const SystemNote note = newAlertsNote(fresh);
               !note.title.isEmpty() && !_systemNotification(note.title, note.text)) {
        _showErrorSnackBar(note.inOneLine());
    }
    if (_lastAlertShown == newest)
        return;
    _lastAlertShown = newest;
    if (!_settings.lastAlertFile.isEmpty())
        writeLastAlert(_settings.lastAlertFile, newest);
}

QCoro::Task<> AdminDashboardState::_sendTestNotification() {
    if (!offersAlerts() || _isSendingTestNotification)
        co_return;
    _isSendingTestNotification = true;
    requestRepaint();
    const QUrl url = brainUrl(segmentsOf(endpoint::alertsTest));
    const ApiResult result =
        co_await _api->send(Method::Post, url, _timings.command, Answer::StatusAndWholeBody);
    if (!_onScreen)
        co_return;
    _isSendingTestNotification = false;
    requestRepaint();
    if (result.ok())
        _showSuccessSnackBar(testQueuedText(result.body));
    else if (result.status == 403)
        _showErrorSnackBar(u"The Brain PC has no notification channel: set notify_ntfy, "
                           u"notify_gotify or notify_webhook in its config"_s);
    else
        _showErrorSnackBar(u"Failed to send the test notification: "_s + result.failure());
}

ListBody::Value AdminDashboardState::alertsBody() const {
    if (!_alerts)
        return _isLoadingAlerts ? ListBody::Loading : ListBody::Unavailable;
    return _alerts->active.isEmpty() && _alerts->events.isEmpty() ? ListBody::Empty
                                                                  : ListBody::Rows;
}

QList<AlertRow> AdminDashboardState::alertRows() const {
    return _alerts ? kavrel::alertRows(*_alerts) : QList<AlertRow>();
}

} // namespace kavrel
