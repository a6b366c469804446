#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every target shares: the input as Qt bytes, and a way to report a broken promise
// of the parser as loudly as a crash, so that libFuzzer keeps the input.
namespace kavrel::fuzz {

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

[[noreturn]] inline void broken(const char* promise, const char* file, int line) {
    std::fprintf(stderr, "broken promise: %s (%s:%d)\n", promise, file, line);
    std::abort();
}

} // namespace kavrel::fuzz

#define KAVREL_FUZZ_EXPECT(condition)                                                              \
    ((condition) ? void() : kavrel::fuzz::broken(#condition, __FILE__, __LINE__))
