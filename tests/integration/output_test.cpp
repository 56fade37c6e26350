/*
 * Plants backup files whose names carry terminal escapes, line breaks and Unicode controls, then
 * checks that list, prune in text and JSON, and the journal show each name only in escaped form.
 */
#include "basekeepclirun.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "printers.h"

namespace {

// Names a co-user gives files in the backup folder reach the terminal, the
// JSON and the journal escaped: no escape sequence acts, and no line break
// makes a line of its own that could pass for the tool's.
TEST_F(BasekeepCli, NamesWithControlsAreShownEscaped) {
  // Read as ddMMyyyy_HHmmss, this stamp puts controls inside the day and the month, so list shows
  // the date as 5678.3\n.1\x1b 01:23:45 with them escaped.
  const QString stamp = QString::fromUtf8(
      "1\x1b"
      "3\n5678_012345");
  const QString stray = QString::fromUtf8("CBASE_\x1b]0;owned\x07\n---- CBASE.FDB: ok\u2028\u202e.FBK");
  for (const QString& name : {"CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK", stray}) {
    QFile file(bk + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
  }
  // True when the output still holds any of these control bytes unescaped, or a line that opens
  // with "---- " as a journal entry does.
  const auto raw = [](const QByteArray& text) {
    for (const char* control : {"\x1b", "\x07", "\r", "\xe2\x80\xa8", "\xe2\x80\xae"})
      if (text.contains(control)) return true;
    for (const QByteArray& line : text.split('\n'))
      if (line.startsWith("---- ")) return true;
    return false;
  };
  const QString shownStray = "CBASE_\\x1b]0;owned\\x07\\n---- CBASE.FDB: ok\\u2028\\u202e.FBK";

  const CliResult listed = cli({"--ini", ini, "list"});
  EXPECT_EQ(listed.code, 0) << listed.all();
  EXPECT_TRUE(listed.out.contains("5678.3\\n.1\\x1b 01:23:45\n")) << listed.all();
  EXPECT_FALSE(raw(listed.out.toUtf8() + listed.err.toUtf8())) << listed.all();

  const CliResult pruned = cli({"--ini", ini, "prune", "--keep", "1", "--dry-run"});
  EXPECT_TRUE(pruned.out.contains(shownStray)) << pruned.all();
  EXPECT_FALSE(raw(pruned.out.toUtf8() + pruned.err.toUtf8())) << pruned.all();

  const CliResult json = cli({"--ini", ini, "--json", "prune", "--keep", "1", "--dry-run"});
  EXPECT_FALSE(raw(json.out.toUtf8() + json.err.toUtf8())) << json.all();
  // The parsed JSON gives back the exact stray name, so escaping there lives in the encoding and
  // loses nothing.
  EXPECT_TRUE(::json(json).object().value("strays").toArray().contains(stray)) << json.all();

  // The journal gets the same escaped form that the terminal showed.
  QFile journal(data + "/basekeep-cli/journal.log");
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  const QByteArray record = journal.readAll();
  EXPECT_TRUE(record.contains(shownStray.toUtf8())) << record.constData();
  EXPECT_FALSE(raw(record)) << record.constData();
}

}  // namespace
