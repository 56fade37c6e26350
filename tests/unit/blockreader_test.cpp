/*
 * Tests how FbBackupService reads a service's output through a fake client library. The fake's
 * script decides how output arrives in blocks, which flags the replies carry, which raw bytes are
 * sent and where errors occur. read loads one script, attaches, starts the service and pulls lines
 * until the output ends. It turns any thrown error into the Outcome, so each case can compare
 * lines, error text, status code and attachment. SetUp resolves the script and queries entry
 * points from the fake library. Every read detaches afterwards, so the cases can follow each other
 * in one fixture.
 */
#include "service/fbservice.h"
#include "service/servicestep.h"

#include <QLibrary>

#include <ibase.h>

#include <gtest/gtest.h>

#include "../fakes/fakefbclient.h"
#include "../support/printers.h"

namespace {

/// What reading a service's output to its end gave.
struct Outcome {
  QStringList lines;
  QString error;        ///< the text of the error that ended the reading
  long code = 0;        ///< the server's status code, for an error of the server's
  bool active = false;  ///< still attached afterwards
};

/// The text of a script item: bytes with \n, \\ and \xHH escapes.
std::string escaped(const QByteArray& bytes) {
  std::string out;
  // Spaces and other bytes below 0x21, and every byte from 0x80 up, become \xHH. A byte 0xD0 gives
  // "\xd0", and a newline gives the two characters \n.
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else if (byte < 0x21 || byte >= 0x80)
      out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0')).toStdString();
    else
      out += c;
  }
  return out;
}

// The service's output read line by line through the stand-in library,
// which hands it out in blocks cut where each script says.
class BlockReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.load()) << fake.errorString().toStdString();
    // FakeCalls looks up the fake library's entry points by name through this resolver.
    const FakeCalls calls([this](const char* name) { return fake.resolve(name); });
    script = calls.script;
    queries = calls.queries;
    service.LibraryName = FAKE_FBCLIENT;
    service.credentials = Credentials{"SYSDBA", "x", {}};
    service.DatabaseName = "/db/CBASE.FDB";
    service.BackupFile = QStringList{"/bk/CBASE.FBK"};
    service.Verbose = true;
  }

  Outcome read(const std::string& text) {
    // The script is loaded before attaching, so the service's very first query already follows it.
    script(text.c_str());
    Outcome outcome;
    try {
      service.setActive(true);
      service.ServiceStart();
      // Far more calls than any script has lines: a reader that never ends fails here.
      for (int calls = 0; !service.OutputFinished() && calls < 1000; ++calls)
        outcome.lines.append(service.NextOutputLine());
      // Reaching the cap records this error, so a reader that loops fails the case instead of
      // hanging it.
      if (!service.OutputFinished()) outcome.error = "the output never ended";
    } catch (const FbError& error) {
      outcome.error = error.message();
      outcome.code = error.code();
    } catch (const Error& error) {
      outcome.error = error.message();
    }
    // Read before detachQuietly, which would hide whether the error had detached the service.
    outcome.active = service.Active();
    service.detachQuietly();
    return outcome;
  }

  QLibrary fake{FAKE_FBCLIENT};
  decltype(FakeCalls::script) script = nullptr;
  decltype(FakeCalls::queries) queries = nullptr;
  FbBackupService service;
};

