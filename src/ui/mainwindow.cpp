/*
 * Builds the fixed-size main window in code and wires it up: a tab strip over a stacked widget
 * holding a backup page and a restore page. Each page is a panel of folder rows with browse
 * buttons, a start button and a read-only log beneath. The constructor connects the click handlers
 * through guarded, sets the tab order and then runs FormCreate. FormCreate points both services at
 * the located client library, or schedules the end of the program, and fills the fields from the
 * remembered folders. The restore source folder feeds a folder listing, and each change in that
 * listing refills the list of restore dates.
 */
#include "ui/mainwindow.h"

#include "core/environment.h"
#include "core/folders.h"
#include "core/settings.h"
#include "core/startup.h"
#include "restore/catalogue.h"
#include "service/servicestep.h"
#include "ui/errorreporting.h"
#include "ui/glowbutton.h"
#include "ui/sqlcursor.h"

#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// The background of every page and panel; it is the same colour the tab style sheet gives the
// selected tab, so a page joins its tab.
const QColor pageColour(243, 245, 249);

QFont windowFont() {
  // Tahoma where the system has it; otherwise the closest sans font.
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

// The panel has its own palette with auto-fill, so it paints its colour over its parent's.
QWidget* panel(QWidget* parent, const QString& name, const QRect& geometry) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  widget->setGeometry(geometry);
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, pageColour);
  widget->setPalette(palette);
  return widget;
}

// Passes the extra arguments first and the parent last, so W must accept its parent as its final
// argument; geometry is absolute within the parent.
template <typename W, typename... Args>
W* control(QWidget* parent, const QString& name, const QRect& geometry, Args&&... args) {
  auto* widget = new W(std::forward<Args>(args)..., parent);
  widget->setObjectName(name);
  widget->setGeometry(geometry);
  return widget;
}

// adjustSize sizes the label to its text, so only the top-left corner is given.
QLabel* label(QWidget* parent, const QString& name, QPoint at, const QString& text) {
  auto* widget = new QLabel(text, parent);
  widget->setObjectName(name);
  widget->move(at);
  widget->adjustSize();
  return widget;
}

QLineEdit* folderField(QWidget* parent, const QString& name, const QRect& geometry) {
  auto* edit = control<QLineEdit>(parent, name, geometry);
  edit->setReadOnly(true);
  edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid rgb(171, 183, 200); background: white; }"));
  return edit;
}

QPlainTextEdit* logMemo(QWidget* parent, const QString& name, const QRect& geometry) {
  auto* memo = control<QPlainTextEdit>(parent, name, geometry);
  memo->setReadOnly(true);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setFocusPolicy(Qt::ClickFocus);  // skipped by Tab
  memo->setUndoRedoEnabled(false);
  return memo;
}

QLabel* picture(QWidget* parent, const QString& name, const QString& resource) {
  auto* image = control<QLabel>(parent, name, QRect(0, 8, 76, 75));
  // Rendered at 76×75, the label's own size, so the picture is not scaled when shown.
  image->setPixmap(QIcon(resource).pixmap(QSize(76, 75)));
  return image;
}

/// A tab's upper panel (Panel1, Panel2) with its picture on a side panel
/// (Panel3, Panel4; Image1, Image2) at the right.
QWidget* tabPanel(QWidget* page, int number, int height, const QString& resource) {
  QWidget* upper = panel(page, QStringLiteral("Panel%1").arg(number), QRect(0, 0, 495, height));
  // The side panel runs from x 415 to 495, the upper panel's full width, and is as tall as the
  // upper panel.
  QWidget* side = panel(upper, QStringLiteral("Panel%1").arg(number + 2), QRect(415, 0, 80, height));
  picture(side, QStringLiteral("Image%1").arg(number), resource);
  return upper;
}

/// A label over a read-only folder field (EditN) with its browse button.
std::pair<QLineEdit*, GlowButton*> folderRow(QWidget* parent, int top, int edit, const QString& caption, int button) {
  label(parent, QStringLiteral("Label%1").arg(edit), {16, top}, caption);
  // The button starts one pixel above the field and is two pixels taller, so it stands one pixel
  // beyond the field's border at the top and at the bottom.
  QLineEdit* field = folderField(parent, QStringLiteral("Edit%1").arg(edit), QRect(16, top + 16, 289, 19));
  auto* browse = control<GlowButton>(parent, QStringLiteral("AdvGlowButton%1").arg(button),
                                     QRect(308, top + 15, 77, 21), QStringLiteral("Обзор..."));
  return {field, browse};
}

