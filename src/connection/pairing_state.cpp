#include "brain_pairing.h"
#include "connection/pairing_store.h"
#include "dashboard/admin_dashboard_state.h"

namespace kavrel {

using namespace Qt::StringLiterals;

QCoro::Task<> AdminDashboardState::_pairWithBrainPC(QString code) {
    if (_isPairing)
        co_return;
    BrainPairing::Problem problem = BrainPairing::Problem::NotACode;
    const std::optional<BrainPairing> pairing = BrainPairing::parse(code, &problem);
    if (!pairing) {
        _pairingError = problem == BrainPairing::Problem::Damaged
                            ? u"This pairing code is damaged: a character is missing or "
                              u"mistyped. Copy the whole line that kavrel-brain pair printed."_s
                            : u"This is not a pairing code. On the Brain PC, run: "
                              u"sudo kavrel-brain pair"_s;
        requestRepaint();
        co_return;
    }
    _isPairing = true;
    _pairingError.clear();
    requestRepaint();

    // The code is tried as it will be used: over TLS with its pin (so its token reaches only
    // the key it names) on a read that needs the token. Nothing is stored before both hold.
    auto* trial = new BrainApi(brainBaseUrls(false), _jobs);
    trial->setToken(pairing->token);
    trial->setPin(pairing->pin);
    QString failure;
    bool reached = false;
    for (const QString& base : brainBaseUrls(true)) {
        const QUrl url = BrainApi::url(base, {u"metrics"_s, u"hardware"_s, u"current"_s});
        const ApiResult probe =
            co_await trial->send(Method::Get, url, _timings.connectProbe, Answer::StatusOnly);
        if (!_onScreen)
            co_return;
        if (probe.ok()) {
            reached = true;
            break;
        }
        if (!probe.offeredPin.isEmpty())
            failure = u"The Brain PC at %1 is not the one of this code: its key %2 is not the "
                      u"code's %3. Its token was not sent."_s.arg(
                          base, pinFingerprint(probe.offeredPin), pinFingerprint(pairing->pin));
        else if (failure.isEmpty())
            failure = probe.status == 401
                          ? u"The Brain PC refused this code's token: the code is older than its "
                            u"token (after kavrel-brain pair --rotate, use the new code)."_s
                          : u"The Brain PC did not answer at %1 (%2)."_s.arg(base, probe.failure());
    }
    trial->deleteLater();

    if (reached) {
        if (const QString error =
                storePairing(_settings.brainTokenFile, pairing->pin, pairing->token);
            !error.isEmpty())
            failure = u"The pairing could not be kept: "_s + error;
    }
    _isPairing = false;
    _pairingError = reached && failure.isEmpty() ? QString() : failure;
    requestRepaint();
    if (!_pairingError.isEmpty())
        co_return;
    _showSuccessSnackBar(
        u"Paired with %1 (key %2): the dashboard speaks to it over TLS only."_s.arg(
            pairing->name, pinFingerprint(pairing->pin)));
    emit paired();
    if (!_isConnecting)
        _connectToBrainPC();
}

} // namespace kavrel
