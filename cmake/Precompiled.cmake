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

# kavrel-brain: Qt Core/Network and JSON (and D-Bus in the service itself); its suites add QtTest.
set(KAVREL_BRAIN_TEST_PCH
    <QObject> <QString> <QByteArray> <QList> <QUrl> <QHostAddress> <QTimer> <QFile>
    <nlohmann/json.hpp> <chrono> <functional> <memory> <optional> <mutex> <thread>
    <QTest> <QTemporaryDir> <QProcess> <QElapsedTimer> <QRegularExpression> <QTcpSocket>)
set(KAVREL_BRAIN_PCH
    <QObject> <QString> <QByteArray> <QList> <QUrl> <QHostAddress> <QTimer> <QFile>
    <QDBusConnection> <nlohmann/json.hpp> <chrono> <functional> <memory> <optional> <mutex> <thread>)

# One precompiled header for the suites of one directory (Qt's test library defines the
# directory for each suite, and a header is reused only with the same definitions): an
# OBJECT library linking only what every suite there links, so that its flags are a part
# of each suite's.
function(kavrel_suite_pch name)
    cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/precompiled.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
    kavrel_warnings(${name})
endfunction()

function(kavrel_reuse_pch target pch)
    target_precompile_headers(${target} REUSE_FROM ${pch})
    # A suite's moc output is included by its own file; the generated file left over is all
    # but empty, and loading the header there alone would cost seconds per suite.
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
