#pragma once

#include "brain/brain_api.h"
#include "brain/records.h"
#include "core/settings.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kavrel {

// All of the dashboard's state and the operations that change it. The view binds to
// the properties (every one notifies through repainted(), emitted at most once per
// event-loop turn) and calls the invokables; it holds no logic of its own.
//
// Operations are coroutines: after every wait they first check _onScreen, so a late
// response or timer never touches a dashboard that has gone.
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

    AdminDashboardState(BuiltInSettings settings, Timings timings, QObject* parent = nullptr);
    ~AdminDashboardState() override;

    // Lifecycle: once after creation, once at the end.
    void initState();
    void dispose();

    bool isConnected() const { return _isConnected; }
    bool isConnecting() const { return _isConnecting; }
    QString brainApiUrl() const { return _brainApiUrl; }
    QString appVersion() const { return _appVersion; }

    const BuiltInSettings& settings() const { return _settings; }
    const Timings& timings() const { return _timings; }
    bool onScreen() const { return _onScreen; }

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

signals:
    void repainted();
    void notificationRequested(kavrel::AdminDashboardState::Notification kind,
                               const QString& message);
    // command: "reboot" or "shutdown"
    void confirmationRequested(const QString& command);

private:
    // Reboot and shutdown differ only in their texts and path.
    struct PowerCommand;
    QCoro::Task<> runPowerCommand(const PowerCommand& command);
    Promise<bool> confirm(const QString& command);
    void cancelTimer(QTimer*& timer);
    QTimer* startPeriodic(std::chrono::milliseconds period, void (*tick)(AdminDashboardState*));
    QUrl brainUrl(const QStringList& segments, const QString& query = {}) const;

    const BuiltInSettings _settings;
    const Timings _timings;
    bool _onScreen = true;
    bool _repaintScheduled = false;
    std::optional<Promise<bool>> _pendingConfirmation;

    // Owns everything that can resume a waiting operation (replies, delays, timers), so
    // that destroying it first ends those waits while the fields are still alive.
    QObject* _jobs;
    BrainApi* _api;

public:
    // The dashboard's fields, in their documented order.
    bool _isConnected = false;
    bool _isConnecting = false;
    QString _brainApiUrl;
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
};

} // namespace kavrel
