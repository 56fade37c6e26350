#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// Each backup set gets a checksum file beside its files, "<stamp>.sha256",
// in the form `sha256sum -c` reads: a line "<64 hex digits>  <file name>"
// for each file of the set, then for each a line "# size <bytes>  <file
// name>", a comment to sha256sum, that lets the set be shown whole without
// reading it through.

namespace platform {
class Folder;
class ReadHandle;
}  // namespace platform

/// The name of the checksum file of the set stamp.
QString checksumFileName(const QString& stamp);

/// The largest checksum file read: two lines of a digest and a name and two
/// of a size, with room to spare.
constexpr qint64 largestChecksumFile = 64 * 1024;

/// A file's digest as read through one handle.
struct FileDigest {
  QString sha256;   ///< 64 lower-case hex digits
  qint64 size = 0;  ///< the bytes read
};

/// The SHA-256 of what is left to read of file (shown as path in messages).
/// Throws Error when it cannot be read. each, when given, sees every piece.
FileDigest sha256Of(platform::ReadHandle& file, const QString& path,
                    const std::function<void(const char*, qint64)>& each = {});

/// The SHA-256 of the file at path, opened once as a file of a shared folder
/// is: never through a link, never waiting on a pipe. Throws Error naming
/// the file when it cannot be read.
FileDigest fileDigest(const QString& path);

/// The text of a checksum file with sums (file name -> digest) and sizes
/// (file name -> bytes).
QByteArray checksumText(const QMap<QString, QString>& sums, const QMap<QString, qint64>& sizes);

/// Writes the checksum file of stamp into folder with sums (file name ->
/// digest) and sizes (file name -> bytes): under a new name first, readable
/// by the folder's group and given the folder's group, flushed, then given
/// its own name, which it never takes from a file already there; the folder
/// is flushed last. Returns why it could not, or an empty text.
QString writeChecksums(const QString& folder, const QString& stamp, const QMap<QString, QString>& sums,
                       const QMap<QString, qint64>& sizes);

/// A set's checksum file as read.
struct SetChecksums {
  enum class State { Missing, Read, Unusable };
  State state = State::Missing;
  QMap<QString, QString> sums;  ///< file name -> digest
  QMap<QString, qint64> sizes;  ///< file name -> bytes, where the file records them
  QString problem;              ///< why it is Unusable
};

/// What a checksum file records for name: under that name, or, as the
/// listing may spell a name in another letter case, under the same name in
/// any case.
template <typename T>
std::optional<T> recordedFor(const QMap<QString, T>& records, const QString& name) {
  if (const auto exact = records.constFind(name); exact != records.cend()) return *exact;
  for (auto record = records.cbegin(); record != records.cend(); ++record)
    if (record.key().compare(name, Qt::CaseInsensitive) == 0) return record.value();
  return std::nullopt;
}

/// Reads the checksum file of stamp in folder, once, through one handle.
/// Anything but a plain file of one name under its name, one larger than a
/// checksum file can be, a line of another form, or a size for a file it
/// names no digest of, is Unusable.
SetChecksums readChecksums(const QString& folder, const QString& stamp);
SetChecksums readChecksums(const platform::Folder& folder, const QString& stamp);

/// Checks the file name in folder against the checksums of the set stamp
/// before anything reads it for real. Returns why it does not match (or
/// cannot be checked); empty when it matches. A set without a checksum file
/// is taken as one made before sets had them: noChecksums is then set, and
/// the file passes.
QString checkAgainstChecksums(const QString& folder, const QString& name, const QString& stamp,
                              bool* noChecksums = nullptr);
