#include "brain/journal_reader.h"
#include "brain_api/endpoints.h"
#include "brain_pairing.h"
#include "brain_token.h"
#include "connection/pairing_store.h"
#include "connection/wake_on_lan.h"
#include "dashboard/admin_dashboard_state.h"

namespace kavrel {

using namespace Qt::StringLiterals;
using brain_api::segmentsOf;
namespace endpoint = brain_api::endpoint;

namespace {
// Why the token or pin file at `path` (`noun`: "token", "pin") was not used; empty when
// it was, or when there is none.
QString fileRefusal(const BrainToken& file, const QString& noun, const QString& path) {
    const QString notUsed = u"The Brain PC %1 file %2 %3; it was not used."_s;
    switch (file.problem) {
    case BrainToken::Problem::None:
    case BrainToken::Problem::Absent:
        return {};
    case BrainToken::Problem::OpenToOthers:
        // On Windows `detail` names whom its access list lets read it.
        return u"The Brain PC %1 file can be read by other users%2; it was not used. "
               u"Make it private: %3"_s.arg(
                   noun, file.detail.isEmpty() ? QString() : u" ("_s + file.detail + u')',
                   makePrivateCommand(path));
    case BrainToken::Problem::NotOwned:
        return notUsed.arg(noun, path, u"belongs to another user"_s);
    case BrainToken::Problem::NotRegular:
        return notUsed.arg(noun, path, u"is not a regular file"_s);
    case BrainToken::Problem::Malformed:
        return notUsed.arg(noun, path, u"does not hold a %1 of 64 hex digits"_s.arg(noun));
    case BrainToken::Problem::Unreadable:
        return notUsed.arg(noun, path, u"could not be read ("_s + file.detail + u')');
    }
    return {};
}
} // namespace

QStringList AdminDashboardState::brainBaseUrls(bool paired) const {
    QStringList bases{_settings.defaultBaseUrl, _settings.fallbackBaseUrl};
    if (paired)
        std::transform(bases.begin(), bases.end(), bases.begin(), &BrainApi::overTls);
    return bases;
}

QString AdminDashboardState::keyMismatchText(const QString& url, const ApiResult& probe,
                                             const QByteArray& pin) {
    return u"The Brain PC at %1 answered with another key: paired %2, offered %3. Nothing was "
           u"sent to it. If its key was renewed (kavrel-brain tls renew), pair again with a new "
           u"code from sudo kavrel-brain pair; if not, something else is answering in its place."_s
               .arg(url, pinFingerprint(pin), pinFingerprint(probe.offeredPin));
}

QCoro::Task<> AdminDashboardState::_connectToBrainPC() {
    _isConnecting = true;
    _metrics.reset();
    requestRepaint();

    // Read at every connect, so that a token put in place (or made private) counts without
    // a restart.
    const BrainToken token = readBrainToken(_settings.brainTokenFile);
    _api->setToken(token.value);
    if (const QString refusal = fileRefusal(token, u"token"_s, _settings.brainTokenFile);
        !refusal.isEmpty())
        _showErrorSnackBar(refusal);
    // A pin that cannot be trusted is no reason to speak in the clear: no connect at all.
    const QString pinFile = pinFileBeside(_settings.brainTokenFile);
    const BrainToken pin = readBrainPin(pinFile);
    if (const QString refusal = fileRefusal(pin, u"pin"_s, pinFile); !refusal.isEmpty()) {
        _isConnecting = false;
        requestRepaint();
        _showErrorSnackBar(refusal);
        co_return;
    }
    _api->setPin(pin.value);

    std::optional<QString> answered;
    bool tokenRefused = false; // a candidate answered 401, or wants a token this one lacks
    QString keyMismatch;       // a candidate answered with a key other than the paired one
    QByteArray health;
    const QStringList candidates = brainBaseUrls(!pin.value.isEmpty());
    for (const QString& candidate : candidates) {
        // (URLs are built before co_await: GCC 12 mishandles braced lists across a suspension.)
        const QUrl url = BrainApi::url(candidate, {u"health"_s});
        // The status decides; the body, when it comes whole, says what this Brain API offers
        // beyond the basic endpoints.
        const ApiResult probe = co_await _api->send(Method::Get, url, _timings.connectProbe,
                                                    Answer::StatusAndWholeBody);
        if (!_onScreen)
            co_return;
        // A Brain that asks for a token not held here would refuse every read that follows:
        // a refused connect, said as one, rather than a page of sample figures.
        if (probe.ok() && token.value.isEmpty() && readAsksForToken(probe.body)) {
            tokenRefused = true;
            continue;
        }
        if (probe.ok()) {
            answered = candidate;
            health = probe.body;
            break;
        }
        tokenRefused = tokenRefused || probe.status == 401;
        if (!probe.offeredPin.isEmpty() && keyMismatch.isEmpty())
            keyMismatch = keyMismatchText(candidate, probe, pin.value);
    }

    _isConnected = answered.has_value();
    _isConnecting = false;
    if (answered) {
        _brainApiUrl = *answered;
        _brainFeatures = readFeatures(health);
    }
    requestRepaint();

    if (!answered) {
        _showErrorSnackBar(!keyMismatch.isEmpty() ? keyMismatch
                           : tokenRefused
                               ? u"The Brain PC refused the connection: it wants a valid access "
                                 u"token (see the README, \"Run it on your Brain PC\")."_s
                               : u"Failed to connect to Brain PC. Please ensure:\n"
                                 u"- Brain PC is running\n"
                                 u"- Network is accessible\n"
                                 u"- Firewall allows connections"_s);
        co_return;
    }
    _showSuccessSnackBar(u"Connected to Brain PC at "_s + _brainApiUrl);
    _startHealthCheck();
    _startMetricsPolling();
    _startAlertsPolling();
    _fetchMetricsHistory();
    _fetchServices();
    _fetchContainers();
}

void AdminDashboardState::_startHealthCheck() {
    cancelTimer(_healthCheckTimer);
    _healthCheckTimer =
        startPeriodic(_timings.healthPeriod, [](AdminDashboardState* s) { s->_checkHealth(); });
}

QCoro::Task<> AdminDashboardState::_checkHealth() {
    const QUrl health = brainUrl(segmentsOf(endpoint::health));
    // While what the Brain offers is not known (the connect's body was cut), each check
    // reads the body too, until one comes whole.
    const Answer answer = _brainFeatures ? Answer::StatusOnly : Answer::StatusAndWholeBody;
    const ApiResult probe = co_await _api->send(Method::Get, health, _timings.healthProbe, answer);
    if (!_isConnected || !_onScreen)
        co_return;
    if (probe.ok()) {
        if (!_brainFeatures) {
            _brainFeatures = readFeatures(probe.body);
            // Known now: what they offer starts, as a connect would have started it.
            if (_brainFeatures) {
                requestRepaint();
                _startAlertsPolling();
            }
        }
        co_return;
    }

    _isConnected = false;
    _metrics.reset();
    requestRepaint();
    cancelTimer(_metricsTimer);
    cancelTimer(_alertsTimer);
    // A server that answered is worth a word; silence (time-out, refused) is not.
    if (probe.error.isEmpty())
        _showErrorSnackBar(u"Lost connection to Brain PC. Attempting reconnect..."_s);
    _attemptReconnect();
}

QCoro::Task<> AdminDashboardState::_attemptReconnect() {
    const bool waited = co_await delay(_jobs, _timings.reconnectDelay);
    if (waited && !_isConnected && _onScreen)
        _connectToBrainPC();
}

void AdminDashboardState::_disconnect() {
    cancelTimer(_healthCheckTimer);
    cancelTimer(_metricsTimer);
    cancelTimer(_alertsTimer);
    _isConnected = false;
    _metrics.reset();
    _services.reset();
    requestRepaint();
    _showSuccessSnackBar(u"Disconnected from Brain PC"_s);
}

QCoro::Task<> AdminDashboardState::_wakeOnLan() {
    QString error;
    if (const auto packet = magicPacket(_settings.macAddress, &error))
        error = sendBroadcastDatagram(*packet, _settings.broadcastAddress, _settings.wakeOnLanPort);
    if (error.isEmpty())
        _showSuccessSnackBar(u"Wake-on-LAN Magic Packet sent to Brain PC!"_s);
    else
        _showErrorSnackBar(u"Failed to send Wake-on-LAN packet: "_s + error);
    co_return;
}

struct AdminDashboardState::PowerRequest {
    PowerCommand::Value command; // what confirmationRequested() names
    const brain_api::Endpoint& path;
    QString success;
    QString statusFailure;    // followed by the status code
    QString transportFailure; // followed by the error's description
};

QCoro::Task<> AdminDashboardState::_rebootBrainPC() {
    static const PowerRequest reboot{
        PowerCommand::Reboot, endpoint::reboot,
        u"Brain PC reboot initiated. System will restart in 5 seconds..."_s,
        u"Failed to reboot Brain PC: "_s, u"Failed to send reboot command: "_s};
    return runPowerCommand(reboot);
}

QCoro::Task<> AdminDashboardState::_shutdownBrainPC() {
    static const PowerRequest shutdown{
        PowerCommand::Shutdown, endpoint::shutdown,
        u"Brain PC shutdown initiated. System will power off in 5 seconds..."_s,
        u"Failed to shutdown Brain PC: "_s, u"Failed to shutdown Brain PC: "_s};
    return runPowerCommand(shutdown);
}

QCoro::Task<> AdminDashboardState::runPowerCommand(const PowerRequest& request) {
    const bool confirmed = co_await confirm(request.command);
    if (!confirmed || !_onScreen)
        co_return;
    const QUrl url = brainUrl(segmentsOf(request.path));
    const ApiResult result =
        co_await _api->send(Method::Post, url, _timings.command, Answer::StatusOnly);
    if (!_onScreen)
        co_return;
    if (result.ok()) {
        _showSuccessSnackBar(request.success);
        _disconnect();
    } else if (result.error.isEmpty()) {
        _showErrorSnackBar(request.statusFailure + QString::number(result.status));
    } else {
        _showErrorSnackBar(request.transportFailure + result.error);
    }
}

} // namespace kavrel
