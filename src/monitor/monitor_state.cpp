#include "brain/metrics_reader.h"
#include "brain_api/endpoints.h"
#include "dashboard/admin_dashboard_state.h"
#include "monitor/history.h"

#include <algorithm>

namespace kavrel {

using namespace Qt::StringLiterals;
using brain_api::segmentsOf;
namespace endpoint = brain_api::endpoint;
using nlohmann::json;

// Cancelling first keeps a repeated call from leaving two timers running. Metrics are fetched at
// once; services and containers are fetched only by the timer.
void AdminDashboardState::_startMetricsPolling() {
    cancelTimer(_metricsTimer);
    _fetchMetrics();
    _metricsTimer = startPeriodic(_timings.metricsPeriod, [](AdminDashboardState* s) {
        s->_fetchMetrics();
        s->_fetchServices();
        s->_fetchContainers();
    });
}

// A failed request and a body that parse rejects both end as nullopt, so callers cannot tell them
// apart. The URL is taken by value because the coroutine must own it while suspended.
QCoro::Task<std::optional<json>>
AdminDashboardState::readJson(QUrl url, std::optional<json> (*parse)(const QByteArray&),
                              milliseconds deadline) {
    const ApiResult result = co_await _api->send(Method::Get, url, deadline, Answer::Body);
    if (!result.ok())
        co_return std::nullopt;
    co_return parse(result.body);
}

QCoro::Task<> AdminDashboardState::_fetchMetrics() {
    if (!_isConnected)
        co_return;
    _isLoadingMetrics = true;
    requestRepaint();

    const QUrl url = brainUrl(segmentsOf(endpoint::currentMetrics));
    const std::optional<json> response = co_await readJson(url, parseJsonObject, _timings.read);
    if (!_onScreen)
        co_return;
    _isLoadingMetrics = false;
    // A read that outlived its connection must not refill what the disconnect cleared.
    if (_isConnected) {
        const std::optional<MetricsSnapshot> snapshot =
            response ? _transformBrainMetrics(*response) : std::nullopt;
        _metrics = snapshot ? *snapshot : _createMockMetrics();
        _isMockData = !snapshot;
    }
    requestRepaint();
}

QCoro::Task<> AdminDashboardState::_fetchMetricsHistory() {
    if (!_isConnected)
        co_return;
    const quint64 request = ++_historyRequest;
    const QString range = _selectedTimeRange;
    _isLoadingHistory = true;
    requestRepaint();

    const QUrl url = brainUrl(segmentsOf(endpoint::history), historyQuery(_clock(), range));
    const ApiResult response =
        co_await _api->send(Method::Get, url, _timings.command, Answer::Body);
    // Quick range changes overlap fetches: the newest one alone settles the history, so
    // an older range's late answer never replaces the one now selected.
    if (!_onScreen || request != _historyRequest)
        co_return;
    _isLoadingHistory = false;
    // Changed while disconnected (no fetch started then): there is no data for it yet.
    const bool stillSelected = range == _selectedTimeRange;
    _metricsHistory =
        response.ok() && stillSelected ? readMetricsHistory(response.body) : std::nullopt;
    emit metricsHistoryChanged();
    requestRepaint();
}

bool AdminDashboardState::hasNetworkHistory() const {
    return _metricsHistory && std::any_of(_metricsHistory->begin(), _metricsHistory->end(),
                                          [](const MetricsHistoryPoint& point) {
                                              return point.network.receivedPerSecond ||
                                                     point.network.sentPerSecond;
                                          });
}

QStringList AdminDashboardState::timeRanges() const {
    return historyRanges();
}

void AdminDashboardState::selectTimeRange(const QString& range) {
    if (range == _selectedTimeRange)
        return;
    // Must be set before the fetch, which copies the range as soon as it starts. While
    // disconnected the fetch returns at once and only the selection changes.
    _selectedTimeRange = range;
    requestRepaint();
    _fetchMetricsHistory();
}

MetricsView AdminDashboardState::metrics() const {
    return _metrics ? metricsView(*_metrics) : MetricsView();
}

QList<CpuEventBox> AdminDashboardState::cpuEvents() const {
    return cpuEventBoxes(_cpuEvents);
}

WeeklySummaryView AdminDashboardState::weeklySummary() const {
    return _weeklySummary ? weeklySummaryView(*_weeklySummary) : WeeklySummaryView();
}

void AdminDashboardState::toggleSystemMonitor() {
    _isSystemMonitorExpanded = !_isSystemMonitorExpanded;
    requestRepaint();
}

// Sample metrics count too, since they are also held in _metrics.
bool AdminDashboardState::isCpuCardShown() const {
    return _isConnected && _isSystemMonitorExpanded && _metrics.has_value();
}

// Shows an answer when it is newer than the one on display, even if a later request is still
// running. With 5 and 6 under way, 5 arriving first is shown and then replaced by 6; if 6 arrives
// first, 5 is dropped. The references must stay valid across the wait, so pass members of this
// object.
template <typename T>
QCoro::Task<> AdminDashboardState::showNewest(QCoro::Task<T> (AdminDashboardState::*fetch)(),
                                              T& shown, AnswerOrder& order) {
    const quint64 request = ++order.started;
    T answer = co_await (this->*fetch)();
    if (!_onScreen || request <= order.shown)
        co_return;
    order.shown = request;
    shown = std::move(answer);
    emit cpuInsightsChanged();
}

void AdminDashboardState::_buildCpuInsights() {
    if (!_onScreen)
        return;
    if (isCpuCardShown()) {
        showNewest(&AdminDashboardState::_fetchCpuEvents, _cpuEvents, _cpuEventsOrder);
        showNewest(&AdminDashboardState::_fetchWeeklySummary, _weeklySummary, _weeklySummaryOrder);
        return;
    }
    // Shown again, the areas start empty; answers still on their way are not shown.
    _cpuEventsOrder.shown = _cpuEventsOrder.started;
    _weeklySummaryOrder.shown = _weeklySummaryOrder.started;
    // Signals only when there was something to clear, so repeated calls while the card is hidden
    // stay quiet.
    if (_cpuEvents.isEmpty() && !_weeklySummary)
        return;
    _cpuEvents.clear();
    _weeklySummary.reset();
    emit cpuInsightsChanged();
}

QCoro::Task<QList<CpuEvent>> AdminDashboardState::_fetchCpuEvents() {
    if (!_isConnected)
        co_return QList<CpuEvent>();
    const QUrl url = brainUrl(segmentsOf(endpoint::cpuEvents), u"limit=5"_s);
    const std::optional<json> events = co_await readJson(url, parseJsonArray, _timings.read);
    co_return events ? readCpuEvents(*events) : QList<CpuEvent>();
}

QCoro::Task<std::optional<WeeklySummary>> AdminDashboardState::_fetchWeeklySummary() {
    if (!_isConnected)
        co_return std::nullopt;
    const QUrl url = brainUrl(segmentsOf(endpoint::weeklySummary));
    const std::optional<json> summary = co_await readJson(url, parseJsonObject, _timings.read);
    if (!summary)
        co_return std::nullopt;
    co_return readWeeklySummary(*summary);
}

} // namespace kavrel
