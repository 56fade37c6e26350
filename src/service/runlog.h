#pragma once

#include "core/journal.h"
#include "core/regional.h"
#include "service/servicestep.h"

#include <QElapsedTimer>
#include <QStringList>

#include <vector>

/// How one database step of a run ended.
struct StepOutcome {
  QString database;
  bool ok = false;
  QString error;  ///< the error's own text; empty when it succeeded
  double seconds = 0;
};

/// What a run writes, made in one place for the window and the console: the
/// log lines ("[" + time + "] " + the step's start text, every server line,
/// the end line, and an empty line between the databases), the journal's
/// record of them, and each database's outcome. The front ends show the
/// lines it gives them and nothing else.
class RunLog {
 public:
  /// Where a step's notes go besides the journal: a window's log holds only
  /// the tool's fixed lines around the server's, the console's shows them.
  enum class Notes { JournalOnly, WithTheLines };

  RunLog(Journal& journal, RegionalFormats formats, Notes notes);

  /// Opens the journal's record of a run that title names.
  void begin(const QString& title);
  /// Opens a database's step; the lines that come before its own (the empty
  /// line after the first database).
  QStringList startStep(const DatabaseStep& step);
  /// The log lines that events[from, to) of the current step make, in
  /// order; they reach the journal at once, with the notes. A failure is
  /// kept for the outcome.
  QStringList lines(std::vector<StepEvent>& events, size_t from, size_t to);
  /// Closes the current step, and records its outcome in the journal.
  StepOutcome endStep();
  /// Closes the journal's record of the run; true when a database failed.
  bool end();

 private:
  Journal& journal_;
  RegionalFormats formats_;
  Notes notes_;
  const DatabaseStep* step_ = nullptr;
  int steps_ = 0;
  bool errors_ = false;
  bool failed_ = false;
  QString failure_;
  QElapsedTimer timer_;
};
