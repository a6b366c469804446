#include "util/formats.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace kavrel {

QString oneDecimal(double value) {
    if (!std::isfinite(value))
        return QString::number(value);
    // 1074 fractional digits hold a double's exact binary value, so nothing is rounded
    // here and the second digit alone tells whether the rest reaches the half.
    std::array<char, 1500> buffer;
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                       std::fabs(value), std::chars_format::fixed, 1074);
    const std::string exact(buffer.data(), written.ptr);
    const std::size_t point = exact.find('.');
    std::string tenths = exact.substr(0, point) + exact[point + 1];
    if (exact[point + 2] >= '5') {
        auto digit = tenths.rbegin();
        for (; digit != tenths.rend() && *digit == '9'; ++digit)
            *digit = '0';
        if (digit == tenths.rend())
            tenths.insert(tenths.begin(), '1');
        else
            ++*digit;
    }
    // A value that rounds to zero is shown as 0.0, not -0.0.
    const bool negative = value < 0 && tenths.find_first_not_of('0') != std::string::npos;
    tenths.insert(tenths.end() - 1, '.');
    return QString::fromLatin1((negative ? "-" : "") + tenths);
}

QString noDecimals(double value) {
    // Half away from zero, decided on the exact fraction: mingw-w64's std::round adds 0.5
    // first, which turns the double just below 0.5 into 1.
    double rounded = std::trunc(value);
    if (std::fabs(value - rounded) >= 0.5)
        rounded += std::copysign(1.0, value);
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 0);
}

ByteUnit byteUnitOf(double bytes) {
    static constexpr QLatin1StringView units[] = {QLatin1StringView("B"), QLatin1StringView("KB"),
                                                  QLatin1StringView("MB"), QLatin1StringView("GB"),
                                                  QLatin1StringView("TB")};
    ByteUnit unit{1, units[0]};
    for (std::size_t i = 1; i < std::size(units) && std::fabs(bytes) >= unit.divisor * 1024; ++i)
        unit = {unit.divisor * 1024, units[i]};
    return unit;
}

QString byteSize(double bytes) {
    const ByteUnit unit = byteUnitOf(bytes);
    if (unit.divisor == 1)
        return noDecimals(bytes) + QStringLiteral(" B");
    // 1023.96 KB shows as 1024.0 KB: the unit is chosen before the rounding.
    return oneDecimal(bytes / unit.divisor) + u' ' + unit.name;
}

QString byteRate(double bytesPerSecond) {
    return byteSize(bytesPerSecond) + QStringLiteral("/s");
}

QString naturalForm(const nlohmann::json& number) {
    if (number.is_number_integer())
        return QString::fromStdString(number.dump());
    if (!number.is_number_float())
        return QStringLiteral("0");
    const double value = number.get<double>();
    if (!std::isfinite(value))
        return QString::number(value);
    // Shortest fixed-point form that reads back to the same double.
    std::array<char, 400> buffer;
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString _formatDateTime(const QString& text) {
    // Extended form: a date, optionally a time (seconds and fraction optional) and a zone.
    static const QRegularExpression iso(
        QStringLiteral(R"(^(\d{4})-(\d\d)-(\d\d)(?:[Tt ](\d\d):(\d\d)(?::(\d\d)(?:[.,]\d+)?)?)"
                       R"((?:([Zz])|([+-])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return text;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    const int offsetHours = number(9);
    const int offsetMinutes = number(10);
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return text;
    // Fields are taken as UTC so that the machine's own zone never enters; an offset
    // then moves them to UTC.
    const int offset = (m.captured(8) == u"-" ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    const QDateTime shown = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(shown.date().year())
        .arg(shown.date().month(), 2, 10, QLatin1Char('0'))
        .arg(shown.date().day(), 2, 10, QLatin1Char('0'))
        .arg(shown.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(shown.time().minute(), 2, 10, QLatin1Char('0'));
}

QString logDateTime(const QString& text) {
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : text;
}

QString localIsoDateTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto micros = duration_cast<microseconds>(time - millis).count();
    QString text = QDateTime::fromMSecsSinceEpoch(millis.time_since_epoch().count(), Qt::LocalTime)
                       .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

} // namespace kavrel
