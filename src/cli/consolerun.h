#pragma once

#include "core/journal.h"
#include "core/regional.h"
#include "service/runlog.h"
#include "service/servicestep.h"

#include <QString>

#include <cstdio>
#include <vector>

/// Runs a run's database steps one after the other, each beside the
/// console as the window runs them beside itself, and shows what the run's
/// log makes of them: the log on out as the server writes it; a failed
/// step's failure message and the error's own text on err, and the run goes
/// on. The journal gets the same record as a window's run.
class ConsoleRun {
 public:
  /// out may be null: then the log goes to the journal alone. clock gives
  /// the times of the log's start and end lines.
  ConsoleRun(std::FILE* out, std::FILE* err, Journal& journal, RegionalFormats formats, Clock clock);

  /// Runs the steps; the outcome of each, in order.
  std::vector<StepOutcome> run(const RunSteps& run);

 private:
  void show(const QStringList& lines);

  std::FILE* out_;
  std::FILE* err_;
  Journal& journal_;
  RegionalFormats formats_;
  Clock clock_;
};