/// A tab's start button with its picture.
GlowButton* startButton(QWidget* parent, int number, int top, const QString& caption, const QString& resource) {
  auto* button =
      control<GlowButton>(parent, QStringLiteral("AdvGlowButton%1").arg(number), QRect(16, top, 233, 24), caption);
  button->setPicture(QIcon(resource).pixmap(QSize(20, 16)));
  return button;
}

}  // namespace

TForm1::TForm1(const Edition& edition, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      edition_(edition),
      clock_([] { return QDateTime::currentDateTime(); }),
      formats_(RegionalFormats::fromSystem()),
      FileListBox1(std::make_unique<FolderListing>(environment().currentDirectory())) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(edition.caption);
  setWindowIcon(QIcon(QStringLiteral(":/icons/basekeep.svg")));
  setFont(windowFont());
  setFixedSize(497, 499);
  setAutoFillBackground(true);

  // Only the first dialog is set directly from the current directory; the others copy its
  // lastChosen, which is still that same directory here. From then on, each dialog remembers its
  // own choices.
  FolderDialog1 = {{false, true}, environment().currentDirectory()};
  FolderDialog2 = {{true, true}, FolderDialog1.lastChosen};
  FolderDialog3 = {{false, false}, FolderDialog1.lastChosen};
  FolderDialog4 = {{false, false}, FolderDialog1.lastChosen};

  AdvOfficePager1 = control<QWidget>(this, QStringLiteral("AdvOfficePager1"), QRect(0, 0, 497, 499));
  AdvOfficePager1->setAutoFillBackground(true);
  QPalette strip = AdvOfficePager1->palette();
  strip.setColor(QPalette::Window, QColor(226, 235, 250));
  AdvOfficePager1->setPalette(strip);
  tabBar = control<QTabBar>(AdvOfficePager1, QStringLiteral("AdvOfficePager1Tabs"), QRect(1, 2, 495, 24));
  tabBar->setMovable(false);
  tabBar->setDrawBase(false);
  tabBar->setExpanding(false);
  tabBar->setFocusPolicy(Qt::NoFocus);
  tabBar->setStyleSheet(QStringLiteral(
      "QTabBar::tab { color: rgb(76, 83, 92); background: rgb(226, 235, 250); border: 1px solid rgb(190, 203, 224);"
      " border-bottom: none; padding: 4px 10px; margin-right: 2px; }"
      "QTabBar::tab:selected { background: rgb(243, 245, 249); }"
      "QTabBar::tab:hover:!selected { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
      " stop:0 rgb(255, 246, 204), stop:1 rgb(255, 221, 120)); }"));
  pages = control<QStackedWidget>(AdvOfficePager1, QStringLiteral("AdvOfficePager1Pages"), QRect(1, 26, 495, 471));

  // The pages are made without a parent; addWidget reparents them to the stacked widget.
  AdvOfficePager11 = panel(nullptr, QStringLiteral("AdvOfficePager11"), QRect(0, 0, 495, 471));
  AdvOfficePager12 = panel(nullptr, QStringLiteral("AdvOfficePager12"), QRect(0, 0, 495, 471));
  pages->addWidget(AdvOfficePager11);
  pages->addWidget(AdvOfficePager12);
  tabBar->addTab(QStringLiteral("Резервирование баз данных"));
  tabBar->addTab(QStringLiteral("Восстанавление баз данных"));
  // Tab and page indices match because the tabs and the pages are added in the same order.
  connect(tabBar, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);
  buildBackupTab(AdvOfficePager11);
  buildRestoreTab(AdvOfficePager12);
  // The backup start button AdvGlowButton2 runs Button1Click; each other button runs the handler
  // of its own name.
  const std::pair<GlowButton*, void (TForm1::*)()> clicks[] = {
      {AdvGlowButton1, &TForm1::AdvGlowButton1Click}, {AdvGlowButton3, &TForm1::AdvGlowButton3Click},
      {AdvGlowButton2, &TForm1::Button1Click},        {AdvGlowButton5, &TForm1::AdvGlowButton5Click},
      {AdvGlowButton6, &TForm1::AdvGlowButton6Click}, {AdvGlowButton4, &TForm1::AdvGlowButton4Click}};
  for (const auto& [button, handler] : clicks)
    connect(button, &QPushButton::clicked, this, guarded([this, handler = handler] { (this->*handler)(); }));
  tabBar->setCurrentIndex(edition.firstTab);
  // The pages are set as well, so they are right even when the tab bar's index does not change and
  // it emits no signal.
  pages->setCurrentIndex(edition.firstTab);

  // Two separate chains, one per tab: the backup rows and then the backup start button; the
  // restore rows, the restore start button and then the date list.
  QWidget::setTabOrder(Edit1, AdvGlowButton1);
  QWidget::setTabOrder(AdvGlowButton1, Edit2);
  QWidget::setTabOrder(Edit2, AdvGlowButton3);
  QWidget::setTabOrder(AdvGlowButton3, AdvGlowButton2);
  QWidget::setTabOrder(Edit3, AdvGlowButton5);
  QWidget::setTabOrder(AdvGlowButton5, Edit4);
  QWidget::setTabOrder(Edit4, AdvGlowButton6);
  QWidget::setTabOrder(AdvGlowButton6, AdvGlowButton4);
  QWidget::setTabOrder(AdvGlowButton4, ListBox1);

  // A failure inside FormCreate is reported like any unhandled error, and construction still
  // completes.
  try {
    FormCreate();
  } catch (...) {
    reportUnhandledError(std::current_exception());
  }
}

