#pragma once

#include <QMap>
#include <QString>

#include <functional>

// Each backup set gets a checksum file beside its files, "<stamp>.sha256",
// in the form `sha256sum -c` reads: a line "<64 hex digits>  <file name>"
// for each file of the set.

/// The name of the checksum file of the set stamp.
QString checksumFileName(const QString& stamp);

/// The SHA-256 of the file at path, as 64 lower-case hex digits. Throws
/// Error when it cannot be read. each, when given, sees every piece read.
QString fileSha256(const QString& path, const std::function<void(const char*, qint64)>& each = {});

/// Writes the checksum file of stamp into folder with sums (file name ->
/// digest): under a new name first, flushed, then given its own name, which
/// it never takes from a file already there; the folder is flushed last.
/// Returns why it could not, or an empty text.
QString writeChecksums(const QString& folder, const QString& stamp, const QMap<QString, QString>& sums);

/// A set's checksum file as read.
struct SetChecksums {
  enum class State { Missing, Read, Unusable };
  State state = State::Missing;
  QMap<QString, QString> sums;  ///< file name -> digest
  QString problem;              ///< why it is Unusable
};

/// Reads the checksum file of stamp in folder. Anything but a plain file of
/// one name under its name, one larger than a checksum file can be, or a
/// line of another form, is Unusable.
SetChecksums readChecksums(const QString& folder, const QString& stamp);

/// Checks the file name in folder against the checksums of the set stamp
/// before anything reads it for real. Returns why it does not match (or
/// cannot be checked); empty when it matches. A set without a checksum file
/// is taken as one made before sets had them: noChecksums is then set, and
/// the file passes.
QString checkAgainstChecksums(const QString& folder, const QString& name, const QString& stamp,
                              bool* noChecksums = nullptr);
