#include "ui/dialogs.h"
#include "core/shownname.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

class QtDialogs : public Dialogs {
 public:
  void messageBox(QWidget* parent, const QString& title, const QString& text, MessageIcon icon) override {
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information, title, text,
                    QMessageBox::Ok, parent);
    // A name that looks like markup is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }

  void errorDialog(QWidget* parent, const QString& text) override {
    messageBox(parent, QStringLiteral("Error"), text, MessageIcon::Error);
  }

  QUrl chooseFolder(QWidget* parent, const FolderDialogStyle& style, const QString& startFolder) override {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(startFolder);
    if (!style.newStyle) dialog.setOption(QFileDialog::ReadOnly);  // no new-folder button
    if (style.centred) {
      dialog.adjustSize();
      if (const QScreen* screen = QGuiApplication::primaryScreen())
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return {};
    return dialog.selectedUrls().first();
  }
};

Dialogs* current = nullptr;

Dialogs& shownDialogs() {
  static QtDialogs real;
  return current != nullptr ? *current : real;
}

// Every text a dialog shows may hold names from shared folders: their
// controls are escaped before whichever dialogs are in use see them. The
// tool's own texts break their lines with "\r" too, which a dialog shows as
// a line break and nothing more.
QString shownLines(const QString& text) {
  QStringList lines = text.split(u'\r');
  for (QString& line : lines) line = shownText(line);
  return lines.join(u'\r');
}

class ShownTexts : public Dialogs {
 public:
  void messageBox(QWidget* parent, const QString& title, const QString& text, MessageIcon icon) override {
    shownDialogs().messageBox(parent, shownName(title), shownLines(text), icon);
  }
  void errorDialog(QWidget* parent, const QString& text) override {
    shownDialogs().errorDialog(parent, shownLines(text));
  }
  QUrl chooseFolder(QWidget* parent, const FolderDialogStyle& style, const QString& startFolder) override {
    return shownDialogs().chooseFolder(parent, style, startFolder);
  }
};

}  // namespace

Dialogs& dialogs() {
  static ShownTexts shown;
  return shown;
}

void setDialogs(Dialogs* replacement) { current = replacement; }
