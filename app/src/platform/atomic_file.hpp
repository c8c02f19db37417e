#pragma once

#include <QByteArrayView>
#include <QString>

namespace tav {

// Replaces the file at `path` with `data` so that a crash leaves either the old or the new
// content: the data goes to `path + ".pending"`, is flushed and synced, and is renamed over
// the target. When the rename fails the target is written directly. New files get `mode`
// (POSIX permission bits). Throws FileSystemError when nothing could be written.
void writeFileAtomically(const QString& path, QByteArrayView data, unsigned mode = 0644);

// Sets the POSIX permission bits of a file or directory. Returns false when that fails
// (the caller raises its own message).
bool setPosixMode(const QString& path, unsigned mode);

} // namespace tav
