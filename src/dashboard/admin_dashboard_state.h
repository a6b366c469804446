#pragma once

#include "alerts/alert_rows.h"
#include "alerts/system_notification.h"
#include "brain/brain_api.h"
#include "brain/records.h"
#include "connection/power_command.h"
#include "containers/container_lists.h"
#include "containers/log_session.h"
#include "core/settings.h"
#include "monitor/metrics_view.h"
#include "updates/update_service.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kavrel {

// What the dashboard takes from the process it runs in. The defaults are the real ones;
// tests give their own.
struct ProcessServices {
    // Where the history's range ends.
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
    // How the process ends once an update has been handed over.
    std::function<void(int code)> exitProcess = [](int code) { QCoreApplication::exit(code); };
    // Where an accepted update is staged and handed over; absent: this process's own.
    std::optional<UpdateEnvironment> updateEnvironment;
    // How a notification reaches the desktop beside the window (an alert that fires); false:
    // the desktop has no place for it, and the window shows it.
    std::function<bool(const QString& title, const QString& text)> systemNotification =
        showSystemNotification;
};

// All of the dashboard's state and the operations that change it. The view binds to
// the properties (every one notifies through repainted(), emitted at most once per
// event-loop turn) and calls the invokables; it holds no logic of its own.
//
// Operations are coroutines: after every wait they first check _onScreen, so a late
// response or timer never touches a dashboard that has gone.
// The dashboard's members and operations are named as its conventions have them: private,
// an underscore, lower camel case (_isConnected, _fetchMetrics).
// NOLINTBEGIN(readability-identifier-naming)
class AdminDashboardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its settings")

    Q_PROPERTY(bool isConnected READ isConnected NOTIFY repainted)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY repainted)
    Q_PROPERTY(QString brainApiUrl READ brainApiUrl NOTIFY repainted)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY repainted)

public:
    enum class Notification { Success, Error };
    Q_ENUM(Notification)

    AdminDashboardState(BuiltInSettings settings, Timings timings, ProcessServices services = {},
                        QObject* parent = nullptr);
    ~AdminDashboardState() override;

    // Lifecycle: once after creation, once at the end.
    void initState();
    void dispose();

    bool isConnected() const { return _isConnected; }
    bool isConnecting() const { return _isConnecting; }
    QString brainApiUrl() const { return _brainApiUrl; }
    QString appVersion() const { return _appVersion; }

    // What the view can start.
    Q_INVOKABLE void connectToBrainPC() { _connectToBrainPC(); }
    Q_INVOKABLE void disconnect() { _disconnect(); }
    Q_INVOKABLE void wakeOnLan() { _wakeOnLan(); }
    Q_INVOKABLE void rebootBrainPC() { _rebootBrainPC(); }
    Q_INVOKABLE void shutdownBrainPC() { _shutdownBrainPC(); }
    // The view's answer to confirmationRequested(); closing the dialog otherwise is "no".
    Q_INVOKABLE void answerConfirmation(bool yes);

    // Application shell
    void requestRepaint();
    QCoro::Task<> _loadAppVersion();
    void _showErrorSnackBar(const QString& message);
    void _showSuccessSnackBar(const QString& message);

    // Connection
    QCoro::Task<> _connectToBrainPC();
    void _startHealthCheck();
    QCoro::Task<> _checkHealth();
    QCoro::Task<> _attemptReconnect();
    void _disconnect();

    // The connection's addresses: the built-in ones, over TLS at the same host and port
    // once paired.
    QStringList brainBaseUrls(bool paired) const;
    static QString keyMismatchText(const QString& url, const ApiResult& probe,
                                   const QByteArray& pin);

    // Pairing: the code is checked, then its Brain PC over TLS with the code's pin on a read
    // that needs the code's token; only then are the pin and token stored (paired()) and
    // the dashboard connects with them. pairingError says why not.
    Q_PROPERTY(bool isPairing READ isPairing NOTIFY repainted)
    Q_PROPERTY(QString pairingError READ pairingError NOTIFY repainted)
    bool isPairing() const { return _isPairing; }
    QString pairingError() const { return _pairingError; }
    Q_INVOKABLE void pairWithBrainPC(const QString& code) { _pairWithBrainPC(code); }
    // A new try starts without the last one's error.
    Q_INVOKABLE void clearPairingError() {
        _pairingError.clear();
        requestRepaint();
    }
    QCoro::Task<> _pairWithBrainPC(QString code);
