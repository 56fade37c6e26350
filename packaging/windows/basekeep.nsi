; The Basekeep installer, made by makensis from the files packaging/windows/
; stage.cmake gathers (cmake --build build/windows --target basekeep_installer).
;
; Each program goes into a folder of its own under the program-files folder,
; with its backup.ini beside it. The folders keep the rights they inherit
; from the program-files folder, where only administrators may write; the
; local group Users may also change the backup.ini files, so that an operator
; who is not an administrator saves the folders he works with, and nothing
; else. The folder of the site's credentials file under the program-data
; folder is made owned by Administrators and open to SYSTEM and Administrators
; only; beside that file, the folder of the database folders' locks, where
; every user may create files. The optional component "Nightly backup"
; registers a Task Scheduler task that backs up, verifies and prunes every
; night. "/S" installs and uninstalls without a question; "/NIGHTLY=HH:MM"
; chooses the nightly backup and its time of day.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "basekeep-setup-${VERSION}.exe"
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "Sections.nsh"
!include "${STAGE}/files.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Basekeep"
!define FIREBIRD_KEY "SOFTWARE\Firebird Project\Firebird Server\Instances"
!define NIGHTLY_TASK "Basekeep nightly backup"

; The nightly backup's time of day, HH:MM.
Var NightlyTime

Name "Basekeep ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Basekeep"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "Basekeep"
VIAddVersionKey /LANG=1049 "FileDescription" "Basekeep ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "Basekeep developers"

!define MUI_ICON "${STAGE}/basekeep.ico"
!define MUI_UNICON "${STAGE}/basekeep.ico"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; Leaves a program's backup.ini as it is, or makes an empty one, and lets the
; local group Users (S-1-5-32-545) change it: read, write, append, attributes
; and delete, "Modify" in Explorer's terms (0x1301BF). The access list given
; holds that entry alone and is not protected, so the entries inherited from
; the folder stay as they are.
!macro OpenSettingsToUsers program
  ${IfNot} ${FileExists} "$INSTDIR\${program}\backup.ini"
    FileOpen $0 "$INSTDIR\${program}\backup.ini" w
    FileClose $0
  ${EndIf}
  Push "$INSTDIR\${program}\backup.ini"
  Call OpenToUsers
!macroend

Function OpenToUsers
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:(A;;0x1301bf;;;BU)", i 1, *p .R1, p 0) i .R2'
  ${If} $R2 == 0
    DetailPrint "Cannot describe the rights for $R0"
    SetErrors
  ${Else}
    System::Call 'advapi32::GetSecurityDescriptorDacl(p R1, *i .R3, *p .R2, *i .r0) i .r0'
    ; SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION
    System::Call 'advapi32::SetNamedSecurityInfoW(w R0, i 1, i 0x20000004, p 0, p 0, p R2, p 0) i .R3'
    ${If} $R3 != 0
      DetailPrint "Cannot open $R0 to Users (error $R3)"
      SetErrors
    ${EndIf}
    System::Call 'kernel32::LocalFree(p R1)'
  ${EndIf}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; The folder of the site's credentials file, as the programs look for it:
; "Basekeep" in the program-data folder, which is $APPDATA once the shell's
; context is "all". Every user may make folders there, and gets full access
; to what he makes, so the folder is made here owned by Administrators
; (S-1-5-32-544), with SYSTEM and Administrators alone let in and nothing
; inherited. The programs trust the credentials file only in such a folder.
!define CREDENTIALS_SDDL "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"

