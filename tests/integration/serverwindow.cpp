/*
 * Builds the main window for integration tests: it installs error reporting, writes the client
 * library's name into the temporary machine, then points both services at FBCLIENT_PATH.
 */
#include "serverwindow.h"

#include "testsupport.h"
#include "ui/errorreporting.h"
#include "ui/mainwindow.h"

namespace fb {

std::unique_ptr<TForm1> openWindow(const TempMachine& machine) {
  installErrorReporting(Edition::basekeep3());
  machine.write("app/libfbclient.so.2");
  auto form = std::make_unique<TForm1>(Edition::basekeep3());
  // The backup and restore services each take their own library name, so both are set.
  form->pFIBBackupService1.LibraryName = FBCLIENT_PATH;
  form->pFIBRestoreService1.LibraryName = FBCLIENT_PATH;
  form->setRegionalFormats(RegionalFormats{});
  return form;
}

}  // namespace fb
