#pragma once

#include "backup/backupnaming.h"
#include "core/journal.h"
#include "service/servicestep.h"

#include <QString>

#include <cstdio>
#include <vector>

/// Text out to a stream as UTF-8.
void writeText(std::FILE* stream, const QString& text);

/// How one database step of a run ended.
struct StepOutcome {
  QString database;
  bool ok = false;
  QString error;  ///< the error's own text; empty when it succeeded
  double seconds = 0;
};

/// Runs a run's database steps one after the other on this thread, as the
/// window runs them beside itself: the log goes to out, line by line as the
/// server writes it ("[" + time + the start text, every server line, the end
/// line, and an empty line after the first database); a failed step writes
/// its failure message and the error's own text to err, and the run goes on.
/// Everything the log shows, and each outcome, goes to the journal.
class ConsoleRun {
 public:
  /// out may be null: then the log goes to the journal alone.
  ConsoleRun(std::FILE* out, std::FILE* err, Journal& journal, RegionalFormats formats);

  /// Runs the steps; the outcome of each, in order.
  std::vector<StepOutcome> run(const RunSteps& run);

 private:
  class Sink;
  StepOutcome runStep(const DatabaseStep& step);

  std::FILE* out_;
  std::FILE* err_;
  Journal& journal_;
  RegionalFormats formats_;
};