; A folder already there that Administrators or SYSTEM own is an earlier
; install's: it keeps its files and gets the list again. Anything else in its
; place (a folder someone else made first, with whatever he put in it, a
; link, a file) is moved aside whole, never opened or emptied, so that no
; administrator writes the credentials into a file someone else prepared.
Function MakeCredentialsFolder
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R0 "$APPDATA\Basekeep"
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${CREDENTIALS_SDDL}", i 1, *p .R1, p 0) i .R2'
  ${If} $R2 = 0
    Abort "Cannot describe the rights for $R0"
  ${EndIf}
  ; Opened as itself, never through a link, and without leave to delete it,
  ; so that nobody renames it or puts another in its place meanwhile:
  ; READ_CONTROL, WRITE_DAC and WRITE_OWNER, with backup semantics and
  ; FILE_FLAG_OPEN_REPARSE_POINT.
  System::Call 'kernel32::CreateFileW(w R0, i 0xE0000, i 3, p 0, i 3, i 0x02200000, p 0) p .R2 ?e'
  Pop $R3
  StrCpy $R6 "aside"
  ${If} $R2 = -1
    ${If} $R3 = 2  ; ERROR_FILE_NOT_FOUND: nothing there yet
      StrCpy $R6 "make"
    ${EndIf}
  ${Else}
    ; A folder (0x10) that is no reparse point (0x400), owned by
    ; Administrators (WinBuiltinAdministratorsSid, 26) or SYSTEM
    ; (WinLocalSystemSid, 22).
    System::Call 'kernel32::GetFileAttributesW(w R0) i .R3'
    IntOp $R3 $R3 & 0x410
    ${If} $R3 = 0x10
      System::Call 'advapi32::GetSecurityInfo(p R2, i 1, i 1, *p .R3, p 0, p 0, p 0, *p .R4) i .R5'
      ${If} $R5 = 0
        System::Call 'advapi32::IsWellKnownSid(p R3, i 26) i .R5'
        ${If} $R5 = 0
          System::Call 'advapi32::IsWellKnownSid(p R3, i 22) i .R5'
        ${EndIf}
        System::Call 'kernel32::LocalFree(p R4)'
        ${If} $R5 <> 0
          ; OWNER, DACL and PROTECTED_DACL_SECURITY_INFORMATION, on the
          ; handle: the owner and the list of the descriptor above.
          System::Call 'advapi32::GetSecurityDescriptorOwner(p R1, *p .R3, *i .R5)'
          System::Call 'advapi32::GetSecurityDescriptorDacl(p R1, *i .R5, *p .R4, *i .R5)'
          System::Call 'advapi32::SetSecurityInfo(p R2, i 1, i 0x80000005, p R3, p 0, p R4, p 0) i .R5'
          ${If} $R5 <> 0
            Abort "Cannot give $R0 its rights (error $R5)"
          ${EndIf}
          StrCpy $R6 "kept"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R2)'
  ${EndIf}

  ${If} $R6 == "aside"
    System::Call 'kernel32::GetTickCount() i .R3'
    StrCpy $R4 "$R0.untrusted-$R3"
    ; Moves the name itself: a link is moved, not what it leads to.
    System::Call 'kernel32::MoveFileExW(w R0, w R4, i 0) i .R5 ?e'
    Pop $R3
    ${If} $R5 = 0
      Abort "$R0 was made by someone else and cannot be moved aside (error $R3)"
    ${EndIf}
    DetailPrint "$R0 was made by someone else; moved aside to $R4"
    StrCpy $R6 "make"
  ${EndIf}

  ${If} $R6 == "make"
    ; SECURITY_ATTRIBUTES: nLength, padding, lpSecurityDescriptor,
    ; bInheritHandle, padding.
    System::Call '*(i 24, i 0, p R1, i 0, i 0) p .R3'
    System::Call 'kernel32::CreateDirectoryW(w R0, p R3) i .R5 ?e'
    Pop $R4
    System::Free $R3
    ${If} $R5 = 0
      Abort "Cannot make $R0 (error $R4)"
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::LocalFree(p R1)'
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; The folder of the database folders' lock files, in the credentials
; folder: a run that only reads a database folder (a backup) takes its lock
; here rather than in that folder, where an operator who is not an
; administrator may not create files. Every user may create files in it and
; read the others' (to wait for their locks), and nothing more: traverse,
; list, add a file, read its attributes and list (0x1200a3) on the folder;
; full access for a file's maker (CREATOR OWNER) and read (0x120089) for
; Users on the files. Only administrators may make folders in the
; credentials folder, so one already there is an earlier install's and gets
; the list again.
!define LOCKS_SDDL "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a3;;;BU)(A;OICIIO;FA;;;CO)(A;OICIIO;0x120089;;;BU)"

Function MakeLocksFolder
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R0 "$APPDATA\Basekeep\locks"
  CreateDirectory $R0
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${LOCKS_SDDL}", i 1, *p .R1, p 0) i .R2'
  ${If} $R2 = 0
    Abort "Cannot describe the rights for $R0"
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorDacl(p R1, *i .R3, *p .R2, *i .R3)'
  ; SE_FILE_OBJECT, DACL and PROTECTED_DACL_SECURITY_INFORMATION.
  System::Call 'advapi32::SetNamedSecurityInfoW(w R0, i 1, i 0x80000004, p 0, p 0, p R2, p 0) i .R3'
  System::Call 'kernel32::LocalFree(p R1)'
  ${If} $R3 <> 0
    Abort "Cannot give $R0 its rights (error $R3)"
  ${EndIf}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; "yes" when the text on the stack is a time of day HH:MM, else "no".
Function IsTimeOfDay
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R3 "no"
  StrLen $R1 $R0
  ${If} $R1 = 5
  ${AndIf} $R0 != ""
    StrCpy $R3 "yes"
    ${ForEach} $R1 0 4 + 1
      StrCpy $R2 $R0 1 $R1
      ${If} $R1 = 2
        ${If} $R2 != ":"
          StrCpy $R3 "no"
        ${EndIf}
      ${ElseIf} $R2 S< "0"
      ${OrIf} $R2 S> "9"
        StrCpy $R3 "no"
      ${EndIf}
    ${Next}
    ${If} $R3 == "yes"
      StrCpy $R1 $R0 2
      StrCpy $R2 $R0 2 3
      ${If} $R1 > 23
      ${OrIf} $R2 > 59
        StrCpy $R3 "no"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $R0 $R3
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

