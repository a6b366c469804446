#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cmath>

namespace kavrel::bench {

// A week of per-minute samples as the history endpoint sends them, mixing the key
// spellings the reader accepts.
inline QByteArray weekOfSamples(int count = 7 * 24 * 60) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const double load = 30 + 25 * std::sin(i / 180.0) + (i % 97 == 0 ? 40 : 0);
        nlohmann::json sample = {{"timestamp", "2025-03-01T14:05:00"},
                                 {"cpu",
                                  {{i % 5 == 1 ? "usage_percent" : "usage", load},
                                   {i % 7 == 3 ? "temperature" : "temp", 40 + load / 3}}},
                                 {"gpu", {{"temp", 35 + 10 * std::cos(i / 300.0)}, {"usage", 12}}}};
        if (i % 500 != 250)
            sample["ram"] = {{"percent", 55 + 5 * std::sin(i / 700.0)}};
        list.push_back(sample);
    }
    return QByteArray::fromStdString(list.dump());
}

} // namespace kavrel::bench