signals:
    void paired();

public:
    // Power control
    QCoro::Task<> _wakeOnLan();
    QCoro::Task<> _rebootBrainPC();
    QCoro::Task<> _shutdownBrainPC();

    // Live metrics and the lists the 5 s tick refreshes
    void _startMetricsPolling();
    QCoro::Task<> _fetchMetrics();
    QCoro::Task<> _fetchMetricsHistory();
    QCoro::Task<> _fetchServices();
    QCoro::Task<> _fetchContainers();

    // Release check
    QCoro::Task<> _checkForUpdates();

    // System monitor
    // While there is no snapshot, metrics holds empty texts and hasMetrics is false.
    Q_PROPERTY(kavrel::MetricsView metrics READ metrics NOTIFY repainted)
    Q_PROPERTY(bool hasMetrics READ hasMetrics NOTIFY repainted)
    Q_PROPERTY(bool isLoadingMetrics READ isLoadingMetrics NOTIFY repainted)
    Q_PROPERTY(bool isMockData READ isMockData NOTIFY repainted)
    Q_PROPERTY(bool isSystemMonitorExpanded READ isSystemMonitorExpanded NOTIFY repainted)
    // The insight areas redraw on a signal of their own: if an answer rebuilt the page,
    // that rebuild would start the next pair of requests, and so on without end.
    Q_PROPERTY(QList<kavrel::CpuEventBox> cpuEvents READ cpuEvents NOTIFY cpuInsightsChanged)
    Q_PROPERTY(kavrel::WeeklySummaryView weeklySummary READ weeklySummary NOTIFY cpuInsightsChanged)
    Q_PROPERTY(bool hasWeeklySummary READ hasWeeklySummary NOTIFY cpuInsightsChanged)
public:
    MetricsView metrics() const;
    bool hasMetrics() const { return _metrics.has_value(); }
    // The snapshot as read (or the sample data), absent while there is none.
    const std::optional<MetricsSnapshot>& metricsSnapshot() const { return _metrics; }
    bool isLoadingMetrics() const { return _isLoadingMetrics; }
    bool isMockData() const { return _isMockData; }
    bool isSystemMonitorExpanded() const { return _isSystemMonitorExpanded; }
    QList<CpuEventBox> cpuEvents() const;
    WeeklySummaryView weeklySummary() const;
    bool hasWeeklySummary() const { return _weeklySummary.has_value(); }
    Q_INVOKABLE void toggleSystemMonitor();

    bool isCpuCardShown() const;

signals:
    void cpuInsightsChanged();

private:
    // Runs on every repaint: while the CPU card is shown both insight reads start anew;
    // once it has gone, their answers are forgotten.
    void _buildCpuInsights();
    QCoro::Task<QList<CpuEvent>> _fetchCpuEvents();
    QCoro::Task<std::optional<WeeklySummary>> _fetchWeeklySummary();
    // A Brain API read under `deadline`: the body parsed by `parse` after a 200.
    QCoro::Task<std::optional<nlohmann::json>>
    readJson(QUrl url, std::optional<nlohmann::json> (*parse)(const QByteArray&),
             std::chrono::milliseconds deadline);
    // Numbers the requests of one area. An answer is shown when it is newer than the one
    // shown: never an older one over a newer, and a stream of repaints that keeps
    // starting requests cannot starve the area (each answer that lands still counts).
    struct AnswerOrder {
        quint64 started = 0;
        quint64 shown = 0;
    };
    template <typename T>
    QCoro::Task<> showNewest(QCoro::Task<T> (AdminDashboardState::*fetch)(), T& shown,
                             AnswerOrder& order);
    QMetaObject::Connection _insightsOnRepaint = connect(
        this, &AdminDashboardState::repainted, this, &AdminDashboardState::_buildCpuInsights);

    QList<CpuEvent> _cpuEvents;
    std::optional<WeeklySummary> _weeklySummary;
    AnswerOrder _cpuEventsOrder;
    AnswerOrder _weeklySummaryOrder;

