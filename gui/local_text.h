#pragma once

#include <QFile>
#include <QString>
#include <string>

namespace kestrin {

/// File names and texts of the core are bytes in the system's encoding; the window shows QString.
inline QString FromLocal(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}

inline std::string ToLocal(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

} // namespace kestrin
