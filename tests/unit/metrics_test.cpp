/*
 * Checks the metrics file round trip. parseMetrics turns text into a MetricsHistory of
 * CommandSeries keyed by command, and takes only lines in the exact form the writer produces.
 * addRun folds one run's outcome into a history. renderMetrics writes a history, plus folder facts
 * when given, as text that parseMetrics reads back unchanged. writeMetrics chains these on a file
 * on disk: it reads what is there, adds the run and writes the result, returning an empty string
 * or a message. The file keeps at most maxCommands commands, and a file past metricsReadLimit is
 * read only from its first whole line.
 */
#include "cli/metrics.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "../support/printers.h"

namespace {

// A line counts only as the writer writes it: one of the three kept series,
// a command of lower-case letters and a number in the writer's own form.
TEST(Metrics, OnlyLinesOfTheWrittenFormCount) {
  // None marks a line the reader must ignore, so the case expects an empty history; the other
  // three name the one series that line fills.
  enum class Series { None, Success, Failure, Duration };
  struct Case {
    const char* text;
    Series series;
    double value;
    bool cut;  // the text is the end of a longer file
  };
  // The cases pin the accepted forms. A timestamp is a plain integer of up to 15 digits with no
  // sign and no zero before other digits: 999999999999999 passes, 1000000000000000 and 01797000000
  // do not. A duration has up to nine whole digits and exactly three decimals: 12.500 passes,
  // 12.5, 12, 12.5000, 00.000 and 1000000000.000 do not. Blanks or a carriage return at either
  // end, a second label, an upper-case or 33-letter command, comments and other names are refused.
  const std::vector<Case> cases = {
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1797000000", Series::Success, 1797000000, false},
      {"basekeep_last_failure_timestamp_seconds{command=\"backup\"} 1796000000", Series::Failure, 1796000000, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12.500", Series::Duration, 12.5, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 0.000", Series::Duration, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 999999999.999", Series::Duration, 999999999.999, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 0", Series::Success, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 999999999999999", Series::Success,
       999999999999999.0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1000000000000000", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 999999999999999.6", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 01797000000", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} -5", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} NaN", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1e308", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12.5", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12.5000", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 1000000000.000", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 00.000", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} .500", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"Evil\"} 1", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"a\",x=\"y\"} 1", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"abcdefghijklmnopqrstuvwxyzabcdefg\"} 1", Series::None, 0,
       false},
      {" basekeep_last_success_timestamp_seconds{command=\"backup\"} 1", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1 ", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1\r", Series::None, 0, false},
      {"# HELP basekeep_last_success_timestamp_seconds x", Series::None, 0, false},
      {"basekeep_sets 99", Series::None, 0, false},
      {"node_other_metric{command=\"backup\"} 1", Series::None, 0, false},
      // The reader's cut may fall where the rest of a line looks like a series.
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1", Series::None, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A newline ends each case as one whole line. With c.cut set, the text counts as the tail of a
    // longer file, so its first line is dropped as possibly partial: the last case is a
    // well-formed line and still yields nothing.
    const MetricsHistory history = parseMetrics(QByteArray(c.text) + '\n', c.cut);
    if (c.series == Series::None) {
      EXPECT_TRUE(history.empty());
      continue;
    }
    ASSERT_EQ(history.size(), 1u);
    const CommandSeries& series = history.at("backup");
    // Timestamps come back as qint64; each timestamp case is a whole number below 2^53, so the
    // conversion from double is exact.
    EXPECT_EQ(series.lastSuccess, c.series == Series::Success ? std::optional<qint64>(qint64(c.value)) : std::nullopt);
    EXPECT_EQ(series.lastFailure, c.series == Series::Failure ? std::optional<qint64>(qint64(c.value)) : std::nullopt);
    EXPECT_EQ(series.lastDuration, c.series == Series::Duration ? std::optional<double>(c.value) : std::nullopt);
  }
}

