#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace kavrel {

// Reads a Brain API object by the read rules: a missing or null member counts as empty
// or 0, while a present member of the wrong kind is remembered, so that the caller can
// refuse the whole answer rather than show something half-read.
class StrictReader {
public:
    bool ok = true;

    // A member that must be of `kind`; missing or null reads as an empty one.
    const nlohmann::json& group(const nlohmann::json& parent, const char* key,
                                nlohmann::json::value_t kind) {
        static const nlohmann::json emptyObject = nlohmann::json::object();
        static const nlohmann::json emptyArray = nlohmann::json::array();
        const nlohmann::json& empty =
            kind == nlohmann::json::value_t::object ? emptyObject : emptyArray;
        const auto it = parent.find(key);
        if (it == parent.end() || it->is_null())
            return empty;
        if (it->type() != kind) {
            ok = false;
            return empty;
        }
        return *it;
    }

    double number(const nlohmann::json& object, const char* key, double divisor = 1) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return 0;
        if (!it->is_number()) {
            ok = false;
            return 0;
        }
        return it->get<double>() / divisor;
    }

    // `key`, or `fallback` when `key` is missing or null.
    double numberOrElse(const nlohmann::json& object, const char* key, const char* fallback) {
        const auto it = object.find(key);
        return number(object, it == object.end() || it->is_null() ? fallback : key);
    }

    QString text(const nlohmann::json& object, const char* key, const QString& fallback) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return fallback;
        if (!it->is_string()) {
            ok = false;
            return fallback;
        }
        return QString::fromStdString(it->get<std::string>());
    }
};

} // namespace kavrel