TForm1::~TForm1() = default;

void TForm1::buildBackupTab(QWidget* page) {
  QWidget* Panel1 = tabPanel(page, 1, 175, QStringLiteral(":/pictures/backup.svg"));
  std::tie(Edit1, AdvGlowButton1) = folderRow(Panel1, 16, 1, QStringLiteral("Укажите путь к файлам баз данных:"), 1);
  std::tie(Edit2, AdvGlowButton3) =
      folderRow(Panel1, 72, 2, QStringLiteral("Укажите путь для размещения резервных копий:"), 3);
  AdvGlowButton2 = startButton(Panel1, 2, 129, QStringLiteral("Начать процедуру резервирования"),
                               QStringLiteral(":/pictures/button-backup.svg"));
  // The upper panel is 175 tall, so the log starts at y 177 and ends at 469, within the 471-pixel
  // page.
  mBackup = logMemo(page, QStringLiteral("mBackup"), QRect(2, 177, 491, 292));
}

void TForm1::buildRestoreTab(QWidget* page) {
  QWidget* Panel2 = tabPanel(page, 2, 279, QStringLiteral(":/pictures/restore.svg"));
  std::tie(Edit3, AdvGlowButton5) = folderRow(Panel2, 16, 3, QStringLiteral("Укажите путь к резервным копиям:"), 5);
  label(Panel2, QStringLiteral("Label5"), {16, 72}, QStringLiteral("Доступные даты для восстановления:"));
  ListBox1 = control<QListWidget>(Panel2, QStringLiteral("ListBox1"), QRect(16, 88, 289, 65));
  ListBox1->setUniformItemSizes(true);
  // Rows are a fixed 13 pixels, so the 65-pixel list shows five dates at once.
  ListBox1->setStyleSheet(QStringLiteral("QListWidget::item { height: 13px; padding: 0px; }"));
  std::tie(Edit4, AdvGlowButton6) =
      folderRow(Panel2, 176, 4, QStringLiteral("Укажите путь для восстановления баз данных:"), 6);
  AdvGlowButton4 = startButton(Panel2, 4, 233, QStringLiteral("Начать процедуру восстановления"),
                               QStringLiteral(":/pictures/button-restore.svg"));
  mRestore = logMemo(page, QStringLiteral("mRestore"), QRect(2, 281, 491, 188));
}

