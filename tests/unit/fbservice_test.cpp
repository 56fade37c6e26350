/*
 * Checks parseBlockReply, which reads one service manager reply into an OutputBlock of output
 * bytes and an end flag, and SpbBuilder, which packs tagged values into bytes. Going by the test
 * bytes, a reply holds a leading tag byte and a two-byte length, low byte first. That many output
 * bytes follow, then at most one flag byte, then a final end marker. A reply of any other form
 * throws Error.
 */
#include "service/fbservice.h"

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

OutputBlock parse(const QByteArray& bytes) { return parseBlockReply(bytes.constData(), size_t(bytes.size())); }

TEST(BlockReply, ReadsPiecesOfOutputAndTheEnd) {
  struct Case {
    const char* name;
    QByteArray reply;
    QByteArray bytes;
    bool end;
  };
  // In these rows end is true only where the length is zero and the end marker follows at once;
  // output before the marker leaves it false.
  const std::vector<Case> cases = {
      {"buffer full, more follows", QByteArray("\x3f\x05\x00hel\nl\x02\x01", 10), "hel\nl", false},
      {"a second without output", QByteArray("\x3f\x00\x00\x40\x01", 5), "", false},
      {"some output, then the second ran out",
       QByteArray("\x3f\x02\x00"
                  "ab\x40\x01",
                  7),
       "ab", false},
      {"not ready yet", QByteArray("\x3f\x00\x00\x04\x01", 5), "", false},
      {"the service has ended: the rest", QByteArray("\x3f\x03\x00xyz\x01", 7), "xyz", false},
      {"the service has ended: nothing left", QByteArray("\x3f\x00\x00\x01", 4), "", true},
      {"what follows the end marker is not read", QByteArray("\x3f\x00\x00\x01\xee\xee", 6), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputBlock block = parse(c.reply);
    EXPECT_EQ(block.bytes, c.bytes);
    EXPECT_EQ(block.end, c.end);
  }
}

TEST(BlockReply, FillsTheBufferToItsLastByte) {
  // As the server fills a full buffer: the output, its flag and the end
  // marker take every byte.
  const QByteArray output(16379, 'x');
  // The length bytes fb 3f, read low byte first, give 0x3ffb, which is 16379. Adding the three
  // header bytes, the flag and the end marker makes 16384.
  const QByteArray reply = QByteArray("\x3f\xfb\x3f", 3) + output + QByteArray("\x02\x01", 2);
  ASSERT_EQ(reply.size(), 16384);
  const OutputBlock block = parse(reply);
  EXPECT_EQ(block.bytes, output);
  EXPECT_FALSE(block.end);
}

TEST(BlockReply, RefusesUnexpectedForms) {
  struct Case {
    QByteArray reply;
    const char* why;
  };
  const std::vector<Case> bad = {
      {QByteArray(), "empty reply"},
      {QByteArray("\x02\x01", 2), "holds no output"},
      {QByteArray("\x3e\x02\x00"
                  "ab\x01",
                  6),
       "instead of output"},
      {QByteArray("\x3f\x05", 2), "length is cut off"},
      {QByteArray("\x3f\xff\x00hello\x01", 9), "runs past the reply"},
      {QByteArray("\x3f\x07\x00hello\x01", 9), "runs past the reply"},  // within the reply, not with its header
      {QByteArray("\x3f\x03\x00xyz", 6), "no end marker"},
      {QByteArray("\x3f\x01\x00x\x02", 5), "no end marker"},
      {QByteArray("\x3f\x01\x00x\x07\x01", 6), "after the output"},
      {QByteArray("\x3f\x01\x00x\x02\x40\x01", 7), "after the output"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.reply.toHex().toStdString());
    // A buffer of exactly the reply's size, so that a read past it is caught.
    const std::vector<char> reply(c.reply.begin(), c.reply.end());
    try {
      parseBlockReply(reply.data(), reply.size());
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      // Every refusal shares one opening, and the reason after it must contain the row's why.
      EXPECT_TRUE(error.message().startsWith("The service manager sent a reply of unexpected form: "))
          << error.message().toStdString();
      EXPECT_TRUE(error.message().contains(c.why)) << error.message().toStdString();
    }
  }
}

TEST(Spb, EncodesAndRefusesWhatDoesNotFit) {
  SpbBuilder spb;
  // The 15 expected bytes show the layouts. shortString writes the tag, one length byte and the
  // bytes. longString writes the tag, a two-byte length low byte first, and the bytes. integer
  // writes the tag, a length byte of 4, and the value low byte first.
  spb.shortString(28, "ab", "x");
  spb.longString(106, "xyz", "x");
  spb.integer(108, 0x01020304);
  EXPECT_EQ(spb.bytes(), QByteArray("\x1c\x02"
                                    "ab"
                                    "\x6a\x03\x00"
                                    "xyz"
                                    "\x6c\x04\x03\x02\x01",
                                    15));
  // 256 bytes do not fit one length byte, nor 70000 bytes two; the last argument names the value
  // in the error.
  EXPECT_THROW(spb.shortString(28, QByteArray(256, 'a'), "user name"), Error);
  EXPECT_THROW(spb.longString(106, QByteArray(70000, 'a'), "database path"), Error);
}

}  // namespace
