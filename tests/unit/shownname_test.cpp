#include "core/shownname.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

#include "../support/printers.h"

namespace {

// What could drive a terminal, end a line or turn the text around is shown
// as an escape; letters of any script, and what is no control, stay.
TEST(ShownName, ControlsSeparatorsAndDirectionMarksAreEscaped) {
  struct Case {
    QString name;
    QString shown;      // shownName
    QString shownText;  // shownText
  };
  const std::vector<Case> cases = {
      {"CBASE_12122026_023011.FBK", "CBASE_12122026_023011.FBK", "CBASE_12122026_023011.FBK"},
      {QString::fromUtf8("Резервные копии/база ✓ 😀"), QString::fromUtf8("Резервные копии/база ✓ 😀"),
       QString::fromUtf8("Резервные копии/база ✓ 😀")},
      {"C:\\Backups\\%1", "C:\\Backups\\%1", "C:\\Backups\\%1"},
      {"a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb"},
      {"one\ntwo\r\tthree", "one\\ntwo\\r\\tthree", "one\ntwo\\r\tthree"},
      {QString("nul") + QChar(0) + "\x01\x07\x08\x1f\x7f", "nul\\x00\\x01\\x07\\x08\\x1f\\u007f",
       "nul\\x00\\x01\\x07\\x08\\x1f\\u007f"},
      {QString::fromUtf8("c1\u0085\u009b[31m"), "c1\\u0085\\u009b[31m", "c1\\u0085\\u009b[31m"},
      {QString::fromUtf8("a\u2028b\u2029c"), "a\\u2028b\\u2029c", "a\\u2028b\\u2029c"},
      {QString::fromUtf8("\u202egpj.exe \u2066\u2067\u2068\u2069 \u200e\u200f\u061c \u202a\u202b\u202c\u202d"),
       "\\u202egpj.exe \\u2066\\u2067\\u2068\\u2069 \\u200e\\u200f\\u061c \\u202a\\u202b\\u202c\\u202d",
       "\\u202egpj.exe \\u2066\\u2067\\u2068\\u2069 \\u200e\\u200f\\u061c \\u202a\\u202b\\u202c\\u202d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(shownName(c.name), c.shown);
    EXPECT_EQ(shownText(c.name), c.shownText);
    EXPECT_EQ(shownText(shownText(c.name)), c.shownText);
  }
}

// JSON output goes through the same escapes: what a JSON reader makes of it
// is still the name itself.
TEST(ShownName, JsonKeepsItsMeaning) {
  const QString name = QString::fromUtf8("CBASE_\x1b[2J\n\u2028\u202e\u0085\x7f.FBK");
  const QByteArray json = QJsonDocument(QJsonObject{{"name", name}}).toJson();
  const QByteArray shown = shownText(QString::fromUtf8(json)).toUtf8();
  for (const char* raw : {"\x1b", "\xe2\x80\xa8", "\xe2\x80\xae", "\xc2\x85", "\x7f"})
    EXPECT_FALSE(shown.contains(raw)) << shown.toStdString();
  QJsonParseError error{};
  const QJsonDocument read = QJsonDocument::fromJson(shown, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << shown.toStdString();
  EXPECT_EQ(read.object().value("name").toString(), name);
}

}  // namespace
