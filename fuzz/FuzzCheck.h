/*
 * Gives every fuzzer a property check that prints the failing file, line and expression to stderr
 * and then aborts, and a helper that turns the raw fuzz bytes into a QByteArray.
 */
#pragma once

// A property every accepted input must keep; a broken one stops the fuzzer with the input saved.

#include <cstdio>
#include <cstdlib>

// The do-while wrapper makes the macro a single statement, so it stays correct after an unbraced
// if.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#include <QByteArray>

#include <cstddef>
#include <cstdint>

inline QByteArray fuzzInput(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}
