#include "dashboard/admin_dashboard_state.h"
#include "updates/release_check.h"

namespace kavrel {

using namespace Qt::StringLiterals;

QCoro::Task<> AdminDashboardState::_checkForUpdates() {
    // The one gate of a build without updates: the schedule and the card both come here.
    if (!_settings.releaseChecks)
        co_return;
    _isCheckingUpdates = true;
    _latestVersion.reset();
    requestRepaint();

    const QUrl feed = releaseFeedUrl(_settings.releaseHost, _settings.releaseOwner);
    const ReleaseAnswer answer =
        co_await fetchLatestRelease(_jobs, feed, _timings.releaseFeed, _settings.extraCaFile);
    if (!_onScreen)
        co_return;
    _isCheckingUpdates = false;
    requestRepaint();
    if (!answer.release) {
        _showErrorSnackBar(u"Failed to check for updates: "_s + answer.error);
        co_return;
    }

    _latestVersion = answer.release->version;
    if (isNewerVersion(answer.release->version, _appVersion))
        _showUpdateDialog(answer.release->version, answer.release->address);
    else
        _showSuccessSnackBar(u"You are running the latest version!"_s);
}

bool AdminDashboardState::isLatestVersionNewer() const {
    return _latestVersion && isNewerVersion(*_latestVersion, _appVersion);
}

void AdminDashboardState::_showUpdateDialog(const QString& latestVersion,
                                            const std::optional<QString>& address) {
    if (!address)
        return;
    _offeredVersions.insert(*address, latestVersion);
    emit updateDialogRequested(latestVersion, *address);
}

QCoro::Task<> AdminDashboardState::_downloadUpdate(QString address) {
    // One update at a time: a second run would share the first one's files on Windows,
    // and its end would be reported twice. The running one's end stands for both.
    if (_isUpdating)
        co_return;
    _isUpdating = true;
    // The service lives under _jobs: closing the dashboard ends its download, and this
    // run then stops at the on-screen check.
    auto* service = new UpdateService(_updateEnvironment, _jobs);
    const OfferedRelease offered{_offeredVersions.value(address), _appVersion};
    const bool handedOver = co_await service->downloadAndInstall(address, offered);
    if (!_onScreen)
        co_return;
    service->deleteLater();
    if (!handedOver) {
        _isUpdating = false; // the update can be tried again; after a hand-over the end is near
        _showErrorSnackBar(u"Update failed: Exception: Update installation failed"_s);
        co_return;
    }
    _showSuccessSnackBar(u"Update starting... App will restart."_s);
    const bool waited = co_await delay(_jobs, _timings.exitDelay);
    if (waited)
        _exitProcess(0);
}

} // namespace kavrel