signals:
    void repainted();
    void notificationRequested(kavrel::AdminDashboardState::Notification kind,
                               const QString& message);
    void confirmationRequested(kavrel::PowerCommand::Value command);

    // Docker and services
public:
    Q_PROPERTY(bool isLoadingContainers READ isLoadingContainers NOTIFY repainted)
    // What the card's body shows
    Q_PROPERTY(kavrel::ListBody::Value containersBody READ containersBody NOTIFY repainted)
    Q_PROPERTY(QList<kavrel::ContainerRow> containerRows READ containerRows NOTIFY repainted)
    Q_PROPERTY(bool isLoadingServices READ isLoadingServices NOTIFY repainted)
    Q_PROPERTY(kavrel::ListBody::Value servicesBody READ servicesBody NOTIFY repainted)
    Q_PROPERTY(QList<kavrel::ServiceRow> serviceRows READ serviceRows NOTIFY repainted)

    bool isLoadingContainers() const { return _isLoadingContainers; }
    ListBody::Value containersBody() const;
    QList<ContainerRow> containerRows() const;
    bool isLoadingServices() const { return _isLoadingServices; }
    ListBody::Value servicesBody() const;
    QList<ServiceRow> serviceRows() const;
    // The lists as the Brain API last gave them; absent before the first answer and after
    // a failed read (services also after a disconnect).
    const std::optional<QList<ContainerInfo>>& containers() const { return _containers; }
    const std::optional<QList<ServiceInfo>>& services() const { return _services; }
    // The marker of the action running on each list (actionMarker()), absent when none.
    const std::optional<QString>& containerActionInProgress() const {
        return _containerActionInProgress;
    }
    const std::optional<QString>& serviceActionInProgress() const {
        return _serviceActionInProgress;
    }

    // Logs is not a command: a control asked for it, or for a value that is no action,
    // is refused without a request.
    Q_INVOKABLE void controlContainer(const QString& id, kavrel::RowAction::Value action) {
        _controlContainer(id, action);
    }
    Q_INVOKABLE void showContainerLogs(const QString& id, const QString& name) {
        _showContainerLogs(id, name);
    }
    Q_INVOKABLE void controlService(const QString& name, kavrel::RowAction::Value action) {
        _controlService(name, action);
    }
    Q_INVOKABLE void showServiceLogs(const QString& name) { _showServiceLogs(name); }

    // Coroutines take their texts by value: a caller's temporaries end at the first wait.
    QCoro::Task<> _controlContainer(QString id, RowAction::Value action);
    QCoro::Task<> _showContainerLogs(QString id, QString name);
    QCoro::Task<> _controlService(QString name, RowAction::Value action);
    void _showServiceLogs(const QString& name);

    // What the Brain API said it offers since the last connect (readFeatures()); nothing
    // while that is not known.
    QStringList brainFeatures() const { return _brainFeatures.value_or(QStringList()); }

signals:
    // The view opens a logs dialog on each session and closes the session with it;
    // nothing waits for it to close.
    void containerLogsRequested(const QString& name, kavrel::LogSession* session);
    void serviceLogsRequested(const QString& name, kavrel::LogSession* session);