TEST_F(BlockReader, HandsOutTheServersLinesHoweverTheBlocksCutThem) {
  const std::string longLine(40000, 'w');
  const std::string fullBlockLine(16378, 'x');  // with its newline, all the output a 16 KiB reply holds
  struct Case {
    const char* name;
    std::string script;
    QStringList lines;
  };
  // In text items each newline ends a line that is handed out with a trailing space, and the end
  // of output adds an empty line: "gbak:one\n", then "gbak:t" and "wo\n", gives "gbak:one ",
  // "gbak:two " and "". Output that ends without a newline gets no space, as "gbak:closing" shows.
  const std::vector<Case> cases = {
      {"a line split across two replies",
       "text gbak:one\\ngbak:t\nblock more\ntext wo\\n\n",
       {"gbak:one ", "gbak:two ", ""}},
      {"a reply that ends mid-line just before the end marker",
       "text gbak:one\\ngbak:closing\n",
       {"gbak:one ", "gbak:closing", ""}},
      {"empty blocks with the timeout flag",
       "line gbak:one \nblock timeout\nblock timeout\nline gbak:two \n",
       {"gbak:one ", "gbak:two ", ""}},
      {"an empty block before the service is ready", "block not-ready\nline gbak:one \n", {"gbak:one ", ""}},
      {"a block at the buffer's exact size",
       "line " + fullBlockLine + " \nline gbak:two \n",
       {QString::fromStdString(fullBlockLine) + ' ', "gbak:two ", ""}},
      {"a line longer than one block", "line " + longLine + " \n", {QString::fromStdString(longLine) + ' ', ""}},
      {"a character split between two replies", "text gbak:\\xd0\nblock more\ntext \\x91\\n\n", {"gbak:Б ", ""}},
      {"more output after a block of a service that has ended",
       "text a\\nb\nblock none\ntext c\\n\n",
       {"a ", "bc ", ""}},
      {"empty lines", "text \\n\\n\n", {" ", " ", ""}},
      {"no output at all", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read(c.script);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_TRUE(outcome.active);
  }
}

TEST_F(BlockReader, EveryCutOfTheOutputGivesTheSameLines) {
  const QByteArray output = "gbak:one\ngbak:two\n\ngbak:\xd0\x91\xd0\xb0\n";
  const QStringList lines = {"gbak:one ", "gbak:two ", " ", "gbak:Ба ", ""};
  // Cuts from 1 to size-1 bytes include the ones inside the two-byte Cyrillic characters.
  for (qsizetype cut = 1; cut < output.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Outcome outcome =
        read("text " + escaped(output.left(cut)) + "\nblock more\ntext " + escaped(output.mid(cut)) + "\n");
    EXPECT_EQ(outcome.lines, lines);
  }
  std::string byteByByte;
  // Each byte comes in its own block, followed by an empty block with the timeout flag.
  for (const char c : output) byteByByte += "text " + escaped(QByteArray(1, c)) + "\nblock timeout\n";
  EXPECT_EQ(read(byteByByte).lines, lines);
}

TEST_F(BlockReader, LinesBeforeAnErrorComeOutFirst) {
  struct Case {
    const char* name;
    std::string script;
    QStringList lines;
  };
  // The server's reply that carries the error still holds the output before it.
  const std::vector<Case> cases = {
      {"an error after some blocks",
       "line a \nblock more\nline b \nblock timeout\ntext c\\nd\nquery-error 335544344 I/O error during read\n",
       {"a ", "b ", "c ", "d"}},
      {"an error at the first query", "query-error 335544344 I/O error during read\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read(c.script);
    EXPECT_EQ(outcome.lines, c.lines);
    // The error's text and code are the ones the script's query-error item gives.
    EXPECT_EQ(outcome.error, "I/O error during read");
    EXPECT_EQ(outcome.code, 335544344);
    EXPECT_FALSE(outcome.active);
  }
}

TEST_F(BlockReader, ReplyOfUnexpectedFormFailsAndDetaches) {
  // Three bytes given in hex, then 16381 bytes of 'a', all spelled as hex digits for a raw item.
  const std::string pastTheBuffer = QByteArray("\x3f\xfd\x3f", 3).toHex().toStdString() + std::string(16381 * 2, 'a');
  struct Case {
    const char* name;
    std::string item;
  };
  const std::vector<Case> cases = {
      {"a line instead of a block", "raw 3e0200616201"},
      {"an unknown flag", "raw 3f0100610701"},
      {"a length past the buffer", "raw 3fffff616263"},
      {"a block larger than the buffer, cut at its end", "raw " + pastTheBuffer},
      {"a buffer too small for any output", "raw 0201"},
      {"a line of more than 1 MiB", "text " + std::string((1 << 20) + 1, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good block comes first, so the bad reply arrives only after "a " has been handed out.
    const Outcome outcome = read("line a \nblock more\n" + c.item + "\n");
    EXPECT_EQ(outcome.lines, QStringList{"a "});
    EXPECT_TRUE(outcome.error.startsWith("The service manager sent a reply of unexpected form: "))
        << outcome.error.toStdString();
    EXPECT_FALSE(outcome.active);
  }
}

// A query without a timeout waits until a whole block is full: a slow
// server would show nothing for many seconds.
TEST_F(BlockReader, EveryQueryWaitsAtMostASecondForItsBlock) {
  read("line a \nblock timeout\nline b \n");
  // queries() gives the sends as one ';'-separated text. Each send splits on '/' into three parts,
  // the first being the request bytes in hex.
  const QStringList sent = QString::fromLatin1(queries()).split(';');
  ASSERT_EQ(sent.size(), 3);  // a block, the rest, the end
  for (const QString& query : sent) {
    SCOPED_TRACE(query.toStdString());
    const QStringList parts = query.split('/');
    ASSERT_EQ(parts.size(), 3);
    const QByteArray send = QByteArray::fromHex(parts[0].toLatin1());
    ASSERT_EQ(send.size(), 7);
    EXPECT_EQ(static_cast<unsigned char>(send[0]), isc_info_svc_timeout);
    EXPECT_EQ(send.mid(1, 2), QByteArray("\x04\x00", 2));
    EXPECT_EQ(send.mid(3), QByteArray("\x01\x00\x00\x00", 4));
    EXPECT_EQ(parts[2], "3f");
  }
}

}  // namespace

// A scope that attached ends detached however it is left, unless the
// attachment is handed on.
TEST_F(BlockReader, AttachmentEndsWithItsScope) {
  struct Case {
    const char* name;
    bool fails;
    bool keep;
    bool activeAfter;
  };
  const std::vector<Case> cases = {
      {"left by a failure", true, false, false},
      {"closed", false, false, false},
      {"handed on", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script("line gbak:one \n");
    try {
      // The attachment lives for the try block, so the throw, close and keep each end that scope
      // differently.
      ServiceAttachment attachment(service);
      StepSink sink;
      runServerSequence(service, sink);
      EXPECT_TRUE(service.Active());
      if (c.fails) throw Error("a step's own failure");
      if (c.keep)
        attachment.keep();
      else
        attachment.close();
    } catch (const Error&) {
    }
    // Only keep leaves the service attached once the scope has ended.
    EXPECT_EQ(service.Active(), c.activeAfter);
    // Detaches whatever is left so the next case starts unattached.
    service.detachQuietly();
  }
}
