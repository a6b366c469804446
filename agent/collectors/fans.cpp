#include "collectors/collector.h"

#include "exposition.h"

#include <QDir>
#include <QRegularExpression>

namespace kavrel::brain {

namespace {

// Every hwmon chip's fanN_input, named by its fanN_label, else by the chip and number.
std::optional<QList<FanSpeed>> readFans(const SystemRoots& roots) {
    static const QRegularExpression input(QStringLiteral("^fan([0-9]+)_input$"));
    const QDir hwmon(roots.sys + QStringLiteral("/class/hwmon"));
    QList<FanSpeed> fans;
    for (const QString& chip :
         hwmon.entryList({QStringLiteral("hwmon*")}, QDir::Dirs | QDir::System, QDir::Name)) {
        const QDir dir(hwmon.filePath(chip));
        const auto chipName = readKernelFile(dir.filePath(QStringLiteral("name")), 256);
        QStringList entries = dir.entryList({QStringLiteral("fan*_input")}, QDir::Files);
        // fan2 before fan10.
        std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString& entry : std::as_const(entries)) {
            const auto match = input.match(entry);
            const auto text = readKernelFile(dir.filePath(entry), 64);
            bool ok = false;
            const quint64 rpm = text ? text->trimmed().toULongLong(&ok) : 0;
            if (!match.hasMatch() || !ok)
                continue;
            const QString fan = QStringLiteral("fan") + match.captured(1);
            const auto labelText =
                readKernelFile(dir.filePath(fan + QStringLiteral("_label")), 256);
            QString name = labelText ? QString::fromUtf8(labelText->trimmed()) : QString();
            if (name.isEmpty())
                name = (chipName ? QString::fromUtf8(chipName->trimmed()) : chip) + u' ' + fan;
            fans.append({name, rpm});
        }
    }
    // A machine whose chips report no fan has no figure, rather than an empty one.
    return fans.isEmpty() ? std::nullopt : std::optional(fans);
}

class Fans final : public Collector {
public:
    explicit Fans(const CollectorContext& context) : m_roots(context.roots) {}
    void read() override { m_fans = readFans(m_roots); }
    void fill(Reading& reading) const override { reading.fans = m_fans; }

private:
    const SystemRoots m_roots;
    std::optional<QList<FanSpeed>> m_fans;
};

void answer(const Reading& r, brain_api::MachineFigures& figures) {
    if (!r.fans)
        return;
    figures.fans.emplace();
    for (const FanSpeed& f : *r.fans)
        figures.fans->append({f.label, qint64(f.rpm)});
}

void expose(const Reading& r, Exposition& out) {
    if (r.fans)
        out.each(
            "kavrel_fan_speed_rpm", "gauge", "Speed of a fan.", *r.fans,
            [](const FanSpeed& f) { return f.rpm; },
            [](const FanSpeed& f) { return label("fan", f.label); });
}

} // namespace

CollectorKind fansCollector() {
    return {"fans", makeCollector<Fans>, answer, expose, {}};
}

} // namespace kavrel::brain
