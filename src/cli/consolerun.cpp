/*
 * Runs each database step of a run on its own StepWorker and polls it every beat for events. A
 * RunLog turns those events into lines for out and the journal. After each step its outcome is
 * kept, and a failure is written to err before the next step starts.
 */
#include "cli/consolerun.h"

#include "cli/output.h"

namespace {

// As often as the window looks for new lines: live enough to read along,
// and the server's work keeps the machine.
constexpr int beatMilliseconds = 100;

}  // namespace

ConsoleRun::ConsoleRun(std::FILE* out, std::FILE* err, Journal& journal, RegionalFormats formats, Clock clock)
    : out_(out), err_(err), journal_(journal), formats_(std::move(formats)), clock_(std::move(clock)) {}

void ConsoleRun::show(const QStringList& lines) {
  // Null out or an empty batch writes nothing, so a beat that brought no events prints no blank
  // line.
  if (out_ == nullptr || lines.isEmpty()) return;
  writeText(out_, lines.join('\n') + '\n');
  std::fflush(out_);
}

std::vector<StepOutcome> ConsoleRun::run(const RunSteps& run) {
  RunLog record(journal_, formats_, RunLog::Notes::WithTheLines);
  record.begin(run.title);
  std::vector<StepOutcome> outcomes;
  for (const DatabaseStep& step : run.steps) {
    show(record.startStep(step));
    StepWorker worker(clock_);
    worker.start(step.body);
    std::vector<StepEvent> events;
    for (bool ended = false; !ended;) {
      worker.waitEnded(beatMilliseconds);
      events.clear();
      // take reports whether the step has ended, and the events it took in that same call are
      // still shown below, so the step's last batch is printed before the loop stops.
      ended = worker.take(events);
      show(record.lines(events, 0, events.size()));
    }
    worker.wait();
    outcomes.push_back(record.endStep());
    if (!outcomes.back().ok) {
      writeText(err_, step.failureText + '\n' + outcomes.back().error + '\n');
      std::fflush(err_);
    }
  }
  record.end();
  return outcomes;
}
