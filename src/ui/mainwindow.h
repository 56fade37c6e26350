#pragma once

// The ui layer: the window, its dialogs and widgets, error reporting and the
// click handlers. The only code that touches widgets; it may include every
// layer below it.

#include "backup/backupnaming.h"
#include "core/clock.h"
#include "core/edition.h"
#include "core/journal.h"
#include "service/fbservice.h"
#include "service/runlog.h"
#include "service/servicestep.h"
#include "ui/dialogs.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class FolderListing;
class GlowButton;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;
class QTabBar;

/// The tool's one window: a backup tab and a restore tab.
class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(const Edition& edition, QWidget* parent = nullptr);
  ~TForm1() override;

  const Edition& edition() const { return edition_; }

  /// Where the run's clock comes from; tests fix it.
  void setClock(Clock clock) { clock_ = std::move(clock); }
  /// The regional formats of stamps and log lines.
  void setRegionalFormats(const RegionalFormats& formats) { formats_ = formats; }
  /// The server's status texts of the failed steps of the last run.
  const QStringList& lastRunErrors() const { return lastRunErrors_; }
  /// True when the client library was missing at start-up and the program ends.
  bool closing() const { return closing_; }

  FbBackupService pFIBBackupService1;
  FbRestoreService pFIBRestoreService1;

  // Handlers, named after their component and event.
  void FormCreate();
  void AdvGlowButton1Click();
  void AdvGlowButton3Click();
  void AdvGlowButton5Click();
  void AdvGlowButton6Click();
  void Button1Click();
  void AdvGlowButton4Click();
  void FileListBox1Change();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct FolderDialog {
    FolderDialogStyle style;
    QString lastChosen;
  };

  void buildBackupTab(QWidget* page);
  void buildRestoreTab(QWidget* page);
  bool browse(FolderDialog& dialog, QLineEdit* field);
  void pointListing(const QString& folder);
  void checkFailed(const QString& text);
  /// Runs one database step beside the window, showing the lines record
  /// makes of its events; its outcome (a failure's dialog was shown).
  StepOutcome runDatabaseStep(QPlainTextEdit* log, RunLog& record, const DatabaseStep& step);
  /// Clears a run's log.
  void startLog(QPlainTextEdit* log);
  /// Runs the steps of a run in order, each with its log lines and its
  /// failure dialog, and ends with the summary box.
  void runSteps(QPlainTextEdit* log, const RunSteps& run);
  /// Shows lines at the end of a run's log.
  void appendLog(QPlainTextEdit* log, const QStringList& lines);
  void setBusyCursor(bool busy);

  Edition edition_;
  Clock clock_;
  RegionalFormats formats_;
  QStringList lastRunErrors_;
  bool closing_ = false;
  bool busyCursor_ = false;
  /// An empty line that an empty log could not show yet.
  bool blankLinePending_ = false;
  Journal journal_;
  bool centred_ = false;
  std::unique_ptr<FolderListing> FileListBox1;
  FolderDialog FolderDialog1, FolderDialog2, FolderDialog3, FolderDialog4;

 public:
  // Widgets, named as the window's components.
  QWidget* AdvOfficePager1 = nullptr;
  QTabBar* tabBar = nullptr;
  QStackedWidget* pages = nullptr;
  QWidget* AdvOfficePager11 = nullptr;
  QWidget* AdvOfficePager12 = nullptr;
  QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr;
  GlowButton *AdvGlowButton1 = nullptr, *AdvGlowButton2 = nullptr, *AdvGlowButton3 = nullptr;
  GlowButton *AdvGlowButton4 = nullptr, *AdvGlowButton5 = nullptr, *AdvGlowButton6 = nullptr;
  QPlainTextEdit *mBackup = nullptr, *mRestore = nullptr;
  QListWidget* ListBox1 = nullptr;
};