void TForm1::FormCreate() {
  QString root;
  // Without the search, locateClientLibrary gets an empty root.
  if (edition_.searchFirebirdRoot) root = GetFirebirdRoot();
  const LibraryLookup library = locateClientLibrary(edition_, root);
  // The library is used only when it is found and its unsafe text is empty. A found but unsafe
  // library shows that text; a missing one shows the missing-library message.
  if (library.found() && library.unsafe.isEmpty()) {
    pFIBBackupService1.LibraryName = library.path;
    pFIBRestoreService1.LibraryName = library.path;
  } else {
    dialogs().messageBox(nullptr, QStringLiteral("Ошибка"), library.found() ? library.unsafe : missingLibraryMessage(),
                         MessageIcon::Error);
    // Like a posted quit: start-up goes on, the window is shown, and the
    // event loop ends as soon as it starts.
    closing_ = true;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }
  const Folders remembered = Folders::read();
  Edit1->setText(remembered.databases);
  // An empty remembered database folder falls back to the default, and the restore destination
  // then copies whatever Edit1 holds.
  if (Edit1->text().isEmpty()) Edit1->setText(defaultDatabaseFolder());
  Edit4->setText(Edit1->text());
  Edit2->setText(remembered.backups);
  Edit3->setText(Edit2->text());
  // The restore source copies the backup folder, and only a non-empty folder is listed; otherwise
  // the date list stays empty.
  if (!Edit3->text().isEmpty()) {
    pointListing(Edit3->text());
    FileListBox1Change();
  }
}

void TForm1::pointListing(const QString& folder) {
  // Each later change in the listed files calls FileListBox1Change; the listing is a member, so it
  // is destroyed together with the window it calls back into.
  FileListBox1->setFolder(folder, [this] { FileListBox1Change(); });
}

void TForm1::FileListBox1Change() {
  const QStringList dates = catalogueDates(FileListBox1->names());
  // Updates are paused so the clear and the refill paint once. No row is left current or selected,
  // so the restore handler sees no chosen date until the operator picks one.
  ListBox1->setUpdatesEnabled(false);
  ListBox1->clear();
  ListBox1->addItems(dates);
  ListBox1->setCurrentRow(-1);
  ListBox1->clearSelection();
  ListBox1->setUpdatesEnabled(true);
}

bool TForm1::browse(FolderDialog& dialog, QLineEdit* field) {
  QString start = dialog.lastChosen;
  // A remembered folder that no longer exists falls back to the current directory.
  if (!QFileInfo(start).isDir()) start = environment().currentDirectory();
  const QUrl chosen = dialogs().chooseFolder(this, dialog.style, start);
  // An item without a file-system path counts as a cancel.
  if (chosen.isEmpty() || !chosen.isLocalFile()) return false;
  // cleanPath turns "C:/Data/./x/" into "C:/Data/x", and native separators then give "C:\Data\x"
  // on Windows.
  QString path = QDir::cleanPath(chosen.toLocalFile());
  if (path.isEmpty()) return false;
  path = QDir::toNativeSeparators(path);
  // Only an accepted, non-empty choice updates the dialog's memory and the field; a cancel leaves
  // both unchanged.
  dialog.lastChosen = path;
  field->setText(path);
  return true;
}

void TForm1::AdvGlowButton1Click() { browse(FolderDialog1, Edit1); }

void TForm1::AdvGlowButton3Click() { browse(FolderDialog2, Edit2); }

void TForm1::AdvGlowButton5Click() {
  // Only a new restore folder re-points the listing; a cancel keeps the current dates.
  if (browse(FolderDialog4, Edit3)) pointListing(Edit3->text());
}

void TForm1::AdvGlowButton6Click() { browse(FolderDialog3, Edit4); }

void TForm1::checkFailed(const QString& text) {
  dialogs().messageBox(this, QStringLiteral("Ошибка"), text, MessageIcon::Error);
}

void TForm1::changeEvent(QEvent* event) {
  // A system locale change reloads the formats and replaces any formats set through
  // setRegionalFormats.
  if (event->type() == QEvent::LocaleChange) formats_ = RegionalFormats::fromSystem();
  QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  // The window is centred on its first show only, so later shows keep wherever the operator moved
  // it.
  if (!centred_) {
    centred_ = true;
    // Shifts the window by the gap between the two centres: a screen centre of (960,520), a frame
    // centre of (260,270) and pos (12,31) move the window to (712,281).
    if (const QScreen* screen = this->screen())
      move(screen->availableGeometry().center() - frameGeometry().center() + pos());
  }
  QWidget::showEvent(event);
}
