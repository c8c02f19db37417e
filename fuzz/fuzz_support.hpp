#pragma once

// Shared pieces of the fuzz targets: every target takes raw bytes from the fuzzer, and every
// target lets through only the errors the code under test promises (AppError and its kinds).
// Anything else — another exception, a sanitizer report, a hang — is a finding.

#include "core/errors.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tav::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline QString text(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Runs `step`; the promised errors end it quietly.
template <typename Step> void tolerateAppErrors(Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const AppError&) {
    }
}

// Some readers use Qt's event loop or QObject machinery.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

} // namespace tav::fuzz