private:
    // Containers and services share how a list is fetched and how an action runs.
    struct ListSource;
    struct ListAction;
    QCoro::Task<> fetchList(const ListSource& source);
    QCoro::Task<> runListAction(ListAction action);

private:
    // Reboot and shutdown differ only in their texts and path.
    struct PowerRequest;
    QCoro::Task<> runPowerCommand(const PowerRequest& request);
    Promise<bool> confirm(PowerCommand::Value command);
    void cancelTimer(QTimer*& timer);
    QTimer* startPeriodic(std::chrono::milliseconds period, void (*tick)(AdminDashboardState*));
    QUrl brainUrl(const QStringList& segments, const QString& query = {}) const;

    const BuiltInSettings _settings;
    const Timings _timings;
    // Where an accepted update is staged and handed over, and how the process then ends.
    const UpdateEnvironment _updateEnvironment;
    const std::function<void(int code)> _exitProcess;
    bool _onScreen = true;
    bool _repaintScheduled = false;
    std::optional<Promise<bool>> _pendingConfirmation;

    // Owns everything that can resume a waiting operation (replies, delays, timers), so
    // that destroying it first ends those waits while the fields are still alive.
    QObject* _jobs;
    BrainApi* _api;

    // The dashboard's fields, in their documented order: changed only by the operations.
    bool _isConnected = false;
    bool _isConnecting = false;
    QString _brainApiUrl;
    bool _isPairing = false;
    QString _pairingError;
    QTimer* _healthCheckTimer = nullptr;
    QTimer* _metricsTimer = nullptr;
    QTimer* _updateCheckTimer = nullptr;
    QString _appVersion = QStringLiteral("1.0.0");
    std::optional<QString> _latestVersion;
    bool _isCheckingUpdates = false;
    std::optional<MetricsSnapshot> _metrics;
    bool _isLoadingMetrics = false;
    bool _isSystemMonitorExpanded = false;
    bool _isMockData = false;
    std::optional<QList<ServiceInfo>> _services;
    bool _isLoadingServices = false;
    std::optional<QString> _serviceActionInProgress;
    std::optional<QList<ContainerInfo>> _containers;
    bool _isLoadingContainers = false;
    std::optional<QString> _containerActionInProgress;
    std::optional<QList<MetricsHistoryPoint>> _metricsHistory;
    bool _isLoadingHistory = false;
    QString _selectedTimeRange = QStringLiteral("1h");
    // Read from the /health answer that made the connection; absent while none of this
    // connection's answers could be read (then the health checks read theirs).
    std::optional<QStringList> _brainFeatures;

    // History
public:
    Q_PROPERTY(bool isLoadingHistory READ isLoadingHistory NOTIFY repainted)
    // At least one sample to draw: false while the history is absent or empty.
    Q_PROPERTY(bool hasHistory READ hasHistory NOTIFY repainted)
    // A sample that holds the network's totals: a Brain that keeps none draws no chart of them.
    Q_PROPERTY(bool hasNetworkHistory READ hasNetworkHistory NOTIFY repainted)
    Q_PROPERTY(QString selectedTimeRange READ selectedTimeRange NOTIFY repainted)
    Q_PROPERTY(QStringList timeRanges READ timeRanges CONSTANT)

    bool isLoadingHistory() const { return _isLoadingHistory; }
    bool hasHistory() const { return _metricsHistory && !_metricsHistory->isEmpty(); }
    bool hasNetworkHistory() const;
    // The samples of the last settled fetch; absent when it failed or none has settled.
    const std::optional<QList<MetricsHistoryPoint>>& metricsHistory() const {
        return _metricsHistory;
    }
    QString selectedTimeRange() const { return _selectedTimeRange; }
    QStringList timeRanges() const;
    // A range selector's choice: another range is stored and fetched; the selected one
    // changes nothing.
    Q_INVOKABLE void selectTimeRange(const QString& range);

signals:
    // The history was replaced. The charts redraw on this alone: a repaint without a new
    // history must not make them draw 10,000 points again.
    void metricsHistoryChanged();

