#pragma once

#include <exception>
#include <string>

#include <QFile>
#include <QString>

#include "base/errors.h"
#include "gui/file_names.h"

namespace kestrin {

/// File names and texts of the core are bytes in the system's encoding; the window shows QString,
/// with U+FFFD for bytes that are not UTF-8. A path to open again is taken by PathFromLocal.
inline QString FromLocal(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}

/// The bytes of a path the window holds, as PathFromLocal or a file dialog gave it.
inline std::string ToLocal(const QString& text) {
    return LocalPath(text);
}

/// An error's text as the window's boxes show it. Kestrin's own input/output messages end as the
/// window's own texts end, with the mark after a space ("... sorry .", "... try again !"); the
/// conversion error keeps the platform's wording exactly.
inline QString ErrorText(const std::exception& error) {
    if (dynamic_cast<const IoError*>(&error) == nullptr)
        return FromLocal(error.what());
    QString text = FromLocal(error.what()).trimmed();
    if (!text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')) &&
        !text.endsWith(QLatin1Char('?')))
        text += QStringLiteral(" .");
    return text;
}

} // namespace kestrin
