#include "service/fbservice.h"

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

ServiceLine parse(const QByteArray& bytes) { return parseLineReply(bytes.constData(), size_t(bytes.size())); }

TEST(LineReply, ReadsLinesAndTheEnd) {
  const ServiceLine line = parse(QByteArray("\x3e\x05\x00hello\x01", 9));
  EXPECT_EQ(line.text, "hello");
  EXPECT_FALSE(line.end);
  EXPECT_TRUE(parse(QByteArray("\x3e\x00\x00\x01", 4)).end);
  const ServiceLine waiting = parse(QByteArray("\x3e\x00\x00\x40\x01", 5));
  EXPECT_TRUE(waiting.notYet);
  EXPECT_FALSE(waiting.end);
}

TEST(LineReply, RefusesUnexpectedForms) {
  struct Case {
    QByteArray reply;
    const char* why;
  };
  const std::vector<Case> bad = {
      {QByteArray(), "empty reply"},
      {QByteArray("\x02", 1), "does not fit"},
      {QByteArray("\x3f\x00\x00\x01", 4), "instead of a line"},
      {QByteArray("\x3e\x05", 2), "length is cut off"},
      {QByteArray("\x3e\xff\x00hello\x01", 9), "runs past the reply"},
      {QByteArray("\x3e\x07\x00hello\x01", 9), "runs past the reply"},  // within the reply, not with its header
      {QByteArray("\x3e\x01\x00x", 4), "no end marker"},
      {QByteArray("\x3e\x01\x00x\x07\x01", 6), "after a line"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.reply.toHex().toStdString());
    // A buffer of exactly the reply's size, so that a read past it is caught.
    const std::vector<char> reply(c.reply.begin(), c.reply.end());
    try {
      parseLineReply(reply.data(), reply.size());
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_TRUE(error.message().contains(c.why)) << error.message().toStdString();
    }
  }
}

TEST(Spb, EncodesAndRefusesWhatDoesNotFit) {
  SpbBuilder spb;
  spb.shortString(28, "ab", "x");
  spb.longString(106, "xyz", "x");
  spb.integer(108, 0x01020304);
  EXPECT_EQ(spb.bytes(), QByteArray("\x1c\x02"
                                    "ab"
                                    "\x6a\x03\x00"
                                    "xyz"
                                    "\x6c\x04\x03\x02\x01",
                                    15));
  EXPECT_THROW(spb.shortString(28, QByteArray(256, 'a'), "user name"), Error);
  EXPECT_THROW(spb.longString(106, QByteArray(70000, 'a'), "database path"), Error);
}

}  // namespace