Section "Basekeep" SecMain
  SectionIn RO
  SetShellVarContext all
  !insertmacro InstallProgramFiles

  ; Basekeep3 loads the client library from its own folder only. Without one
  ; of its own in the installer, it gets a copy of the local server's.
  ${IfNot} ${FileExists} "$INSTDIR\Basekeep3\fbclient.dll"
    ReadRegStr $1 HKLM "${FIREBIRD_KEY}" "DefaultInstance"
    ${If} $1 != ""
      ${If} ${FileExists} "$1\bin\fbclient.dll"
        CopyFiles /SILENT "$1\bin\fbclient.dll" "$INSTDIR\Basekeep3"
      ${ElseIf} ${FileExists} "$1\fbclient.dll"
        CopyFiles /SILENT "$1\fbclient.dll" "$INSTDIR\Basekeep3"
      ${EndIf}
    ${EndIf}
  ${EndIf}

  !insertmacro OpenSettingsToUsers "Basekeep"
  !insertmacro OpenSettingsToUsers "Basekeep3"
  !insertmacro OpenSettingsToUsers "basekeep-cli"
  Call MakeCredentialsFolder
  Call MakeLocksFolder

  CreateDirectory "$SMPROGRAMS\Basekeep"
  CreateShortcut "$SMPROGRAMS\Basekeep\Basekeep.lnk" "$INSTDIR\Basekeep\Basekeep.exe"
  CreateShortcut "$SMPROGRAMS\Basekeep\Basekeep3.lnk" "$INSTDIR\Basekeep3\Basekeep3.exe"

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Basekeep"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Basekeep developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Basekeep\Basekeep.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Registers the nightly task from packaging/windows/nightly-backup.xml, with
; the time of day and basekeep-cli's folder put in; the filled-in file stays
; beside basekeep-cli as the record of what was registered.
Section /o "Nightly backup" SecNightly
  SetShellVarContext all
  InitPluginsDir
  File "/oname=$PLUGINSDIR\nightly-backup.xml" "nightly-backup.xml"
  StrCpy $R0 "$INSTDIR\basekeep-cli\nightly-backup.xml"
  ${WordReplace} "$INSTDIR\basekeep-cli" "&" "&amp;" "+" $R3
  ClearErrors
  FileOpen $R1 "$PLUGINSDIR\nightly-backup.xml" r
  FileOpen $R2 $R0 w
  ${If} ${Errors}
    Abort "Cannot write $R0"
  ${EndIf}
  FileWriteUTF16LE /BOM $R2 ""
  ${Do}
    ClearErrors
    FileRead $R1 $R4
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${WordReplace} $R4 "@TIME@" $NightlyTime "+" $R4
    ${WordReplace} $R4 "@FOLDER@" $R3 "+" $R4
    FileWriteUTF16LE $R2 $R4
  ${Loop}
  FileClose $R1
  FileClose $R2
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /TN "${NIGHTLY_TASK}" /XML "$R0" /F'
  Pop $R1
  ${If} $R1 != 0
    MessageBox MB_ICONSTOP "The nightly backup could not be registered with the Task Scheduler ($R1)." /SD IDOK
    Abort "The nightly backup could not be registered ($R1)"
  ${EndIf}
  DetailPrint "Nightly backup at $NightlyTime registered as the task ${NIGHTLY_TASK}"
SectionEnd

; "/NIGHTLY=HH:MM" chooses the nightly backup at that time of day; a time
; that is not one ends the installer before it changes anything, with exit
; code 2.
Function .onInit
  StrCpy $NightlyTime "02:00"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NIGHTLY=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call IsTimeOfDay
    Pop $R2
    ${If} $R2 != "yes"
      MessageBox MB_ICONSTOP "/NIGHTLY=$R1: the time of day must be HH:MM, from 00:00 to 23:59." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $NightlyTime $R1
    !insertmacro SelectSection ${SecNightly}
  ${EndIf}
FunctionEnd

LangString DESC_SecMain ${LANG_RUSSIAN} "Basekeep, Basekeep3 и basekeep-cli."
LangString DESC_SecNightly ${LANG_RUSSIAN} "Каждую ночь: basekeep-cli backup, verify --latest, prune --keep 7 (задание планировщика, от имени SYSTEM)."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_SecMain)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecNightly} $(DESC_SecNightly)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Takes away what the installer put in place, the nightly task among it,
; and leaves the operators' backup.ini files, and with them the folders that
; hold them, and the folder of the site's credentials with what the
; administrator put there and the folder of locks.
Section "Uninstall"
  SetShellVarContext all
  ; No task there (the component was not chosen) is no failure.
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /TN "${NIGHTLY_TASK}" /F'
  Pop $0
  Delete "$INSTDIR\basekeep-cli\nightly-backup.xml"
  !insertmacro UninstallProgramFiles
  Delete "$INSTDIR\Basekeep3\fbclient.dll"
  RMDir "$INSTDIR\Basekeep3"
  Delete "$SMPROGRAMS\Basekeep\Basekeep.lnk"
  Delete "$SMPROGRAMS\Basekeep\Basekeep3.lnk"
  RMDir "$SMPROGRAMS\Basekeep"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