// This run's outcome adds to its command's series, and every line written
// is read back by the next run as it was, whatever the values.
TEST(Metrics, RunsMergeAndEveryLineWrittenIsReadBack) {
  MetricsHistory history = parseMetrics(
      "basekeep_last_success_timestamp_seconds{command=\"backup\"} 1797000000\n"
      "basekeep_last_failure_timestamp_seconds{command=\"backup\"} 1796000000\n"
      "basekeep_last_duration_seconds{command=\"backup\"} 12.500\n"
      "basekeep_last_success_timestamp_seconds{command=\"copy\"} 1797000001\n");
  const QDateTime ended = QDateTime::fromSecsSinceEpoch(1798000000);
  // A failed backup run sets lastFailure to the end time 1798000000 and replaces the duration with
  // 3.25, while the earlier success 1797000000 stays.
  history = addRun(history, "backup", false, ended, 3.25);
  history = addRun(history, "status", true, ended, 0.01);
  EXPECT_EQ(history["backup"].lastSuccess, 1797000000);
  EXPECT_EQ(history["backup"].lastFailure, 1798000000);
  EXPECT_EQ(history["backup"].lastDuration, 3.25);
  EXPECT_EQ(history["copy"].lastSuccess, 1797000001);
  EXPECT_EQ(history["status"].lastSuccess, 1798000000);
  EXPECT_FALSE(history["status"].lastFailure);

  FolderFacts folder;
  folder.sets = 3;
  const QString text = renderMetrics(history, folder);
  EXPECT_TRUE(
      text.contains("# TYPE basekeep_last_failure_timestamp_seconds gauge\n"
                    "basekeep_last_failure_timestamp_seconds{command=\"backup\"} 1798000000\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("\nbasekeep_sets 3\n")) << text.toStdString();
  EXPECT_FALSE(text.contains("basekeep_newest_verified_set_age_seconds")) << text.toStdString();
  // Reading the rendered text back must give the same commands with the same three values each, so
  // the next run loses nothing.
  const MetricsHistory again = parseMetrics(text.toUtf8());
  ASSERT_EQ(again.size(), history.size());
  for (const auto& [command, series] : history) {
    EXPECT_EQ(again.at(command).lastSuccess, series.lastSuccess) << command.toStdString();
    EXPECT_EQ(again.at(command).lastFailure, series.lastFailure) << command.toStdString();
    EXPECT_EQ(again.at(command).lastDuration, series.lastDuration) << command.toStdString();
  }

  // Values beyond the forms the reader takes: a clock far ahead or behind,
  // a duration that rounds up to one more digit, or none at all.
  MetricsHistory extreme;
  // Each triple is success, failure, duration. For ahead, 1000000000000000 has 16 digits, one past
  // the reader's 15, and the duration has too many whole digits. For behind, the times are
  // negative and the duration is -1. For round, 999999999.9996 rounds at three decimals to
  // 1000000000.000, one whole digit too many. NaN and infinity have no decimal form at all.
  extreme["ahead"] = {1'000'000'000'000'000, 999'999'999'999'999, 999999999999999.6};
  extreme["behind"] = {-5, std::numeric_limits<qint64>::min(), -1};
  extreme["round"] = {0, 1, 999999999.9996};
  extreme["nan"] = {std::nullopt, std::nullopt, std::numeric_limits<double>::quiet_NaN()};
  extreme["inf"] = {std::nullopt, std::nullopt, std::numeric_limits<double>::infinity()};
  const QString written = renderMetrics(extreme, std::nullopt);
  const MetricsHistory read = parseMetrics(written.toUtf8());
  // Whatever the writer makes of these values, each present timestamp must come back present and
  // each duration present, so no command vanishes from the next reading.
  ASSERT_EQ(read.size(), extreme.size()) << written.toStdString();
  for (const auto& [command, series] : extreme) {
    EXPECT_EQ(read.at(command).lastSuccess.has_value(), series.lastSuccess.has_value()) << command.toStdString();
    EXPECT_EQ(read.at(command).lastFailure.has_value(), series.lastFailure.has_value()) << command.toStdString();
    EXPECT_TRUE(read.at(command).lastDuration.has_value()) << command.toStdString();
  }
  // Rendering what was read gives the same text again, so the forms chosen for out-of-range values
  // are stable from run to run.
  EXPECT_EQ(renderMetrics(read, std::nullopt), written);
}

// The file keeps the series of so many commands; a further command, read
// or written, never pushes one of them out.
TEST(Metrics, TheFileKeepsItsFirstCommands) {
  // name(i) is c followed by the letters for i % 26 and i / 26: i = 0 gives caa and i = 27 gives
  // cbb, so the 100 names are distinct lower-case commands.
  const auto name = [](int i) { return "c" + QString(QChar('a' + i % 26)) + QString(QChar('a' + i / 26)); };
  QByteArray many;
  for (int i = 0; i < 100; ++i)
    many += "basekeep_last_duration_seconds{command=\"" + name(i).toLatin1() + "\"} 1.000\n";
  // The reader keeps the first maxCommands commands in file order and drops the rest.
  const MetricsHistory full = parseMetrics(many);
  ASSERT_EQ(full.size(), static_cast<std::size_t>(maxCommands));
  for (int i = 0; i < maxCommands; ++i) EXPECT_EQ(full.count(name(i)), 1u) << name(i).toStdString();

  const QDateTime ended = QDateTime::fromSecsSinceEpoch(1798000000);
  // A new command on a full history is dropped without a word, while a command already kept still
  // takes its new success time.
  const MetricsHistory added = addRun(full, "zzz", true, ended, 1);
  EXPECT_EQ(added.size(), full.size());
  EXPECT_EQ(added.count("zzz"), 0u);
  EXPECT_EQ(addRun(full, name(0), true, ended, 1).at(name(0)).lastSuccess, 1798000000);

  QTemporaryDir dir;
  const QString path = dir.path() + "/basekeep.prom";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(renderMetrics(full, std::nullopt).toUtf8());
  file.close();
  // writeMetrics returns a message when the run's command cannot be added, giving the limit as 32,
  // and an empty string when the file was written.
  EXPECT_EQ(
      writeMetrics(path, "zzz", true, ended, 1, std::nullopt),
      "The metrics file " + path + " keeps the series of 32 commands already; this run of zzz is not added to it.");
  EXPECT_EQ(writeMetrics(path, name(0), true, ended, 1, std::nullopt), "");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const MetricsHistory kept = parseMetrics(file.readAll());
  EXPECT_EQ(kept.size(), full.size());
  EXPECT_EQ(kept.count("zzz"), 0u);
  EXPECT_EQ(kept.at(name(0)).lastSuccess, 1798000000);
}

// A file longer than the reader takes is read from its first whole line,
// though the rest of the line its end starts in looks like a series.
TEST(Metrics, AFileBeyondTheLimitIsReadFromAWholeLine) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/basekeep.prom";
  const QByteArray series = "basekeep_last_success_timestamp_seconds{command=\"evil\"} 5\n";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file is metricsReadLimit + 8 bytes long: the eight bytes of "planted ", the series line,
  // the filler and a newline. A reader keeping the last metricsReadLimit bytes would start exactly
  // at basekeep_, on a line that looks whole, and must still drop it as cut.
  file.write("planted " + series + QByteArray(metricsReadLimit - series.size() - 1, '#') + '\n');
  file.close();
  EXPECT_EQ(writeMetrics(path, "status", true, QDateTime::fromSecsSinceEpoch(1798000000), 1, std::nullopt), "");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  // Nothing of the planted series survives the rewrite, and the status run is recorded.
  EXPECT_FALSE(written.contains("evil")) << written.toStdString();
  EXPECT_TRUE(written.contains("{command=\"status\"} 1798000000\n")) << written.toStdString();
}

}  // namespace
