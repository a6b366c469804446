# Qt, QCoro and JSON headers take more than half of each file's compile time; parsed
# once per target group instead of once per file, a fresh build takes about half as long.
set(KAVREL_CORE_PCH
    <QObject> <QString> <QStringList> <QByteArray> <QVariant> <QList> <QPointer> <QTimer>
    <QUrl> <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QtQml/qqmlregistration.h>
    <nlohmann/json.hpp> <qcoro/qcorotask.h> <chrono> <functional> <memory> <optional>)
set(KAVREL_TEST_PCH ${KAVREL_CORE_PCH}
    <QTest> <QSignalSpy> <QTemporaryDir> <QApplication> <QDir> <QFile> <QProcess>
    <QElapsedTimer> <QTcpServer> <QQuickItem> <QQuickWindow> <QQmlApplicationEngine>
    <QQmlProperty>)
