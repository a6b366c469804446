// The Grafana dashboard shipped beside the service, against what a live kavrel-brain exports:
// every query names only series its /metrics holds, uses only the dashboard's own variables, and
// gives data when Prometheus (promtool's rule tests) evaluates it over those series.
#include "live_brain.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using namespace Qt::StringLiterals;

namespace {

// The labels Prometheus' scrape adds to every series of the job.
const QString instance = QStringLiteral("brain-pc:8080");

// Variables Grafana itself defines, with the value an evaluation stands them in by.
const QHash<QString, QString> grafanaVariables{{QStringLiteral("__rate_interval"), "5m"},
                                               {QStringLiteral("__interval"), "1m"},
                                               {QStringLiteral("__range"), "1h"}};

struct Query {
    QString where; // the panel's title or the variable's name
    QString expr;  // PromQL
};

// `label_values(series, label)` of a query variable, as the PromQL that asks the same.
QString variablePromql(const QString& query) {
    static const QRegularExpression labelValues(
        uR"(^\s*label_values\((.+),\s*([a-zA-Z_]\w*)\s*\)\s*$)"_s);
    const auto match = labelValues.match(query);
    return match.hasMatch() ? u"count by (%1) (%2)"_s.arg(match.captured(2), match.captured(1))
                            : query;
}

// Every query of the dashboard: its panels' targets (rows' own panels too) and its query
// variables.
QList<Query> dashboardQueries(const json& dashboard) {
    QList<Query> out;
    const auto walk = [&out](const json& panels, const auto& self) -> void {
        for (const json& panel : panels) {
            for (const json& target : panel.value("targets", json::array()))
                out.append({QString::fromStdString(panel.value("title", "")),
                            QString::fromStdString(target.value("expr", ""))});
            self(panel.value("panels", json::array()), self);
        }
    };
    walk(dashboard.value("panels", json::array()), walk);
    for (const json& variable : dashboard["templating"].value("list", json::array())) {
        if (variable.value("type", "") != "query")
            continue;
        const json& query = variable["query"];
        const std::string text =
            query.is_object() ? query.value("query", "") : query.get<std::string>();
        out.append({QString::fromStdString(variable.value("name", "")),
                    variablePromql(QString::fromStdString(text))});
    }
    return out;
}

// The metric names a PromQL expression selects. Strings, label matchers, ranges and label
// lists go first; of the names left, those called are functions or aggregations.
QSet<QString> seriesNamed(QString expr) {
    static const QList<QRegularExpression> noNames{
        QRegularExpression(u"\"(?:[^\"\\\\]|\\\\.)*\"|'(?:[^'\\\\]|\\\\.)*'|`[^`]*`"_s),
        QRegularExpression(uR"(\{[^}]*\}|\[[^\]]*\])"_s),
        QRegularExpression(uR"(\b(?:by|without|on|ignoring|group_left|group_right)\s*\([^)]*\))"_s),
    };
    for (const QRegularExpression& pattern : noNames)
        expr.replace(pattern, QStringLiteral(" "));
    static const QRegularExpression name(uR"((?<![\w$.:])([a-zA-Z_:][\w:]*)(?!\w)(\s*\()?)"_s);
    static const QSet<QString> keywords{"and", "or", "unless", "bool", "offset",
                                        "by",  "on", "inf",    "nan",  "atan2"};
    QSet<QString> out;
    for (auto it = name.globalMatch(expr); it.hasNext();) {
        const auto match = it.next();
        if (match.hasCaptured(2) || keywords.contains(match.captured(1).toLower()))
            continue;
        out.insert(match.captured(1));
    }
    return out;
}

// The dashboard variables a query uses ($name or ${name}).
QSet<QString> variablesUsed(const QString& expr) {
    static const QRegularExpression variable(uR"(\$\{?(\w+)\}?)"_s);
    QSet<QString> out;
    for (auto it = variable.globalMatch(expr); it.hasNext();)
        out.insert(it.next().captured(1));
    return out;
}

// One sample line of an exposition: the series (name and labels) and its value.
struct Sample {
    QString name;
    QString labels; // inside the braces, empty when none
    QString value;
};

struct Exported {
    QList<Sample> samples;
    QSet<QString> counters; // the names whose family is a counter
};

Exported parseExposition(const QByteArray& text) {
    static const QRegularExpression sampleLine(uR"(^([a-zA-Z_:][\w:]*)(?:\{(.*)\})? (\S+)$)"_s);
    static const QRegularExpression counterLine(uR"(^# TYPE (\S+) counter$)"_s);
    Exported out;
    for (const QByteArray& line : text.split('\n')) {
        const QString l = QString::fromUtf8(line);
        if (const auto counter = counterLine.match(l); counter.hasMatch())
            out.counters.insert(counter.captured(1));
        else if (const auto sample = sampleLine.match(l); sample.hasMatch())
            out.samples.append({sample.captured(1), sample.captured(2), sample.captured(3)});
    }
    return out;
}

// The query as Prometheus gets it once Grafana has put in its variables' values.
QString withValues(QString expr) {
    QHash<QString, QString> values = grafanaVariables;
    values.insert(QStringLiteral("instance"), instance);
    for (auto it = values.begin(); it != values.end(); ++it)
        expr.replace(QRegularExpression(u"\\$\\{?%1\\b\\}?"_s.arg(it.key())), it.value());
    return expr;
}

// promtool's verdict on each query over the exported series scraped for ten minutes (counters
// rising): empty when every one gives data. Rule and test files are JSON, which YAML reads.
QString promtoolEmptyQueries(const Exported& exported, const QList<Query>& queries) {
    QTemporaryDir dir;
    json rules = json::array();
    json expectations = json::array();
    for (qsizetype i = 0; i < queries.size(); ++i) {
        const std::string alert = "query" + std::to_string(i);
        rules.push_back({{"alert", alert},
                         {"expr", "absent(" + withValues(queries[i].expr).toStdString() + ")"}});
        expectations.push_back(
            {{"eval_time", "10m"}, {"alertname", alert}, {"exp_alerts", json::array()}});
    }
    json series = json::array();
    const QString scraped = u"instance=\"%1\",job=\"kavrel-brain\""_s.arg(instance);
    for (const Sample& s : exported.samples) {
        const QString labels = s.labels.isEmpty() ? scraped : s.labels + u","_s + scraped;
        const QString rise = exported.counters.contains(s.name) ? u"60"_s : u"0"_s;
        series.push_back({{"series", u"%1{%2}"_s.arg(s.name, labels).toStdString()},
                          {"values", u"%1+%2x15"_s.arg(s.value, rise).toStdString()}});
    }
    const json files[] = {
        {{"groups", {{{"name", "dashboard"}, {"rules", rules}}}}},
        {{"rule_files", {"rules.json"}},
         {"tests",
          {{{"interval", "1m"}, {"input_series", series}, {"alert_rule_test", expectations}}}}}};
    const char* names[] = {"rules.json", "test.json"};
    for (int i = 0; i < 2; ++i) {
        QFile file(dir.filePath(QString::fromLatin1(names[i])));
        if (!file.open(QIODevice::WriteOnly) || file.write(files[i].dump(1).c_str()) < 0)
            return QStringLiteral("cannot write ") + file.fileName();
    }
    QProcess promtool;
    promtool.setWorkingDirectory(dir.path());
    promtool.start(QStringLiteral(KAVREL_PROMTOOL),
                   {QStringLiteral("test"), QStringLiteral("rules"), QStringLiteral("test.json")});
    if (!promtool.waitForStarted() || !promtool.waitForFinished(60'000))
        return QStringLiteral("promtool did not run (is the prometheus package installed?)");
    if (promtool.exitCode() == 0)
        return {};
    QString said =
        QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError());
    // The queries whose absent() fired, by where they are.
    static const QRegularExpression fired(uR"(alertname: query(\d+),)"_s);
    for (auto it = fired.globalMatch(said); it.hasNext();) {
        const Query& q = queries.value(it.next().captured(1).toInt());
        said += u"\ngives no data: %1: %2"_s.arg(q.where, q.expr);
    }
    return said;
}

} // namespace

class TestBrainGrafana : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QFile file(QStringLiteral(KAVREL_GRAFANA_DASHBOARD));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        m_dashboard = json::parse(file.readAll().toStdString(), nullptr, false);
        QVERIFY2(m_dashboard.is_object(), "the dashboard is not a JSON object");
        m_queries = dashboardQueries(m_dashboard);
        QVERIFY(!m_queries.isEmpty());
        const QString problem = m_brain.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QByteArray metrics = m_brain.get("/metrics");
        QVERIFY(!metrics.isEmpty());
        m_exported = parseExposition(metrics);
    }

    // What the dashboard's checks rely on: the names a query selects.
    void seriesNamed_data() {
        QTest::addColumn<QString>("expr");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("bare") << "kavrel_cpu_cores" << QStringList{"kavrel_cpu_cores"};
        QTest::newRow("matchers") << "kavrel_gpu_busy_ratio{name=~\"AMD.*\",instance=\"$instance\"}"
                                  << QStringList{"kavrel_gpu_busy_ratio"};
        QTest::newRow("a matcher holding a brace and a name")
            << "kavrel_filesystem_used_bytes{mountpoint=\"/srv/a}b kavrel_x\"}"
            << QStringList{"kavrel_filesystem_used_bytes"};
        QTest::newRow("ratio") << "kavrel_memory_used_bytes / kavrel_memory_total_bytes >= 0.95"
                               << QStringList{"kavrel_memory_total_bytes",
                                              "kavrel_memory_used_bytes"};
        QTest::newRow("functions, range, label list")
            << "sum by (interface) (rate(kavrel_network_receive_bytes_total[$__rate_interval]))"
            << QStringList{"kavrel_network_receive_bytes_total"};
        QTest::newRow("set operators, offset, numbers")
            << "kavrel_cpu_high_load offset 5m and on (instance) kavrel_cpu_cores > 1e3 or "
               "vector(0x10) unless bool kavrel_brain_alert_outbox_length"
            << QStringList{"kavrel_brain_alert_outbox_length", "kavrel_cpu_cores",
                           "kavrel_cpu_high_load"};
        QTest::newRow("a variable's label_values")
            << variablePromql(QStringLiteral("label_values(kavrel_brain_build_info, instance)"))
            << QStringList{"kavrel_brain_build_info"};
        QTest::newRow("group_left")
            << "a * on (x) group_left (version) b:recorded" << QStringList{"a", "b:recorded"};
    }
    void seriesNamed() {
        QFETCH(QString, expr);
        QFETCH(QStringList, names);
        QStringList found = ::seriesNamed(expr).values();
        found.sort();
        QCOMPARE(found, names);
    }

    void queriesNameExportedSeries() {
        QSet<QString> exported;
        for (const Sample& s : m_exported.samples)
            exported.insert(s.name);
        QStringList problems;
        for (const Query& q : std::as_const(m_queries)) {
            const QSet<QString> names = ::seriesNamed(q.expr);
            if (names.isEmpty())
                problems.append(u"%1: names no series: %2"_s.arg(q.where, q.expr));
            for (const QString& name : names)
                if (!exported.contains(name))
                    problems.append(u"%1: %2 is not in /metrics: %3"_s.arg(q.where, name, q.expr));
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void queriesUseDefinedVariables() {
        QSet<QString> defined;
        for (const json& variable : m_dashboard["templating"].value("list", json::array()))
            defined.insert(QString::fromStdString(variable.value("name", "")));
        QStringList problems;
        for (const Query& q : std::as_const(m_queries))
            for (const QString& variable : variablesUsed(q.expr))
                if (!defined.contains(variable) && !grafanaVariables.contains(variable))
                    problems.append(u"%1: $%2 is no variable: %3"_s.arg(q.where, variable, q.expr));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Every query, as Prometheus evaluates it over the exported series, gives data: a label or
    // matcher the service's series do not have shows up here.
    void queriesGiveData() {
        const QString problems = promtoolEmptyQueries(m_exported, m_queries);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Grafana tells panels apart by their ids and lays them out on a grid 24 wide; a panel added
    // by hand with a copied id or position would take another's place.
    void panelsTile() {
        QSet<int> ids;
        QList<QRect> places;
        QStringList problems;
        for (const json& panel : m_dashboard["panels"]) {
            const QString title = QString::fromStdString(panel.value("title", ""));
            const int id = panel.value("id", -1);
            if (ids.contains(id))
                problems.append(u"%1: id %2 is taken"_s.arg(title).arg(id));
            ids.insert(id);
            const json& at = panel["gridPos"];
            const QRect place(at.value("x", -1), at.value("y", -1), at.value("w", 0),
                              at.value("h", 0));
            if (place.left() < 0 || place.top() < 0 || place.isEmpty() || place.right() >= 24)
                problems.append(u"%1: not on the grid"_s.arg(title));
            for (const QRect& other : std::as_const(places))
                if (other.intersects(place))
                    problems.append(u"%1: over another panel"_s.arg(title));
            places.append(place);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

private:
    LiveBrain m_brain;
    json m_dashboard;
    QList<Query> m_queries;
    Exported m_exported;
};

QTEST_GUILESS_MAIN(TestBrainGrafana)
#include "test_brain_grafana.moc"
