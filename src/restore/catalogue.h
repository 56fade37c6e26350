#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// The backup files of one folder: the names of its regular, visible files
/// that match *.FBK in any letter case, exactly as stored.
class FolderListing {
 public:
  /// The names in folder, read once. Throws Error when it cannot be entered.
  static QStringList namesIn(const QString& folder);

  /// The listing starts on folder, unread.
  explicit FolderListing(QString folder);

  const QString& folder() const { return folder_; }
  const QStringList& names() const { return names_; }
  bool isRead() const { return read_; }

  /// Points the listing at path. The listing is read, and changed runs, the
  /// first time and whenever path names another folder by the platform's rule.
  /// Throws Error when path cannot be entered; the listing then stays as it was.
  void setFolder(const QString& path, const std::function<void()>& changed);

 private:
  void read();

  QString folder_;
  QStringList names_;
  bool read_ = false;
};

/// True when names holds "GBASE_" + rest exactly. (PascalCase: the name the
/// window's listing code has always called it by.)
bool GBaseBackupExists(const QSet<QString>& names, const QString& rest);

/// One complete backup set among a folder's names: its two files exactly as
/// listed, and its stamp.
struct ListedSet {
  QString cbase;
  QString gbase;
  QString stamp;
};

/// The complete backup sets among names, in the order of their CBASE_ names.
QList<ListedSet> listedSets(const QStringList& names);

/// The restore dates of the complete backup sets among names, ascending,
/// duplicates kept.
QStringList catalogueDates(const QStringList& names);

/// The file name (no folder), exactly as names holds it, of database's backup
/// (CBASE.FDB or GBASE.FDB) in the first complete set of stamp; null when
/// names hold no complete set of that stamp.
QString listedBackupFileName(const QStringList& names, const QString& database, const QString& stamp);

/// The complete sets among names, oldest first (by their dates as the
/// catalogue lists them), sets of one date in the order of their names.
QList<ListedSet> setsByDate(const QStringList& names);

/// How far past the clock a set's date may lie and still be taken as one of
/// this machine's past sets: a clock set back a little, or the hour that
/// repeats when summer time ends, dates the newest real set a little ahead.
constexpr qint64 futureToleranceSeconds = 3600;

/// Why the set of stamp is no set of the past, so that neither the latest
/// set nor prune may go by its date: its name holds no real date, or one
/// more than futureToleranceSeconds past now. Null for a set of the past.
QString dateDoubt(const QString& stamp, const QDateTime& now);

/// The newest complete set among names with no dateDoubt at now.
std::optional<ListedSet> latestSet(const QStringList& names, const QDateTime& now);

/// The set a run without a window works on, picked from a folder's names.
struct SetChoice {
  std::optional<ListedSet> set;
  QString refusal;  ///< why there is none; empty when there is
  QString notice;   ///< what the operator should know about the set picked; empty when nothing
};

/// Picks the set of date (a restore date, core/setnames.h), or, with a null date, the
/// latest set of the past at now. A set dated well past the clock is never
/// the latest, but one named by its date is the operator's choice: it is
/// picked, with a notice. folder only names the folder in the texts.
SetChoice chooseSet(const QStringList& names, const QString& date, const QDateTime& now, const QString& folder);
