#include "brain_api/endpoints.h"
#include "containers/container_lists.h"
#include "dashboard/admin_dashboard_state.h"

namespace kavrel {

using namespace Qt::StringLiterals;
using brain_api::segmentsOf;
namespace endpoint = brain_api::endpoint;

namespace {

// A control that is no command (Logs, or a value that is no action) ends here, before
// any marker or request.
std::optional<QString> commandOf(RowAction::Value action, const char* list) {
    std::optional<QString> command = commandSegment(action);
    if (!command)
        qWarning("Refused a %s control that is no command: %d", list, int(action));
    return command;
}

} // namespace

// The member pointers let one coroutine serve both lists: loading is the flag to raise and lower,
// list the optional that takes what read makes of the body.
struct AdminDashboardState::ListSource {
    QStringList segments;
    bool AdminDashboardState::*loading;
    std::optional<QList<nlohmann::json>> AdminDashboardState::*list;
    std::optional<QList<nlohmann::json>> (*read)(const QByteArray& body);
};

struct AdminDashboardState::ListAction {
    std::optional<QString> AdminDashboardState::*marker;
    QString markerText;
    QStringList segments;
    QString success;
    QString failure; // followed by the status code or the error's description
    QCoro::Task<> (AdminDashboardState::*refresh)();
};

QCoro::Task<> AdminDashboardState::_fetchContainers() {
    static const ListSource containers{segmentsOf(endpoint::containers),
                                       &AdminDashboardState::_isLoadingContainers,
                                       &AdminDashboardState::_containers, &readContainers};
    return fetchList(containers);
}

QCoro::Task<> AdminDashboardState::_fetchServices() {
    static const ListSource services{segmentsOf(endpoint::services),
                                     &AdminDashboardState::_isLoadingServices,
                                     &AdminDashboardState::_services, &readServices};
    return fetchList(services);
}

// Fetches overlap freely: the last to complete leaves its list, the first clears the flag.
QCoro::Task<> AdminDashboardState::fetchList(const ListSource& source) {
    if (!_isConnected)
        co_return;
    this->*source.loading = true;
    requestRepaint();
    const QUrl url = brainUrl(source.segments);
    const ApiResult result = co_await _api->send(Method::Get, url, _timings.read, Answer::Body);
    if (!_onScreen)
        co_return;
    // An answer that arrives after a disconnect belongs to the ended connection: the
    // next one starts from what the disconnect left.
    if (_isConnected)
        this->*source.list = result.ok() ? source.read(result.body) : std::nullopt;
    // Cleared outside the connection test, so that a disconnect during the request does not leave
    // the list loading.
    this->*source.loading = false;
    requestRepaint();
}

// The marker is built from the id, the same key containerRows passes to isBusy; a row finds its
// own action only while both use it. For services that key is the name.
QCoro::Task<> AdminDashboardState::_controlContainer(QString id, RowAction::Value action) {
    const std::optional<QString> command = commandOf(action, "container");
    if (!command)
        co_return;
    ListAction run{&AdminDashboardState::_containerActionInProgress,
                   actionMarker(id, *command),
                   {u"docker"_s, id, *command},
                   u"Container "_s + *command + u"ed successfully"_s,
                   u"Failed to "_s + *command + u" container: "_s,
                   &AdminDashboardState::_fetchContainers};
    co_await runListAction(std::move(run));
}

QCoro::Task<> AdminDashboardState::_controlService(QString name, RowAction::Value action) {
    const std::optional<QString> command = commandOf(action, "service");
    if (!command)
        co_return;
    ListAction run{&AdminDashboardState::_serviceActionInProgress,
                   actionMarker(name, *command),
                   {u"services"_s, name, *command},
                   u"Service "_s + name + u' ' + *command + u"ed successfully"_s,
                   u"Failed to "_s + *command + u' ' + name + u": "_s,
                   &AdminDashboardState::_fetchServices};
    co_await runListAction(std::move(run));
}

// One marker per list: a second action replaces it and the first to finish clears it.
QCoro::Task<> AdminDashboardState::runListAction(ListAction action) {
    this->*action.marker = action.markerText;
    requestRepaint();
    const QUrl url = brainUrl(action.segments);
    const ApiResult result =
        co_await _api->send(Method::Post, url, _timings.command, Answer::StatusOnly);
    if (!_onScreen)
        co_return;
    if (result.ok()) {
        _showSuccessSnackBar(action.success);
        // The row keeps its spinner until the Brain API has had a moment to settle.
        const bool waited = co_await delay(_jobs, _timings.listRefreshDelay);
        // The fetch is started, not awaited: it runs up to its own request, then control returns
        // here and the marker is cleared, possibly while that answer is still out. After a failed
        // command there is no fetch.
        if (waited && _onScreen)
            (this->*action.refresh)();
    } else {
        _showErrorSnackBar(action.failure + result.failure());
    }
    // Tested again because the delay may have outlasted the screen.
    if (!_onScreen)
        co_return;
    this->*action.marker = std::nullopt;
    requestRepaint();
}

QCoro::Task<> AdminDashboardState::_showContainerLogs(QString id, QString name) {
    const QUrl url = brainUrl(segmentsOf(endpoint::containerLogs, {id}));
    const ApiResult result = co_await _api->send(Method::Get, url, _timings.command, Answer::Body);
    if (!_onScreen)
        co_return;
    const QString failure = u"Failed to fetch logs: "_s;
    if (!result.ok()) {
        _showErrorSnackBar(failure + result.failure());
        co_return;
    }
    const auto lines = readLogLines(result.body);
    if (!lines) {
        _showErrorSnackBar(failure + u"the response holds no list of log lines"_s);
        co_return;
    }
    emit containerLogsRequested(name, new LogSession(*lines, _jobs));
}

// A Brain API that does not say it serves service logs gets no request for them.
void AdminDashboardState::_showServiceLogs(const QString& name) {
    auto* session =
        brainFeatures().contains(serviceLogsFeature)
            ? new LogSession(LogSession::Journal{_brainApiUrl,
                                                 segmentsOf(endpoint::serviceLogs, {name}),
                                                 _timings.logsPoll, _timings.read},
                             *_api, _jobs)
            : new LogSession(serviceLogLines(name), _jobs);
    emit serviceLogsRequested(name, session);
}

ListBody::Value AdminDashboardState::containersBody() const {
    return listBody(_isLoadingContainers, _containers);
}

ListBody::Value AdminDashboardState::servicesBody() const {
    return listBody(_isLoadingServices, _services);
}

QList<ContainerRow> AdminDashboardState::containerRows() const {
    QList<ContainerRow> rows;
    // No list and an empty list both give no rows here; containersBody passes the optional itself
    // to listBody, where the two can still be told apart.
    for (const ContainerInfo& container : _containers.value_or(QList<ContainerInfo>{})) {
        if (auto row = containerRow(container)) {
            row->busy = isBusy(_containerActionInProgress, row->id);
            rows.append(*row);
        }
    }
    return rows;
}

QList<ServiceRow> AdminDashboardState::serviceRows() const {
    QList<ServiceRow> rows;
    for (const ServiceInfo& service : _services.value_or(QList<ServiceInfo>{})) {
        if (auto row = serviceRow(service)) {
            // Worked out from the marker at the time of the call, so rows taken earlier do not
            // follow a later change of it.
            row->busy = isBusy(_serviceActionInProgress, row->name);
            rows.append(*row);
        }
    }
    return rows;
}

} // namespace kavrel