private:
    // Where the history's range ends (ProcessServices::clock).
    const std::function<std::chrono::system_clock::time_point()> _clock;
    quint64 _historyRequest = 0; // the newest fetch; only its answer settles the history

    // Updates
public:
    Q_PROPERTY(bool isCheckingUpdates READ isCheckingUpdates NOTIFY repainted)
    Q_PROPERTY(bool hasLatestVersion READ hasLatestVersion NOTIFY repainted)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY repainted)
    // The card shows the latest version green when it is newer, grey otherwise.
    Q_PROPERTY(bool isLatestVersionNewer READ isLatestVersionNewer NOTIFY repainted)
    // False in a build without updates: the card says so instead of offering a check.
    Q_PROPERTY(bool updatesEnabled READ updatesEnabled CONSTANT)

    bool isCheckingUpdates() const { return _isCheckingUpdates; }
    bool hasLatestVersion() const { return _latestVersion.has_value(); }
    QString latestVersion() const { return _latestVersion.value_or(QString()); }
    bool isLatestVersionNewer() const;
    bool updatesEnabled() const { return _settings.releaseChecks; }

    Q_INVOKABLE void checkForUpdates() { _checkForUpdates(); }
    // The update dialog's "Download", with the address the dialog was opened for.
    Q_INVOKABLE void downloadUpdate(const QString& address) { _downloadUpdate(address); }

signals:
    // One dialog per signal, also when an earlier one is still open.
    void updateDialogRequested(const QString& latestVersion, const QString& address);

private:
    void _showUpdateDialog(const QString& latestVersion, const std::optional<QString>& address);
    QCoro::Task<> _downloadUpdate(QString address);
    // The version each address was offered as: a release is installed only when signed as it.
    QHash<QString, QString> _offeredVersions;
    bool _isUpdating = false; // a second "Download" meanwhile joins the run

    // Alerts
public:
    // Connected to a Brain whose /health lists the alerts: only then the card and its reads.
    Q_PROPERTY(bool offersAlerts READ offersAlerts NOTIFY repainted)
    Q_PROPERTY(bool isLoadingAlerts READ isLoadingAlerts NOTIFY repainted)
    Q_PROPERTY(kavrel::ListBody::Value alertsBody READ alertsBody NOTIFY repainted)
    Q_PROPERTY(QList<kavrel::AlertRow> alertRows READ alertRows NOTIFY repainted)
    Q_PROPERTY(bool isSendingTestNotification READ isSendingTestNotification NOTIFY repainted)

    bool offersAlerts() const;
    bool isLoadingAlerts() const { return _isLoadingAlerts; }
    ListBody::Value alertsBody() const;
    QList<AlertRow> alertRows() const;
    bool isSendingTestNotification() const { return _isSendingTestNotification; }
    // The last answer read; absent before the first of a connect and after a failed read.
    const std::optional<AlertsAnswer>& alerts() const { return _alerts; }
    // The id of the newest event shown; absent while none has been.
    std::optional<qint64> lastAlertShown() const { return _lastAlertShown; }

    Q_INVOKABLE void sendTestNotification() { _sendTestNotification(); }

    void _startAlertsPolling();
    QCoro::Task<> _fetchAlerts();
    QCoro::Task<> _sendTestNotification();

private:
    // What is new in an answer: summed up once after a connect, as a system notification after.
    void _noteNewAlerts(const AlertsAnswer& answer);
    const std::function<bool(const QString& title, const QString& text)> _systemNotification;
    std::optional<AlertsAnswer> _alerts;
    bool _isLoadingAlerts = false;
    bool _isSendingTestNotification = false;
    QTimer* _alertsTimer = nullptr;
    std::optional<qint64> _lastAlertShown;
    bool _alertsSummaryDue = false;
};
// NOLINTEND(readability-identifier-naming)

} // namespace kavrel
