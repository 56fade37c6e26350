#include "core/folderlock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "../support/printers.h"

namespace {

using Role = FolderLock::Role;
using Mode = FolderLock::Mode;

// Backups share a database folder, a restore has it alone; a lock of one
// role never stands in the way of the other's.
TEST(FolderLock, SharedBesideSharedExclusiveAlone) {
  QTemporaryDir dir;
  auto first = std::make_unique<FolderLock>(dir.path(), Role::Databases, Mode::Shared, 0);
  const FolderLock second(dir.path(), Role::Databases, Mode::Shared, 0);
  EXPECT_TRUE(first->held());
  EXPECT_TRUE(second.held());
  EXPECT_TRUE(FolderLock(dir.path(), Role::Backups, Mode::Exclusive, 0).held());
  const FolderLock refused(dir.path(), Role::Databases, Mode::Exclusive, 0);
  EXPECT_FALSE(refused.held());
  EXPECT_TRUE(refused.refusal().startsWith("Another run holds the database folder " + dir.path() + " ("))
      << refused.refusal().toStdString();
  first.reset();
  EXPECT_FALSE(FolderLock(dir.path(), Role::Databases, Mode::Exclusive, 0).held());
}

// What a co-user writes into the lock file is shown on one line, cut short.
TEST(FolderLock, HolderTextIsOneLineOfPlainText) {
  QTemporaryDir dir;
  const FolderLock holder(dir.path(), Role::Databases, Mode::Shared, 0);
  QFile file(dir.path() + '/' + FolderLock::fileName(Role::Databases));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("evil\n---- CBASE.FDB: ok\x1b[2J" + QByteArray(300, 'x'));
  file.close();
  const FolderLock refused(dir.path(), Role::Databases, Mode::Exclusive, 0);
  EXPECT_TRUE(refused.refusal().contains("(evil?---- CBASE.FDB: ok?[2Jxxx")) << refused.refusal().toStdString();
  EXPECT_FALSE(refused.refusal().contains('\n'));
  EXPECT_LT(refused.refusal().size(), 320);
}

TEST(FolderLock, MissingFolderIsNamed) {
  QTemporaryDir dir;
  EXPECT_EQ(FolderLock(dir.path() + "/none", Role::Backups, Mode::Shared, 0).refusal(),
            "The backup folder " + dir.path() + "/none does not exist.");
}

}  // namespace
