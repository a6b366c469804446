#include "dashboard/admin_dashboard_state.h"

#include "platform/exe_version.h"

#include <QCoreApplication>

namespace kavrel {

AdminDashboardState::AdminDashboardState(BuiltInSettings settings, Timings timings,
                                         ProcessServices services, QObject* parent)
    : QObject(parent), _settings(std::move(settings)), _timings(timings),
      _updateEnvironment(services.updateEnvironment ? std::move(*services.updateEnvironment)
                                                    : UpdateEnvironment::forThisProcess(_settings)),
      _exitProcess(std::move(services.exitProcess)), _jobs(new QObject(this)),
      _api(new BrainApi({_settings.defaultBaseUrl, _settings.fallbackBaseUrl}, _jobs)),
      _brainApiUrl(_settings.defaultBaseUrl), _clock(std::move(services.clock)),
      _systemNotification(std::move(services.systemNotification)) {}

AdminDashboardState::~AdminDashboardState() {
    dispose();
    // Ends every wait (replies, delays, dialogs) now, while the fields those waits
    // were started for still exist; each sees _onScreen false and stops.
    if (_pendingConfirmation)
        std::exchange(_pendingConfirmation, std::nullopt)->resolve(false);
    delete _jobs;
}

void AdminDashboardState::initState() {
    _loadAppVersion();
    // `self` is a parameter, not a capture: the coroutine frame copies it, while captures would
    // end with the lambda at this statement, before the delay is over.
    [](AdminDashboardState* self) -> QCoro::Task<> {
        const bool waited = co_await delay(self->_jobs, self->_timings.firstUpdateCheck);
        if (waited && self->_onScreen)
            self->_checkForUpdates();
    }(this);
    // The period counts from here, so with the default timings checks start at 3 s and then at 1
    // h, 2 h and so on.
    _updateCheckTimer = startPeriodic(_timings.updateCheckPeriod,
                                      [](AdminDashboardState* s) { s->_checkForUpdates(); });
}

void AdminDashboardState::dispose() {
    if (!_onScreen)
        return;
    _onScreen = false;
    cancelTimer(_healthCheckTimer);
    cancelTimer(_metricsTimer);
    cancelTimer(_alertsTimer);
    cancelTimer(_updateCheckTimer);
}

void AdminDashboardState::requestRepaint() {
    if (_repaintScheduled || !_onScreen)
        return;
    // Several changes in one turn lead to one repainted(). The queued call clears the flag before
    // emitting, so a slot that asks again gets another repaint.
    _repaintScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _repaintScheduled = false;
            emit repainted();
        },
        Qt::QueuedConnection);
}

void AdminDashboardState::_showErrorSnackBar(const QString& message) {
    emit notificationRequested(Notification::Error, message);
}

void AdminDashboardState::_showSuccessSnackBar(const QString& message) {
    emit notificationRequested(Notification::Success, message);
}

QCoro::Task<> AdminDashboardState::_loadAppVersion() {
    if (auto version = applicationVersion(QCoreApplication::applicationFilePath())) {
        _appVersion = *version;
        requestRepaint();
    }
    co_return;
}

// Takes the promise out before resolving it, so a coroutine resumed here can ask again, and a
// second answer finds nothing.
void AdminDashboardState::answerConfirmation(bool yes) {
    if (_pendingConfirmation)
        std::exchange(_pendingConfirmation, std::nullopt)->resolve(yes);
}

Promise<bool> AdminDashboardState::confirm(PowerCommand::Value command) {
    // A dialog left open from before counts as declined; only one can be answered.
    answerConfirmation(false);
    _pendingConfirmation = Promise<bool>();
    // The copy shares the promise's state. It is needed because a slot may answer during the
    // signal below, which empties _pendingConfirmation.
    const Promise<bool> answer = *_pendingConfirmation;
    emit confirmationRequested(command);
    return answer;
}

void AdminDashboardState::cancelTimer(QTimer*& timer) {
    delete std::exchange(timer, nullptr);
}

// The first tick comes one full period after the start, not at once.
QTimer* AdminDashboardState::startPeriodic(std::chrono::milliseconds period,
                                           void (*tick)(AdminDashboardState*)) {
    auto* timer = new QTimer(_jobs);
    connect(timer, &QTimer::timeout, this, [this, tick] { tick(this); });
    timer->start(period);
    return timer;
}

QUrl AdminDashboardState::brainUrl(const QStringList& segments, const QString& query) const {
    return BrainApi::url(_brainApiUrl, segments, query);
}

} // namespace kavrel
