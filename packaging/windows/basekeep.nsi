; The Basekeep installer, made by makensis from the files packaging/windows/
; stage.cmake gathers (cmake --build build/windows --target basekeep_installer).
;
; Each program goes into a folder of its own under the program-files folder,
; with its backup.ini beside it. The folders keep the rights they inherit
; from the program-files folder, where only administrators may write; the
; local group Users may also change the backup.ini files, so that an operator
; who is not an administrator saves the folders he works with, and nothing
; else. "/S" installs and uninstalls without a question.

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
!include "${STAGE}/files.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Basekeep"
!define FIREBIRD_KEY "SOFTWARE\Firebird Project\Firebird Server\Instances"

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

Section "Basekeep"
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

; Takes away what the installer put in place and leaves the operators'
; backup.ini files, and with them the folders that hold them.
Section "Uninstall"
  SetShellVarContext all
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
