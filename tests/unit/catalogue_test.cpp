/*
 * Checks how backup file names become restorable sets. catalogueDates turns a list of names into
 * the dates of the stamps that have both a CBASE and a GBASE file. listedBackupFileName gives back
 * the name as listed for one database and stamp. FolderListing reads a folder's visible backup
 * files into names(). The Listing fixture gives its tests a temporary folder, fills it with empty
 * files, and then points a listing at it with setFolder and a change callback.
 */
#include "restore/catalogue.h"
#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

// One table row holds the names a folder contains and the dates expected back, in order; an empty
// list means there is no complete set.
struct CatalogueCase {
  const char* name;
  QStringList files;
  QStringList dates;
};

TEST(Catalogue, ListsCompleteSetsOnly) {
  // A stamp reads day, month, year, then hour, minute, second, so 01022023_101010 comes back as
  // 2023.02.01 10:10:10.
  const QString d = "2023.02.01 10:10:10";
  // As text, 31122014 sorts after 01012015, yet its date comes first, so the order is by date and
  // not by name. An empty stamp still gets its separators, giving .. ::.
  const std::vector<CatalogueCase> cases = {
      {"pair", {"CBASE_01022023_101010.FBK", "GBASE_01022023_101010.FBK"}, {d}},
      {"CBASE alone", {"CBASE_01022023_101010.FBK"}, {}},
      {"GBASE alone", {"GBASE_01022023_101010.FBK"}, {}},
      {"lower-case prefix", {"cbase_01022023_101010.FBK", "GBASE_01022023_101010.FBK"}, {}},
      {"lower-case extension on both", {"CBASE_01022023_101010.fbk", "GBASE_01022023_101010.fbk"}, {d}},
      {"extensions differ", {"CBASE_01022023_101010.FBK", "GBASE_01022023_101010.fbk"}, {}},
      {"doubled prefix lists twice",
       {"CBASE_01022023_101010.FBK", "GBASE_01022023_101010.FBK", "CBASE_CBASE_01022023_101010.FBK"},
       {d, d}},
      {"empty stamp", {"CBASE_.FBK", "GBASE_.FBK"}, {".. ::"}},
      {"oldest first",
       {"CBASE_01012015_000000.FBK", "GBASE_01012015_000000.FBK", "CBASE_31122014_235959.FBK",
        "GBASE_31122014_235959.FBK", "CBASE_01012015_090000.FBK", "GBASE_01012015_090000.FBK"},
       {"2014.12.31 23:59:59", "2015.01.01 00:00:00", "2015.01.01 09:00:00"}},
  };
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalogueDates(c.files), c.dates);
  }
}

TEST(Catalogue, NamesTheFilesAsListed) {
  struct Case {
    const char* name;
    QStringList files;
    QString cbase, gbase;  // null: no set of the stamp
  };
  const std::vector<Case> cases = {
      {"upper case",
       {"CBASE_01022023_101010.FBK", "GBASE_01022023_101010.FBK"},
       "CBASE_01022023_101010.FBK",
       "GBASE_01022023_101010.FBK"},
      {"lower-case extension",
       {"CBASE_01022023_101010.fbk", "GBASE_01022023_101010.fbk"},
       "CBASE_01022023_101010.fbk",
       "GBASE_01022023_101010.fbk"},
      {"mixed-case extension",
       {"CBASE_01022023_101010.Fbk", "GBASE_01022023_101010.Fbk"},
       "CBASE_01022023_101010.Fbk",
       "GBASE_01022023_101010.Fbk"},
      {"only the complete set counts",
       {"CBASE_01022023_101010.FBK", "CBASE_01022023_101010.fbk", "GBASE_01022023_101010.fbk"},
       "CBASE_01022023_101010.fbk",
       "GBASE_01022023_101010.fbk"},
      {"another stamp", {"CBASE_01022023_101011.FBK", "GBASE_01022023_101011.FBK"}, {}, {}},
      {"no partner", {"CBASE_01022023_101010.FBK", "GBASE_01022023_101010.FBK.failed"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listedBackupFileName(c.files, "CBASE.FDB", "01022023_101010"), c.cbase);
    EXPECT_EQ(listedBackupFileName(c.files, "GBASE.FDB", "01022023_101010"), c.gbase);
    // QString equality holds a null string and an empty string equal, so nullness is checked on
    // its own: a missing set must come back null, not empty.
    EXPECT_EQ(listedBackupFileName(c.files, "CBASE.FDB", "01022023_101010").isNull(), c.cbase.isNull());
  }
}

class Listing : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because a fatal assertion cannot stand in a function that
  // returns a value.
  QString make(const QString& relative) {
    const QString path = dir_.path() + '/' + relative;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(Listing, ReadsVisibleBackupFilesInAnyCase) {
  make("CBASE_1.FBK");
  make("GBASE_1.fbk");
  make(".CBASE_2.FBK");
  make("notes.txt");
  // A hidden file, a name of another kind and a folder named like a backup sit beside the two
  // files, and all must stay out of names().
  QDir(dir_.path()).mkdir("CBASE_3.FBK");
  FolderListing listing("/");
  int changes = 0;
  listing.setFolder(dir_.path(), [&] { ++changes; });
  EXPECT_EQ(listing.names(), (QStringList{"CBASE_1.FBK", "GBASE_1.fbk"}));
  EXPECT_EQ(changes, 2);  // the first read of the start folder, then this one
}

// The same folder, however it is written, is not read again: a set written
// since stays unlisted until another folder is chosen.
TEST_F(Listing, SameFolderAgainReadsNothing) {
  QDir(dir_.path()).mkpath("sub");
  std::vector<QString> spellings = {dir_.path(), dir_.path() + "/", dir_.path() + "/sub/.."};
#ifdef _WIN32
  // Windows takes the operator's backslashes as well; a link there is a
  // shortcut file, never a way into a folder.
  spellings.push_back(QDir::toNativeSeparators(dir_.path()));
#else
  // A symbolic link back to the folder is one more path that resolves to the same place.
  QFile::link(dir_.path(), dir_.path() + "/sub/link");
  spellings.push_back(dir_.path() + "/sub/link");
#endif
  int made = 0;
  for (const QString& same : spellings) {
    SCOPED_TRACE(same.toStdString());
    FolderListing listing(dir_.path());
    int changes = 0;
    listing.setFolder(dir_.path(), [&] { ++changes; });
    const QStringList before = listing.names();
    // Each round writes a new name after the first read, so a second read would show it.
    make(QStringLiteral("CBASE_%1.FBK").arg(++made));
    listing.setFolder(same, [&] { ++changes; });
    // Across both setFolder calls the callback ran once, so choosing the same folder under another
    // spelling adds none.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(listing.names(), before);
  }
}

TEST_F(Listing, FolderThatCannotBeEnteredThrowsAndKeepsNames) {
  make("CBASE_1.FBK");
  FolderListing listing("/");
  listing.setFolder(dir_.path(), [] {});
  // The subfolder does not exist, and the throw must leave folder() and names() as the last good
  // read left them.
  EXPECT_THROW(listing.setFolder(dir_.path() + "/gone", [] {}), Error);
  EXPECT_EQ(listing.folder(), dir_.path());
  EXPECT_EQ(listing.names(), QStringList{"CBASE_1.FBK"});
}

}  // namespace
