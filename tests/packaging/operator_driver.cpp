// Drives Basekeep or Basekeep3 as an operator would, from inside the
// program: preloaded into it (LD_PRELOAD), or, on Windows too, loaded as
// Qt's generic plugin "operatordriver" (the argument "-plugin operatordriver",
// the plugin in generic/ beside the program). It waits for the window,
// chooses the folders through the real folder dialogs, starts the run and
// answers the message boxes, printing each one as "box: <title>: <text>".
// After the summary box it prints the run's log as the window shows it, a
// "log: <line>" a line, and closes the window. What to do comes from
// BASEKEEP_DRIVE, fields separated by "|":
//   backup|<database folder>|<backup folder>
//   restore|<backup folder>|<destination folder>   (restores the last date listed)
//   show|<png file>                                 (saves the window's picture)

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#ifdef OPERATOR_DRIVER_PLUGIN
#include <QGenericPlugin>
#endif

#include <functional>
#include <memory>
#include <vector>

namespace {

/// One thing the operator does, repeated on every tick until it reports done.
using Action = std::function<bool()>;

QTextStream& out() {
  static QTextStream stream(stderr);
  return stream;
}

QWidget* window() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("Form1") && widget->isVisible()) return widget;
  return nullptr;
}

template <typename W>
W* find(const char* name) {
  QWidget* form = window();
  return form != nullptr ? form->findChild<W*>(QLatin1String(name)) : nullptr;
}

void fail(const QString& why) {
  out() << "driver: " << why << Qt::endl;
  QCoreApplication::exit(3);
}

/// Clicks a button from the event loop, so that the dialog it opens does not
/// run inside this driver's own tick.
Action click(const char* name) {
  return [name] {
    QPushButton* button = find<QPushButton>(name);
    if (button == nullptr || !button->isEnabled()) return false;
    QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    return true;
  };
}

/// Answers the open folder dialog with a folder.
Action chooseFolder(const QString& folder) {
  return [folder] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return false;
    dialog->setDirectory(folder);
    static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept, which checks the folder
    return true;
  };
}

Action fieldShows(const char* name, const QString& text) {
  return [name, text] {
    if (QApplication::activeModalWidget() != nullptr) return false;
    QLineEdit* field = find<QLineEdit>(name);
    if (field == nullptr) return false;
    if (field->text() != QDir::toNativeSeparators(text))
      fail(QStringLiteral("%1 shows \"%2\"").arg(name, field->text()));
    return true;
  };
}

Action chooseLastDate() {
  return [] {
    QListWidget* dates = find<QListWidget>("ListBox1");
    if (dates == nullptr || dates->count() == 0) return false;
    dates->setCurrentRow(dates->count() - 1);
    out() << "date: " << dates->currentItem()->text() << Qt::endl;
    return true;
  };
}

/// Answers every message box until the run's summary, then prints the run's
/// log (by then all in the widget) and closes the window.
Action answerUntilSummary(const char* log) {
  return [log] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return false;
    const bool summary = box->windowTitle() == QStringLiteral("Выполнено");
    out() << "box: " << box->windowTitle() << ": " << box->text() << Qt::endl;
    box->accept();
    if (!summary) return false;
    QPlainTextEdit* memo = find<QPlainTextEdit>(log);
    if (memo == nullptr) {
      fail(QStringLiteral("no %1").arg(log));
      return true;
    }
    // The widget's lines, not its wrapped rows.
    const QStringList lines = memo->toPlainText().split('\n');
    for (const QString& line : lines) out() << "log: " << line << Qt::endl;
    QTimer::singleShot(0, [] {
      if (QWidget* form = window()) form->close();
    });
    return true;
  };
}

Action saveWindow(const QString& file) {
  return [file] {
    QWidget* form = window();
    if (form == nullptr) return false;
    out() << "window: " << form->windowTitle() << Qt::endl;
    if (!form->grab().save(file)) fail(QStringLiteral("cannot save ") + file);
    QTimer::singleShot(0, form, &QWidget::close);
    return true;
  };
}

std::vector<Action> plan(const QStringList& fields) {
  const QString what = fields.value(0);
  if (what == QLatin1String("backup") && fields.size() == 3) {
    std::vector<Action> steps{click("AdvGlowButton1"), chooseFolder(fields[1]), fieldShows("Edit1", fields[1]),
                              click("AdvGlowButton3"), chooseFolder(fields[2]), fieldShows("Edit2", fields[2]),
                              click("AdvGlowButton2")};
    steps.push_back(answerUntilSummary("mBackup"));
    return steps;
  }
  if (what == QLatin1String("restore") && fields.size() == 3) {
    std::vector<Action> steps{
        click("AdvGlowButton5"), chooseFolder(fields[1]), fieldShows("Edit3", fields[1]), chooseLastDate(),
        click("AdvGlowButton6"), chooseFolder(fields[2]), fieldShows("Edit4", fields[2]), click("AdvGlowButton4")};
    steps.push_back(answerUntilSummary("mRestore"));
    return steps;
  }
  if (what == QLatin1String("show") && fields.size() == 2) return {saveWindow(fields[1])};
  return {};
}

void start() {
  const QStringList fields = qEnvironmentVariable("BASEKEEP_DRIVE").split('|');
  auto steps = std::make_shared<std::vector<Action>>(plan(fields));
  if (steps->empty()) {
    QTimer::singleShot(0, [] { fail(QStringLiteral("BASEKEEP_DRIVE does not say what to do")); });
    return;
  }
  auto next = std::make_shared<size_t>(0);
  auto* ticker = new QTimer(QCoreApplication::instance());
  QObject::connect(ticker, &QTimer::timeout, [steps, next, ticker] {
    if (*next < steps->size() && (*steps)[*next]()) ++*next;
    if (*next == steps->size()) ticker->stop();
  });
  ticker->start(50);
  // A run against a real server takes seconds; a driver stuck this long is lost.
  QTimer::singleShot(180000, [] { fail(QStringLiteral("timed out")); });
}

}  // namespace

#ifdef OPERATOR_DRIVER_PLUGIN

/// Qt creates its generic plugins once the application object is made,
/// before main() goes on to the window.
class OperatorDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "operator_driver.json")
 public:
  QObject* create(const QString& key, const QString&) override {
    if (key.compare(QLatin1String("operatordriver"), Qt::CaseInsensitive) != 0) return nullptr;
    start();
    return new QObject;  // deleted by the application object, with its other plugins
  }
};

#include "operator_driver.moc"

#else

Q_COREAPP_STARTUP_FUNCTION(start)

#endif
