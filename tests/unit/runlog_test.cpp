/*
 * Checks how RunLog turns the events each database step reports into the lines a front end shows,
 * each step's outcome and the run's result, and what it writes into the journal file. Two steps
 * run in order through begin, startStep, lines, endStep and end. The global environment's data
 * folder is pointed at a temporary folder so the journal lands there, and it is put back after all
 * cases.
 */
#include "service/runlog.h"
#include "core/environment.h"
#include "core/journal.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include "../support/printers.h"

namespace {

using Kind = StepEvent::Kind;

/// Events as a step reports them, all at one time.
std::vector<StepEvent> events(std::initializer_list<std::pair<Kind, const char*>> list) {
  // Every event gets the time 01:02:03, so each timestamped line reads "[01:02:03] ..." and can be
  // compared as plain text.
  std::vector<StepEvent> out;
  for (const auto& [kind, text] : list) out.push_back({kind, QString::fromUtf8(text), QTime(1, 2, 3)});
  return out;
}

// Events in, and out the log lines a front end shows, the journal's record
// between its opening and closing lines, each database's outcome and the
// run's.
TEST(RunLog, EventsMakeTheLogTheJournalAndTheOutcomes) {
  // One run of both steps: the events each step reports, and the expected shown lines, journal
  // body and per-database errors.
  struct Case {
    const char* name;
    RunLog::Notes notes;
    std::vector<StepEvent> cbase, gbase;
    QStringList lines;
    QStringList journal;
    QStringList errors;  ///< each database's error, empty when it succeeded
  };
  // A successful second step, reused as the G step in all but the last case, so those cases differ
  // only in how the C step goes.
  const auto ok =
      events({{Kind::Attached, ""}, {Kind::Started, ""}, {Kind::Line, "g"}, {Kind::Line, ""}, {Kind::Finished, ""}});
  // Attached shows nothing, Started and Finished show the step's start and end texts with the
  // time, and each Line event shows its text, even an empty one.
  const QStringList gbaseLines{"[01:02:03] start G", "g", "", "[01:02:03] end G"};
  const QStringList gbaseRecord = gbaseLines + QStringList{"---- GBASE.FDB: ok"};
  // In these expectations the second step always begins with an empty line, even after a C step
  // that showed nothing. A Failed event adds no shown line. It ends the journal record with a
  // failed outcome, an empty text there reads "Unknown error", and a two-line error is joined with
  // " / " in the journal but kept whole in the outcome. A Note reaches the shown lines only with
  // WithTheLines.
  const std::vector<Case> cases = {
      {"both succeed",
       RunLog::Notes::JournalOnly,
       events({{Kind::Attached, ""}, {Kind::Started, ""}, {Kind::Line, "c"}, {Kind::Line, ""}, {Kind::Finished, ""}}),
       ok,
       QStringList{"[01:02:03] start C", "c", "", "[01:02:03] end C", ""} + gbaseLines,
       QStringList{"[01:02:03] start C", "c", "", "[01:02:03] end C", "---- CBASE.FDB: ok", ""} + gbaseRecord,
       {"", ""}},
      {"refused before the start line",
       RunLog::Notes::JournalOnly,
       events({{Kind::Failed, "Unable to complete network request"}}),
       ok,
       QStringList{""} + gbaseLines,
       QStringList{"---- CBASE.FDB: failed: Unable to complete network request", ""} + gbaseRecord,
       {"Unable to complete network request", ""}},
      {"failed after the start line, a note in a window",
       RunLog::Notes::JournalOnly,
       events({{Kind::Note, "no checksum file"}, {Kind::Started, ""}, {Kind::Line, "c"}, {Kind::Failed, "gone"}}),
       ok,
       QStringList{"[01:02:03] start C", "c", ""} + gbaseLines,
       QStringList{"no checksum file", "[01:02:03] start C", "c", "---- CBASE.FDB: failed: gone", ""} + gbaseRecord,
       {"gone", ""}},
      {"the same on the console",
       RunLog::Notes::WithTheLines,
       events({{Kind::Note, "no checksum file"}, {Kind::Started, ""}, {Kind::Line, "c"}, {Kind::Failed, "gone"}}),
       ok,
       QStringList{"no checksum file", "[01:02:03] start C", "c", ""} + gbaseLines,
       QStringList{"no checksum file", "[01:02:03] start C", "c", "---- CBASE.FDB: failed: gone", ""} + gbaseRecord,
       {"gone", ""}},
      {"an error without a text, one over two lines",
       RunLog::Notes::JournalOnly,
       events({{Kind::Failed, ""}}),
       events({{Kind::Started, ""}, {Kind::Failed, "first\nsecond"}}),
       QStringList{"", "[01:02:03] start G"},
       QStringList{"---- CBASE.FDB: failed: Unknown error", "", "[01:02:03] start G",
                   "---- GBASE.FDB: failed: first / second"},
       {"Unknown error", "first\nsecond"}},
  };

  QTemporaryDir data;
  Environment& env = environment();
  const Environment saved = env;
  // Journal::path() follows this folder, so every case writes into the temporary folder.
  env.dataFolder = [&data] { return data.path(); };
  DatabaseStep cbase{"CBASE.FDB", "start C", "end C", "failed C", false, {}};
  DatabaseStep gbase{"GBASE.FDB", "start G", "end G", "failed G", false, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an absent journal so the file holds only this case's run.
    QFile::remove(Journal::path());
    Journal journal;
    RunLog log(journal, RegionalFormats{}, c.notes);
    log.begin("a run");
    QStringList lines;
    QStringList errors;
    bool failed = false;
    for (const auto& [step, stepEvents] : {std::pair{&cbase, c.cbase}, std::pair{&gbase, c.gbase}}) {
      lines += log.startStep(*step);
      std::vector<StepEvent> taken = stepEvents;
      // Taken in two slices, as a front end takes them while the step works.
      const size_t half = taken.size() / 2;
      lines += log.lines(taken, 0, half);
      lines += log.lines(taken, half, taken.size());
      const StepOutcome outcome = log.endStep();
      EXPECT_EQ(outcome.database, step->database);
      EXPECT_EQ(outcome.ok, outcome.error.isEmpty());
      errors.append(outcome.error);
      failed = failed || !outcome.ok;
    }
    // end() returns true when any step failed.
    EXPECT_EQ(log.end(), failed);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(errors, c.errors);
    QFile file(Journal::path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file ends with a newline, so the split leaves a final empty entry, the closing line sits
    // just before it, and mid(1, size - 3) keeps the body between the opening and closing lines.
    // In the first case the body has 11 entries and the split has 14.
    QStringList record = QString::fromUtf8(file.readAll()).split('\n');
    ASSERT_GE(record.size(), 3);
    EXPECT_TRUE(record.first().startsWith("==== ")) << record.first().toStdString();
    EXPECT_TRUE(record.first().endsWith(": a run")) << record.first().toStdString();
    EXPECT_TRUE(record[record.size() - 2].endsWith(failed ? " finished with errors" : " finished"));
    EXPECT_EQ(record.last(), "");
    EXPECT_EQ(record.mid(1, record.size() - 3), c.journal);
  }
  env = saved;
}

}  // namespace
