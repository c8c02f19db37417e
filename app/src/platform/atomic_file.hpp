#pragma once

#include <QByteArrayView>
#include <QString>

namespace tav {

// Replaces the file at `path` with `data` so that a crash or power loss leaves either the
// old or the new content: the data goes to a new pending file beside the target
// (`path + ".pending." + random hex`, created exclusively), is synced, renamed over the
// target, and the directory is synced. The target is never written in place: when no
// pending file can be made (no free inodes, a directory that takes no new entries), written
// in full or renamed, it is removed, the old file stays whole and FileSystemError is thrown.
// Pending files an interrupted earlier write left behind are removed first. New files get
// `mode` (POSIX permission bits).
void writeFileAtomically(const QString& path, QByteArrayView data, unsigned mode = 0644);

// Removes the pending files of `path` that interrupted writes left behind (links among them
// are removed themselves, never followed). Quietly does nothing when it cannot.
void removeStalePendingFiles(const QString& path);

// Creates the file at `path` with `data` the same way, but never replaces anything: gives
// false, and writes nothing, when something (a file, a directory, a link, even a dangling
// one) is at `path` when the file would take its place. Throws FileSystemError when the
// file could not be written.
bool createFileAtomically(const QString& path, QByteArrayView data, unsigned mode = 0644);

// Sets the POSIX permission bits of a file or directory. Returns false when that fails
// (the caller raises its own message).
bool setPosixMode(const QString& path, unsigned mode);

} // namespace tav
